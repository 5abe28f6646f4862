/*
 * Keeps one cached record per Bluetooth device and tells listeners when it changes. A property
 * change makes the device read all its properties again through its reader; only a record that
 * differs from the cached one is stored and announced. The manager owns the devices by path,
 * listens to each, and turns their changes into notices about the connection and the bonding data.
 */
#include "bluez/tracked_devices.h"

#include <cctype>

#include "kv8exceptions.h"
#include "kv8log.h"

namespace hubd::bluez {

// The top two bits of the first hex digit choose the random kind: "C4..." gives 12, 12 >> 2 is 3,
// so static; "5..." gives 1, so resolvable; 0 and 2 are both unresolvable. Any type text but
// "random", even an empty one, counts as public.
protoHubd::bt::BTAddressType AddressTypeOf(const std::string& addressType, const std::string& address) {
  if (addressType != "random") return protoHubd::bt::BTADDRTYPE_PUBLIC;
  if (address.empty()) throw kv8::GenericException("Invalid address passed to GetRandomAddressType");
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(address[0])));
  int digit;
  if (c >= '0' && c <= '9')
    digit = c - '0';
  else if (c >= 'a' && c <= 'f')
    digit = c - 'a' + 10;
  else
    throw kv8::GenericException("Invalid address passed to GetRandomAddressType");
  switch (digit >> 2) {
    case 3:
      return protoHubd::bt::BTADDRTYPE_RANDOM_STATIC;
    case 1:
      return protoHubd::bt::BTADDRTYPE_RANDOM_PRIVATE_RESOLVABLE;
    default:
      return protoHubd::bt::BTADDRTYPE_RANDOM_PRIVATE_UNRESOLVABLE;
  }
}

void FillRecord(BTDeviceInfo& record, const DeviceProperties& p) {
  record.set_address(p.address);
  record.set_address_type(AddressTypeOf(p.addressType, p.address));
  record.set_name(p.alias);
  record.set_connected(p.connected);
  record.set_paired(p.paired);
  // Without a reading the record holds 0, the same as a reading of 0.
  record.set_rssi(p.rssi ? *p.rssi : 0);
  record.set_hasvsp(false);
}

bool SameRecord(const BTDeviceInfo& a, const BTDeviceInfo& b) {
  return a.SerializeAsString() == b.SerializeAsString();
}

TrackedDevice::TrackedDevice(std::string p, Reader r) : path(std::move(p)), reader(std::move(r)) {
  GetBTDeviceInfo(cachedInfo);
}

bool TrackedDevice::GetBTDeviceInfo(BTDeviceInfo& record) {
  std::optional<DeviceProperties> props;
  try {
    props = reader();
    if (!props) return false;
    // Filled as a copy, since AddressTypeOf can throw halfway: the caller's record is then left
    // untouched.
    BTDeviceInfo fresh = record;
    FillRecord(fresh, *props);
    record = std::move(fresh);
  } catch (const std::exception&) {
    kv8::LogException("GetBTDeviceInfo, " + path);
    return false;
  }
  kv8::log(LOG_DEBUG, "BT: %s info updated\n", path.c_str());
  return true;
}

void TrackedDevice::PropertyChanged(const std::string& name, const std::string& textValue) {
  kv8::log(LOG_DEBUG, "[TrackedDevice:%s] Property changed, %s\n", path.c_str(), name.c_str());
  if (name == "Alias")
    kv8::log(LOG_INFO, "BT: %s changed name to '%s'\n", path.c_str(), textValue.c_str());
  else if (name == "Address")
    kv8::log(LOG_INFO, "BT: %s changed address to '%s'\n", path.c_str(), textValue.c_str());
  // Starting from the cached record keeps fields that FillRecord does not set from counting as a
  // change.
  BTDeviceInfo fresh = cachedInfo;
  if (!GetBTDeviceInfo(fresh) || SameRecord(fresh, cachedInfo)) return;
  BTDeviceInfo old = cachedInfo;
  cachedInfo = fresh;
  OnUpdated.Notify(old, fresh);
}

bool TrackedDevicesManager::Add(std::unique_ptr<TrackedDevice> device) {
  const std::string path = device->Path();
  if (devices.count(path)) return false;
  TrackedDevice& d = *device;
  // The reference outlives the move below, which hands over the pointer and not the object. The
  // handler also holds this manager's address.
  d.OnUpdated += [this, &d](NotifierSource, const BTDeviceInfo& o, const BTDeviceInfo& n) { DeviceUpdated(d, o, n); };
  devices.emplace(path, std::move(device));
  // The constructor read the properties before anyone listened, so a device that arrives connected
  // or paired is announced here.
  if (d.Info().connected()) OnConnectedChanged.Notify();
  if (d.Info().paired()) OnUpdateBondingData.Notify();
  return true;
}

void TrackedDevicesManager::Remove(const std::string& path) {
  auto it = devices.find(path);
  if (it == devices.end()) return;
  // Both are asked before the erase destroys the device; the notice comes after it, so listeners
  // no longer find the device.
  const bool wasConnected = GetConnected() == it->second.get();
  // A paired device that connected without being first still matters for
  // the serial link.
  const bool hadLink = GetConnectedPaired() == it->second.get();
  devices.erase(it);
  if (wasConnected || hadLink) OnConnectedChanged.Notify();
}

TrackedDevice* TrackedDevicesManager::Get(const std::string& path) const {
  auto it = devices.find(path);
  return it == devices.end() ? nullptr : it->second.get();
}

// With several connected, the first in the container's order wins.
TrackedDevice* TrackedDevicesManager::GetConnected() const {
  for (const auto& [path, d] : devices)
    if (d->Info().connected()) return d.get();
  return nullptr;
}

TrackedDevice* TrackedDevicesManager::GetConnectedPaired() const {
  for (const auto& [path, d] : devices)
    if (d->Info().connected() && d->Info().paired()) return d.get();
  return nullptr;
}

std::vector<TrackedDevice*> TrackedDevicesManager::GetList() const {
  std::vector<TrackedDevice*> out;
  for (const auto& [path, d] : devices) out.push_back(d.get());
  return out;
}

// A connected device that becomes paired raises all three notices; an unconnected one leaves out
// OnConnectedChanged.
void TrackedDevicesManager::DeviceUpdated(TrackedDevice& device, const BTDeviceInfo& o, const BTDeviceInfo& n) {
  OnDeviceChanged.Notify(device);
  // A change of pairing decides, for a connected device, whether it may
  // have the serial port link.
  if (o.connected() != n.connected() || (n.connected() && o.paired() != n.paired())) OnConnectedChanged.Notify();
  if (o.paired() != n.paired()) OnUpdateBondingData.Notify();
}

}  // namespace hubd::bluez
