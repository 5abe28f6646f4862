#pragma once
// BlueZ's objects as hubd sees them: the object manager at "/", adapter and
// device proxies that report property changes, and the object-manager
// adaptor on which hubd roots its own objects.

#include <functional>
#include <map>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "observer.h"
#include "org.bluez.Adapter1_proxy.h"
#include "org.bluez.Device1_proxy.h"

namespace org::bluez {

constexpr char kService[] = "org.bluez";
constexpr char kAdapterInterface[] = "org.bluez.Adapter1";
constexpr char kDeviceInterface[] = "org.bluez.Device1";

using Properties = std::map<std::string, sdbus::Variant>;

// Whether the value holds a T. An invalidated property arrives as an empty
// value, whose type cannot be asked (the library throws): it holds nothing.
template <typename T>
bool Holds(const sdbus::Variant& v) {
  return !v.isEmpty() && v.containsValueOfType<T>();
}
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, Properties>>;

class ObjectManagerProxy final : public sdbus::ProxyInterfaces<sdbus::ObjectManager_proxy> {
 public:
  explicit ObjectManagerProxy(sdbus::IConnection& connection);
  ~ObjectManagerProxy();

  Notifier<std::string> OnDeviceAdded;
  Notifier<std::string> OnDeviceRemoved;
  Notifier<std::string, std::string> OnInterfaceAdded;
  Notifier<std::string, std::string> OnInterfaceRemoved;

  static ManagedObjects GetManagedObjects(sdbus::IConnection& connection);
  // Every (path, interface) pair whose path starts with the prefix and whose
  // interface equals the name ("" matches all), in order; a callback that
  // returns false ends the lookup.
  static void Lookup(sdbus::IConnection& connection, const std::string& prefix, const std::string& interface,
                     const std::function<bool(const std::string&, const std::string&)>& callback);

 protected:
  void onInterfacesAdded(const sdbus::ObjectPath& path, const std::map<std::string, Properties>& interfaces) override;
  void onInterfacesRemoved(const sdbus::ObjectPath& path, const std::vector<std::string>& interfaces) override;
};

template <typename Glue>
class ProxyWithProperties final : public sdbus::ProxyInterfaces<Glue, sdbus::Properties_proxy> {
 public:
  ProxyWithProperties(sdbus::IConnection& connection, std::string path)
      : sdbus::ProxyInterfaces<Glue, sdbus::Properties_proxy>(connection, kService, std::move(path)) {
    this->registerProxy();
  }
  ~ProxyWithProperties() { this->unregisterProxy(); }

  Notifier<std::string, sdbus::Variant> OnPropertiesChanged;

  const std::string& Path() const { return this->getProxy().getObjectPath(); }

 protected:
  void onPropertiesChanged(const std::string& /*interface*/, const Properties& changed,
                           const std::vector<std::string>& invalidated) override {
    for (const auto& [name, value] : changed) OnPropertiesChanged.Notify(name, value);
    for (const auto& name : invalidated) OnPropertiesChanged.Notify(name, sdbus::Variant());
  }
};

using AdapterProxy = ProxyWithProperties<Adapter1_proxy>;
using DeviceProxy = ProxyWithProperties<Device1_proxy>;

class ObjectManagerAdaptor : public sdbus::AdaptorInterfaces<sdbus::ObjectManager_adaptor> {
 public:
  ObjectManagerAdaptor(sdbus::IConnection& connection, std::string path)
      : AdaptorInterfaces(connection, std::move(path)) {
    registerAdaptor();
  }
  ~ObjectManagerAdaptor() { unregisterAdaptor(); }
};

}  // namespace org::bluez
