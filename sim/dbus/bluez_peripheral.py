'''BlueZ stand-in for hubd's Bluetooth peripheral role.

Loads python-dbusmock's bluez5 template and adds what a peripheral needs of
BlueZ: GattManager1 (RegisterApplication fetches the application's objects,
as BlueZ does) and LEAdvertisingManager1 (RegisterAdvertisement reads the
advertisement's properties) on every adapter. Any of the registration steps
can be refused on request (Refuse). The mock also plays the central: agent
calls with their answers recorded, writes to the serial port's receive
characteristic, and notifications of its transmit characteristic, which a
central process may ask to get as the signal org.bluez.Mock.Notified (ay) from
"/" (RelayNotifications).

The mock's log is BlueZ's side: what its clients ask of it and the signals it
sends them. The org.bluez.Mock methods (the central, the inspection and set-up
hooks) stay out of it: a central watching for notifications would otherwise
fill it.

Run on a private bus only:
  DBUS_SESSION_BUS_ADDRESS=... python3 -m dbusmock --session -t bluez_peripheral.py
'''

import dbus
import dbus.lowlevel
import dbus.service

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = bluez5.BLUEZ_MOCK_IFACE
ADAPTER_IFACE = bluez5.ADAPTER_IFACE
AGENT_MANAGER_IFACE = bluez5.AGENT_MANAGER_IFACE
GATT_MANAGER_IFACE = 'org.bluez.GattManager1'
ADV_MANAGER_IFACE = 'org.bluez.LEAdvertisingManager1'
AGENT_IFACE = 'org.bluez.Agent1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
ADV_IFACE = 'org.bluez.LEAdvertisement1'
RX_UUID = '569a2001-b87f-490c-92cb-11ba5ea5167c'
TX_UUID = '569a2000-b87f-490c-92cb-11ba5ea5167c'

AGENT_SIGNATURES = {
    'Release': '',
    'RequestPinCode': 'o',
    'DisplayPinCode': 'os',
    'RequestPasskey': 'o',
    'DisplayPasskey': 'ouq',
    'RequestConfirmation': 'ou',
    'RequestAuthorization': 'o',
    'AuthorizeService': 'os',
    'Cancel': '',
}

# One mock process serves one test: its state is module-wide.
S = {
    'refuse': set(),
    'calls': [],          # registration calls in the order they came
    'owner': None,        # unique name of the application's owner
    'app_path': None,
    'app_objects': dbus.Dictionary({}, signature='oa{sa{sv}}'),
    'adv': dbus.Dictionary({}, signature='sv'),
    'answers': [],        # (method, 'ok' | 'error', value or error name)
    'notifications': [],
    'writes': [],
    'subscribed': False,
    'relay': False,
    'hold_removals': False,
    'held': [],           # answers of removals kept back
}


def _set_method(obj, iface, name, in_sig, out_sig, fn, **kw):
    fn = dbus.service.method(iface, in_signature=in_sig, out_signature=out_sig, **kw)(fn)
    obj.methods.setdefault(iface, {})[name] = (in_sig, out_sig, '', fn)


# The org.bluez.Mock methods, installed on "/" by load(). Not being D-Bus
# methods of this module, they are not wrapped into the mock's call log.
HOOKS = []
# The template's own mock methods, under the same names.
TEMPLATE_HOOKS = ('AddDevice', 'BlockDevice', 'ConnectDevice', 'DisconnectDevice', 'PairDevice', 'RemoveAdapter',
                  'RemoveAdapterWithDevices')


def hook(in_sig, out_sig, **kw):
    def add(fn):
        HOOKS.append((fn, in_sig, out_sig, kw))
        return fn
    return add


def _refused(name):
    if name in S['refuse']:
        raise dbus.exceptions.DBusException(f'{name} refused by the stand-in', name='org.bluez.Error.Failed')


def _record(obj, name, sender, *args):
    '''A registration call of a client, kept for RegistrationCalls and logged.'''
    obj.log(' '.join([name] + [str(a) for a in args]))
    S['calls'].append(name)
    if sender:
        S['owner'] = sender


def _register_application(self, path, _options, sender=None, ok=None, err=None):
    _record(self, 'RegisterApplication', sender, path)
    try:
        _refused('RegisterApplication')
    except dbus.exceptions.DBusException as e:
        err(e)
        return

    def got(objects):
        S['app_path'] = path
        S['app_objects'] = dbus.Dictionary(objects, signature='oa{sa{sv}}')
        ok()

    self.connection.call_async(sender, path, OBJECT_MANAGER_IFACE, 'GetManagedObjects', '', [],
                               got, err, timeout=10)


