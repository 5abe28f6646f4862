/*
 * Reads BlueZ's object tree over D-Bus and passes on its changes. Lookup walks a snapshot fetched
 * in one call, while a registered proxy turns added and removed interfaces into notifications,
 * with an extra one for devices.
 */
#include "bluez/bluez_objects.h"

namespace org::bluez {

ObjectManagerProxy::ObjectManagerProxy(sdbus::IConnection& c) : ProxyInterfaces(c, kService, "/") {
  registerProxy();
}

ObjectManagerProxy::~ObjectManagerProxy() { unregisterProxy(); }

ManagedObjects ObjectManagerProxy::GetManagedObjects(sdbus::IConnection& c) {
  auto proxy = sdbus::createProxy(c, kService, "/");
  ManagedObjects objects;
  proxy->callMethod("GetManagedObjects").onInterface("org.freedesktop.DBus.ObjectManager").storeResultsTo(objects);
  return objects;
}

// The prefix is compared as plain text, not by path element: "/a/b" also matches "/a/bc". An empty
// interface name matches every interface, and a callback returning false ends the whole walk, not
// just the current object.
void ObjectManagerProxy::Lookup(sdbus::IConnection& c, const std::string& prefix, const std::string& interface,
                                const std::function<bool(const std::string&, const std::string&)>& callback) {
  for (const auto& [path, interfaces] : GetManagedObjects(c)) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    for (const auto& [name, props] : interfaces) {
      if (!interface.empty() && name != interface) continue;
      if (!callback(path, name)) return;
    }
  }
}

void ObjectManagerProxy::onInterfacesAdded(const sdbus::ObjectPath& path,
                                           const std::map<std::string, Properties>& interfaces) {
  for (const auto& [name, props] : interfaces) {
    OnInterfaceAdded.Notify(path, name);
    // A device is announced twice, first as an interface and then as a device; removal keeps the
    // same order.
    if (name == kDeviceInterface) OnDeviceAdded.Notify(path);
  }
}

void ObjectManagerProxy::onInterfacesRemoved(const sdbus::ObjectPath& path, const std::vector<std::string>& interfaces) {
  for (const auto& name : interfaces) {
    OnInterfaceRemoved.Notify(path, name);
    if (name == kDeviceInterface) OnDeviceRemoved.Notify(path);
  }
}

}  // namespace org::bluez
