#pragma once
// BlueZ's device objects as protoHubd.bt.BTDeviceInfo records. The D-Bus
// side feeds property reads and change notices in; the bookkeeping here
// knows no D-Bus.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hubd_bt.pb.h"
#include "observer.h"

namespace hubd::bluez {

using protoHubd::bt::BTDeviceInfo;

// The "org.bluez.Device1" properties a record is built from.
struct DeviceProperties {
  std::string address;
  std::string addressType;
  std::string alias;
  bool connected = false;
  bool paired = false;
  std::optional<int16_t> rssi;
};

// Random address sub-type from the two top bits of the first hex digit.
protoHubd::bt::BTAddressType AddressTypeOf(const std::string& addressType, const std::string& address);

// Fills the record's fields from the properties; other fields stay.
void FillRecord(BTDeviceInfo& record, const DeviceProperties& props);

bool SameRecord(const BTDeviceInfo& a, const BTDeviceInfo& b);

class TrackedDevice {
 public:
  // Reads the device's properties now; none when the read failed (the
  // reader logs what needs logging).
  using Reader = std::function<std::optional<DeviceProperties>()>;

  TrackedDevice(std::string path, Reader reader);
  virtual ~TrackedDevice() = default;

  Notifier<const BTDeviceInfo&, const BTDeviceInfo&> OnUpdated;

  const std::string& Path() const { return path; }
  const BTDeviceInfo& Info() const { return cachedInfo; }
  bool GetBTDeviceInfo(BTDeviceInfo& record);
  // A property changed (or was dropped): re-read and notify on a difference.
  void PropertyChanged(const std::string& name, const std::string& textValue);

 private:
  std::string path;
  Reader reader;
  BTDeviceInfo cachedInfo;
};

class TrackedDevicesManager {
 public:
  Notifier<TrackedDevice&> OnDeviceChanged;
  Notifier<> OnConnectedChanged;
  Notifier<> OnUpdateBondingData;

  // False (and nothing notified) when the path is tracked already.
  bool Add(std::unique_ptr<TrackedDevice> device);
  void Remove(const std::string& path);
  TrackedDevice* Get(const std::string& path) const;
  TrackedDevice* GetConnected() const;
  // The first connected device that is also paired: the only one that may
  // have a serial port link.
  TrackedDevice* GetConnectedPaired() const;
  std::vector<TrackedDevice*> GetList() const;

 private:
  void DeviceUpdated(TrackedDevice& device, const BTDeviceInfo& oldInfo, const BTDeviceInfo& newInfo);
  std::map<std::string, std::unique_ptr<TrackedDevice>> devices;
};

}  // namespace hubd::bluez