def _unregister_application(self, path, sender=None):
    self.log(f'UnregisterApplication {path}')
    S['calls'].append('UnregisterApplication')
    if S['app_path'] != path:
        raise dbus.exceptions.DBusException('No such application', name='org.bluez.Error.DoesNotExist')
    S['app_path'] = None


def _register_advertisement(self, path, _options, sender=None, ok=None, err=None):
    _record(self, 'RegisterAdvertisement', sender, path)
    try:
        _refused('RegisterAdvertisement')
    except dbus.exceptions.DBusException as e:
        err(e)
        return

    def got(props):
        S['adv'] = dbus.Dictionary(props, signature='sv')
        ok()

    self.connection.call_async(sender, path, dbus.PROPERTIES_IFACE, 'GetAll', 's', [ADV_IFACE],
                               got, err, timeout=10)


def _remove_device(self, path, ok=None, err=None):
    '''The template's removal (the device goes and InterfacesRemoved comes
    before the answer, as with BlueZ); the answer is kept back while
    removals are held.'''
    try:
        bluez5.RemoveDevice(self, path)
    except dbus.exceptions.DBusException as e:
        err(e)
        return
    if S['hold_removals']:
        S['held'].append(ok)
    else:
        ok()


def _register_agent(self, path, capability, sender=None):
    _record(self, 'RegisterAgent', sender, path, capability)
    _refused('RegisterAgent')
    S['capability'] = str(capability)
    bluez5.RegisterAgent(self, path, capability)


def _request_default_agent(self, path, sender=None):
    _record(self, 'RequestDefaultAgent', sender, path)
    _refused('RequestDefaultAgent')
    bluez5.RequestDefaultAgent(self, path)


def _set_property(self, iface, name, value, sender=None):
    if iface == ADAPTER_IFACE and name == 'Alias':
        S['calls'].append('SetAlias')
        _refused('SetAlias')
    # Logs the call as the mock's own Set does.
    mockobject.DBusMockObject.Set(self, iface, name, value)


@hook('ss', 's')
def AddAdapter(self, device_name, system_name):
    '''The template's adapter plus the GATT and advertising managers.'''
    path = bluez5.AddAdapter(self, device_name, system_name)
    adapter = mockobject.objects[path]
    _set_method(adapter, GATT_MANAGER_IFACE, 'RegisterApplication', 'oa{sv}', '', _register_application,
                sender_keyword='sender', async_callbacks=('ok', 'err'))
    _set_method(adapter, GATT_MANAGER_IFACE, 'UnregisterApplication', 'o', '', _unregister_application,
                sender_keyword='sender')
    _set_method(adapter, ADV_MANAGER_IFACE, 'RegisterAdvertisement', 'oa{sv}', '', _register_advertisement,
                sender_keyword='sender', async_callbacks=('ok', 'err'))
    adapter.AddMethod(ADV_MANAGER_IFACE, 'UnregisterAdvertisement', 'o', '', '')
    _set_method(adapter, dbus.PROPERTIES_IFACE, 'Set', 'ssv', '', _set_property, sender_keyword='sender')
    _set_method(adapter, ADAPTER_IFACE, 'RemoveDevice', 'o', '', _remove_device, async_callbacks=('ok', 'err'))
    return path


def load(mock, parameters):
    bluez5.load(mock, parameters)
    for fn, in_sig, out_sig, kw in HOOKS:
        _set_method(mock, MOCK_IFACE, fn.__name__, in_sig, out_sig, fn, **kw)
    for name in TEMPLATE_HOOKS:
        fn = getattr(bluez5, name)
        mock.methods.setdefault(MOCK_IFACE, {})[name] = (fn._dbus_in_signature, fn._dbus_out_signature, '', fn)
    manager = mockobject.objects['/org/bluez']
    _set_method(manager, AGENT_MANAGER_IFACE, 'RegisterAgent', 'os', '', _register_agent, sender_keyword='sender')
    _set_method(manager, AGENT_MANAGER_IFACE, 'RequestDefaultAgent', 'o', '', _request_default_agent,
                sender_keyword='sender')


@hook('s', '')
def Refuse(_self, step):
    '''Refuse one step from now on: SetAlias, RegisterApplication,
    RegisterAgent, RequestDefaultAgent or RegisterAdvertisement.'''
    S['refuse'].add(str(step))


@hook('', '')
def HoldRemovals(_self):
    '''From now on a removed device goes at once, but the answer to its
    RemoveDevice is never sent: a client stops with the call still out.'''
    S['hold_removals'] = True


@hook('sss', '')
def InvalidateProperty(_self, path, iface, name):
    '''Drops a property of an object and signals it as invalidated, as BlueZ
    does with a device's RSSI when it is no longer seen.'''
    obj = mockobject.objects[path]
    obj.props.get(iface, {}).pop(name, None)
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                   [iface, dbus.Dictionary({}, signature='sv'), dbus.Array([name], signature='s')])


