// How chronod reaches the timing unit's configuration attributes: the seam
// between TuService and the kernel (a fake store in the tests).
#pragma once

#include <string>

class AttributeStore {
 public:
  virtual ~AttributeStore() = default;
  // The attribute's text without its line feed; false (logged) on failure.
  virtual bool Read(const std::string& path, std::string& text) = 0;
  // Hands the text to the driver; false (logged) when the attribute cannot be
  // opened or the driver refuses the value (EINVAL, ETIMEDOUT).
  virtual bool Write(const std::string& path, const std::string& text) = 0;
};

// The real attributes, through the common sysfs access.
class SysfsAttributeStore : public AttributeStore {
 public:
  bool Read(const std::string& path, std::string& text) override;
  bool Write(const std::string& path, const std::string& text) override;
};
