/*
 * Passes attribute reads and writes straight to the sysfs helpers and returns their result.
 */
#include "attribute_store.h"

#include "utils/sysfs.h"

bool SysfsAttributeStore::Read(const std::string& path, std::string& text) { return sysfs::read(path, text); }

bool SysfsAttributeStore::Write(const std::string& path, const std::string& text) {
  return sysfs::write(path, text);
}