@hook('', 'as')
def RegistrationCalls(_self):
    return dbus.Array(S['calls'], signature='s')


@hook('', 'a{oa{sa{sv}}}')
def ApplicationObjects(_self):
    return S['app_objects']


@hook('', 'a{sv}')
def AdvertisementProperties(_self):
    return S['adv']


@hook('', 's')
def AgentCapability(_self):
    return S.get('capability', '')


def _answer(method):
    def ok(*values):
        S['answers'].append((method, 'ok', ' '.join(str(v) for v in values)))

    def err(e):
        S['answers'].append((method, 'error', e.get_dbus_name()))
    return ok, err


@hook('sav', '')
def AgentCall(self, method, args):
    '''Calls the registered agent's method; the answer lands in AgentAnswers.'''
    method = str(method)
    ok, err = _answer(method)
    self.connection.call_async(S['owner'], '/agent', AGENT_IFACE, method, AGENT_SIGNATURES[method], list(args),
                               ok, err, timeout=120)


@hook('', 'a(sss)')
def AgentAnswers(_self):
    return dbus.Array(S['answers'], signature='(sss)')


def _char_path(uuid):
    for path, ifaces in S['app_objects'].items():
        if CHAR_IFACE in ifaces and str(ifaces[CHAR_IFACE].get('UUID', '')) == uuid:
            return str(path)
    raise dbus.exceptions.DBusException('No characteristic ' + uuid, name='org.bluez.Error.DoesNotExist')


@hook('ay', '', async_callbacks=('done', 'failed'))
def CentralWrite(self, value, done=None, failed=None):
    '''The central writes to the serial port's receive characteristic and
    waits for the answer, as a write request does: BlueZ answers the central
    with the application's answer (an error becomes the central's error), and
    a central has one request out at a time. A central gives a request 30 s.'''
    def taken():
        S['writes'].append(len(value))
        done()

    def refused(e):
        S['answers'].append(('WriteValue', 'error', e.get_dbus_name()))
        failed(e)
    try:
        path = _char_path(RX_UUID)
    except dbus.exceptions.DBusException as e:
        failed(e)
        return
    self.connection.call_async(S['owner'], path, CHAR_IFACE, 'WriteValue', 'aya{sv}',
                               [dbus.ByteArray(bytes(value)), dbus.Dictionary({}, signature='sv')],
                               taken, refused, timeout=30)


@hook('', 'u')
def CentralWrites(_self):
    return dbus.UInt32(len(S['writes']))


@hook('', '')
def CentralStartNotify(self):
    '''Notifications of the transmit characteristic are recorded from now on.'''
    path = _char_path(TX_UUID)
    if not S['subscribed']:
        def changed(iface, props, _invalidated):
            if iface == CHAR_IFACE and 'Value' in props:
                value = bytes(props['Value'])
                S['notifications'].append(value)
                if not S['relay']:
                    return
                # Sent as it is, not through EmitSignal, which logs it.
                note = dbus.lowlevel.SignalMessage(MAIN_OBJ, MOCK_IFACE, 'Notified')
                note.append(dbus.ByteArray(value), signature='ay')
                self.connection.send_message(note)
        self.connection.add_signal_receiver(changed, 'PropertiesChanged', dbus.PROPERTIES_IFACE, S['owner'], path)
        S['subscribed'] = True
    ok, err = _answer('StartNotify')
    self.connection.call_async(S['owner'], path, CHAR_IFACE, 'StartNotify', '', [], ok, err, timeout=10)


@hook('', '')
def RelayNotifications(_self):
    '''Each notification recorded from now on is also sent as the signal
    Notified, for a central in a process of its own (sim/dbus/btcentral).'''
    S['relay'] = True


@hook('', 'aay')
def Notifications(_self):
    return dbus.Array([dbus.ByteArray(n) for n in S['notifications']], signature='ay')


@hook('', 'u')
def NotificationCount(_self):
    return dbus.UInt32(len(S['notifications']))


@hook('', 'u')
def AnswerCount(_self):
    return dbus.UInt32(len(S['answers']))


@hook('ss', '')
def WatchSignals(self, sender, path):
    '''Counts PropertiesChanged signals of any sender's object (benchmark floor).'''
    S.setdefault('watched', 0)

    def changed(*_args):
        S['watched'] += 1
    self.connection.add_signal_receiver(changed, 'PropertiesChanged', dbus.PROPERTIES_IFACE, str(sender), str(path))


@hook('', 'u')
def WatchedSignals(_self):
    return dbus.UInt32(S.get('watched', 0))
