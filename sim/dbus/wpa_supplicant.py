'''wpa_supplicant stand-in for hubd's signal level (python-dbusmock template).

One interface object whose SignalPoll reports "rssi"; SetRssi changes it,
SetInterfaces changes the list (empty: no interface).

Run on a private bus only:
  DBUS_SYSTEM_BUS_ADDRESS=... python3 -m dbusmock --system -t wpa_supplicant.py
'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'fi.w1.wpa_supplicant1'
MAIN_OBJ = '/fi/w1/wpa_supplicant1'
MAIN_IFACE = 'fi.w1.wpa_supplicant1'
SYSTEM_BUS = True

MOCK_IFACE = 'fi.w1.wpa_supplicant1.Mock'
IFACE_PATH = '/fi/w1/wpa_supplicant1/Interfaces/0'
IFACE_IFACE = 'fi.w1.wpa_supplicant1.Interface'


def signal_poll(self):
    m = mockobject.get_object(MAIN_OBJ)
    return dbus.Dictionary({'rssi': dbus.Int32(m.rssi, variant_level=1),
                            'linkspeed': dbus.Int32(65, variant_level=1)}, signature='sv')


def load(mock, parameters):
    mock.rssi = int(parameters.get('rssi', -50))
    mock.AddProperty(MAIN_IFACE, 'Interfaces', dbus.Array([dbus.ObjectPath(IFACE_PATH)], signature='o'))
    mock.AddObject(IFACE_PATH, IFACE_IFACE, {}, [('SignalPoll', '', 'a{sv}', signal_poll)])


@dbus.service.method(MOCK_IFACE, in_signature='i', out_signature='')
def SetRssi(self, rssi):
    self.rssi = rssi


@dbus.service.method(MOCK_IFACE, in_signature='ao', out_signature='')
def SetInterfaces(self, paths):
    self.UpdateProperties(MAIN_IFACE, {'Interfaces': dbus.Array(paths, signature='o')})
