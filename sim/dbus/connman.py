'''connman stand-in for hubd's Wi-Fi control (python-dbusmock template).

Serves what hubd calls on connman: the manager's GetServices and
ServicesChanged, the Wi-Fi technology's GetProperties, SetProperty
("Powered", with connman's AlreadyEnabled/AlreadyDisabled errors), Scan and
PropertyChanged, and per service Connect, Disconnect, ClearProperty and
PropertyChanged. Tests and the simulated device script the services through
the net.connman.Mock interface on "/".

Run on a private bus only:
  DBUS_SYSTEM_BUS_ADDRESS=... python3 -m dbusmock --system -t connman.py
Parameters (-p JSON): {"Powered": bool, "Networks": [[name, strength, favorite, state], ...],
"ConfigDir": path}. The optional state is what Connect moves that network to.
With ConfigDir, connman's provisioning is played both ways (checked every
second): a Wi-Fi service is a favourite exactly while a "*.config" file there
names it, and one that loses its file is disconnected. On the device connman
learns networks only from the files hubd gives it, so a favourite nobody
configured cannot be: the rows' favourite flags do not apply then.
'''

import glob
import os

import dbus

from dbusmock import mockobject
from gi.repository import GLib

BUS_NAME = 'net.connman'
MAIN_OBJ = '/'
MAIN_IFACE = 'net.connman.Manager'
SYSTEM_BUS = True

MOCK_IFACE = 'net.connman.Mock'
TECH_PATH = '/net/connman/technology/wifi'
TECH_IFACE = 'net.connman.Technology'
SERVICE_IFACE = 'net.connman.Service'


def _main():
    return mockobject.get_object(MAIN_OBJ)


def _entry(m, path):
    return dbus.Struct((dbus.ObjectPath(path), dbus.Dictionary(m.svc_props[path], signature='sv')),
                       signature='oa{sv}')


def _record(call, path=''):
    _main().calls.append((call, path))


def _set(path, name, value):
    '''Changes a service property and signals it as connman does.'''
    m = _main()
    m.svc_props[path][name] = value
    mockobject.get_object(path).EmitSignal(SERVICE_IFACE, 'PropertyChanged', 'sv', [name, value])


def get_services(self):
    m = _main()
    return dbus.Array([_entry(m, p) for p in m.svc_order], signature='(oa{sv})')


def tech_get_properties(self):
    m = _main()
    return dbus.Dictionary({'Name': 'WiFi', 'Type': 'wifi', 'Powered': dbus.Boolean(m.powered),
                            'Connected': dbus.Boolean(False)}, signature='sv')


def tech_set_property(self, name, value):
    m = _main()
    _record('SetProperty', name)
    if name != 'Powered':
        raise dbus.exceptions.DBusException('Invalid property', name='net.connman.Error.InvalidProperty')
    value = bool(value)
    if value == m.powered:
        raise dbus.exceptions.DBusException(
            'Already enabled' if value else 'Already disabled',
            name='net.connman.Error.AlreadyEnabled' if value else 'net.connman.Error.AlreadyDisabled')
    m.powered = value
    self.EmitSignal(TECH_IFACE, 'PropertyChanged', 'sv', ['Powered', dbus.Boolean(value, variant_level=1)])


def tech_scan(self):
    m = _main()
    _record('Scan')
    if not m.powered:
        raise dbus.exceptions.DBusException('No carrier', name='net.connman.Error.NoCarrier')
    # As connman after a scan: each service's strength as just measured.
    for path in m.svc_order:
        if 'Strength' in m.svc_props[path]:
            _set(path, 'Strength', m.svc_props[path]['Strength'])


def service_connect(self):
    m = _main()
    _record('Connect', self.__dbus_object_path__)
    target = m.connect_to.get(self.__dbus_object_path__)
    if target:
        _set(self.__dbus_object_path__, 'State', dbus.String(target, variant_level=1))


def service_disconnect(self):
    _record('Disconnect', self.__dbus_object_path__)
    _set(self.__dbus_object_path__, 'State', dbus.String('idle', variant_level=1))


def service_clear_property(self, name):
    m = _main()
    _record('ClearProperty', self.__dbus_object_path__)
    if name == 'Error':
        m.svc_props[self.__dbus_object_path__].pop('Error', None)
        _set(self.__dbus_object_path__, 'State', dbus.String('idle', variant_level=1))


def _add(m, path, props):
    m.svc_props[path] = props
    if path not in m.svc_order:
        m.svc_order.append(path)
        m.AddObject(path, SERVICE_IFACE, {}, [
            ('Connect', '', '', service_connect),
            ('Disconnect', '', '', service_disconnect),
            ('ClearProperty', 's', '', service_clear_property),
        ])
    m.EmitSignal(MAIN_IFACE, 'ServicesChanged', 'a(oa{sv})ao', [[_entry(m, path)], dbus.Array([], signature='o')])


