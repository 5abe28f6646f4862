#pragma once
// The persistent copy of BlueZ's pairing data: the "info" and "attributes"
// files and every directory but "cache", with the source's layout. The copy
// holds link keys: directories 0700, files 0600.

#include <string>

namespace hubd::bluez {

class BondingStore {
 public:
  static constexpr const char* SOURCE = "/var/lib/bluetooth";
  static constexpr const char* COPY = "/mnt/config/bluetooth";

  explicit BondingStore(std::string source = SOURCE, std::string copy = COPY);

  const std::string& Source() const { return source; }
  const std::string& CopyPath() const { return copy; }

  // Removes the copy entirely; failures are logged and the walk goes on.
  void Clear();
  // A new copy is built beside the old one, made durable (files and folders
  // synced) and swapped in only when all of that went without error; the
  // folder holding both is synced before the old copy is removed. So a
  // failed save, or a power cut at any point, leaves a whole copy.
  bool Save();
  // Copies source to destination (files and folders synced); false when
  // anything failed.
  static bool Copy(const std::string& source, const std::string& destination);
  static void RemoveTree(const std::string& path);

 private:
  std::string source;
  std::string copy;
};

}  // namespace hubd::bluez
