#pragma once
// Wi-Fi through connman over the system bus: power, scans, the Wi-Fi
// services and their changes, the favourite service kept connected by a
// timer, and the signal level from wpa_supplicant. Runs on the network
// handler's worker, which processes the bus connection's messages.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "fi.w1.wpa_supplicant1.Interface_proxy.h"
#include "net.connman.Manager_proxy.h"
#include "net.connman.Service_proxy.h"
#include "net.connman.Technology_proxy.h"
#include "net/wifi_control.h"

namespace hubd::net {

class ConnmanWifi;

class ServiceProxy final : public sdbus::ProxyInterfaces<::net::connman::Service_proxy> {
 public:
  ServiceProxy(sdbus::IConnection& conn, const std::string& path);
  ~ServiceProxy();
  const std::string& Path() const { return path; }
  void ConnectAsync(std::chrono::milliseconds timeout);

  Notifier<std::string, sdbus::Variant> OnPropertyChanged;

 private:
  void onPropertyChanged(const std::string& name, const sdbus::Variant& value) override;
  void onConnectReply(const sdbus::Error* error) override;
  std::string path;
};

class ConnmanWifi : public WifiControl {
 public:
  // Takes the bus connection; the timer fires after `first`, then every
  // `period`.
  explicit ConnmanWifi(std::unique_ptr<sdbus::IConnection> conn,
                       std::chrono::milliseconds first = std::chrono::seconds(1),
                       std::chrono::milliseconds period = std::chrono::seconds(10));
  ~ConnmanWifi() override;

  bool Enabled() const override { return wifiEnabled; }
  void EnableWifi(bool enable) override;
  void Scan() override;
  std::vector<WifiServiceInfo> GetWifiServices() override;
  void DisconnectAll() override;
  void AddPollingItems(CallbackPoller& poller) override;
  bool GetPollData(BusPoll& out) override;
  void ProcessPending() override;
  uint8_t GetWpaSupplicantSignalStrength();

 private:
  using ServiceList = std::vector<sdbus::Struct<sdbus::ObjectPath, std::map<std::string, sdbus::Variant>>>;
  class ManagerProxy;
  class TechProxy;

  void InitWifiState();
  bool AddService(const std::string& path);
  bool RemoveService(const std::string& path);
  void ServicesChanged(const ServiceList& changed, const std::vector<sdbus::ObjectPath>& removed);
  void ServicePropertyChanged(ServiceProxy* source, const std::string& name, const sdbus::Variant& value);
  void TechWifiPropertyChanged(const std::string& name, const sdbus::Variant& value);
  void SetFavorite(ServiceProxy* proxy);
  void ClearFavorite();
  void TryConnectFavoriteService();
  void StartTimer();
  void StopTimer();
  void HandleTimer();
  void ReportLastSignalStrength();

  std::string technologyWifiPath = "/net/connman/technology/wifi";
  int timer_fd = -1;
  bool wifiEnabled = false;
  bool connected = false;
  int lastStrength = 0;
  std::chrono::milliseconds firstExpiry;
  std::chrono::milliseconds period;
  std::unique_ptr<sdbus::IConnection> dbusConn;
  std::unique_ptr<ManagerProxy> managerProxy;
  std::unique_ptr<TechProxy> wifiProxy;
  std::map<std::string, std::unique_ptr<ServiceProxy>> services;
  ServiceProxy* favServiceProxy = nullptr;
};

// connman on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set); without a
// bus, Wi-Fi is unavailable and the reason is logged.
std::unique_ptr<WifiControl> MakeSystemWifi();

}  // namespace hubd::net