def _wifi_path(name):
    return '/net/connman/service/wifi_0123456789ab_' + name.encode().hex() + '_managed_psk'


def load(mock, parameters):
    mock.powered = bool(parameters.get('Powered', True))
    mock.svc_order = []
    mock.svc_props = {}
    mock.calls = []
    mock.connect_to = {}
    mock.AddMethod(MAIN_IFACE, 'GetServices', '', 'a(oa{sv})', get_services)
    mock.AddObject(TECH_PATH, TECH_IFACE, {}, [
        ('GetProperties', '', 'a{sv}', tech_get_properties),
        ('SetProperty', 'sv', '', tech_set_property),
        ('Scan', '', '', tech_scan),
    ])
    config_dir = parameters.get('ConfigDir')
    mock.config_dir = config_dir
    for network in parameters.get('Networks', []):
        name, strength, favorite = network[:3]
        path = AddWifiService(mock, name, 'idle', strength, favorite and not config_dir)
        if len(network) > 3:
            mock.connect_to[path] = network[3]
    if config_dir:
        GLib.timeout_add_seconds(1, _provision, mock, config_dir)


def _value(keyfile, section, key):
    try:
        return keyfile.get_string(section, key)
    except GLib.Error:
        return ''


def _configured_names(config_dir):
    '''Wi-Fi network names of the provisioning files, read as connman reads
    them (GLib's key-file parser, with its escapes).'''
    names = set()
    for path in glob.glob(os.path.join(config_dir, '*.config')):
        keyfile = GLib.KeyFile()
        try:
            keyfile.load_from_file(path, GLib.KeyFileFlags.NONE)
        except GLib.Error:
            continue
        for section in keyfile.get_groups()[0]:
            if section.startswith('service_') and _value(keyfile, section, 'Type').lower() == 'wifi':
                name = _value(keyfile, section, 'Name')
                if name:
                    names.add(name)
    return names


def _provision(m, config_dir):
    names = _configured_names(config_dir)
    for path in list(m.svc_order):
        props = m.svc_props[path]
        if str(props.get('Type', '')) != 'wifi':
            continue
        named = str(props.get('Name', '')) in names
        if named != bool(props.get('Favorite', False)):
            if not named and str(props.get('State', '')) not in ('idle', 'failure'):
                # As connman when a provisioned network goes: disconnected.
                _set(path, 'State', dbus.String('idle', variant_level=1))
            _set(path, 'Favorite', dbus.Boolean(named, variant_level=1))
    return True


@dbus.service.method(MOCK_IFACE, in_signature='ssyb', out_signature='o')
def AddWifiService(self, name, state, strength, favorite):
    '''Adds (or replaces) a Wi-Fi service; returns its object path.'''
    path = _wifi_path(name)
    _add(self, path, {'Type': dbus.String('wifi', variant_level=1), 'Name': dbus.String(name, variant_level=1),
                      'State': dbus.String(state, variant_level=1),
                      'Strength': dbus.Byte(strength, variant_level=1),
                      'Favorite': dbus.Boolean(favorite, variant_level=1)})
    return path


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Provision(self):
    '''Plays the provisioning now (with ConfigDir; it runs every second
    besides): what it changes is signalled before this returns.'''
    if self.config_dir:
        _provision(self, self.config_dir)


@dbus.service.method(MOCK_IFACE, in_signature='oa{sv}', out_signature='')
def AddService(self, path, props):
    '''Adds any service (an ethernet one, or a Wi-Fi one under an odd path).'''
    _add(self, path, dict(props))


@dbus.service.method(MOCK_IFACE, in_signature='osv', out_signature='')
def SetServiceProperty(self, path, name, value):
    _set(path, name, value)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RemoveService(self, path):
    if path in self.svc_order:
        self.svc_order.remove(path)
        del self.svc_props[path]
        self.RemoveObject(path)
    self.EmitSignal(MAIN_IFACE, 'ServicesChanged', 'a(oa{sv})ao',
                    [dbus.Array([], signature='(oa{sv})'), dbus.Array([path], signature='o')])


@dbus.service.method(MOCK_IFACE, in_signature='os', out_signature='')
def SetConnectResult(self, path, state):
    '''The state a service moves to when it is sent Connect ("" for none).'''
    self.connect_to[path] = state


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(ss)')
def GetCalls(self):
    return dbus.Array(self.calls, signature='(ss)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def ClearCalls(self):
    self.calls = []


@dbus.service.method(MOCK_IFACE, in_signature='ou', out_signature='')
def Storm(self, path, count):
    '''Emits `count` strength changes of a service, as fast as the bus takes them.'''
    obj = mockobject.get_object(path)
    for i in range(count):
        value = dbus.Byte(i % 100, variant_level=1)
        self.svc_props[path]['Strength'] = value
        obj.EmitSignal(SERVICE_IFACE, 'PropertyChanged', 'sv', ['Strength', value])
