// The stored results of clock calibration: the oscillator's DAC value and
// the RTC's offset correction, each a one-line text file, applied to their
// kernel attributes. Paths default to the device's; tests pass their own.
#pragma once

#include <cstdint>
#include <string>

class TuDACCalibration {
 public:
  static constexpr const char* kFile = "/mnt/config/tu_dac_calibration";
  static constexpr const char* kAttribute = "/sys/bus/iio/devices/iio:device0/out_voltage0_raw";
  static constexpr uint32_t kDefault = 36000;
  // The range the calibration searches; a stored value outside it is damaged
  // and never reaches the oscillator.
  static constexpr uint32_t kMin = 10486;
  static constexpr uint32_t kMax = 62914;

  // True when the file held a valid value within the range (then in
  // `value`, else 36000: what SetFromFile applies).
  static bool ReadFromFile(uint32_t& value, const std::string& file = kFile);
  // Applies the stored value, or the default when there is none or it is
  // unusable. True when the attribute was written and no stored value had to
  // be replaced by the default (a missing file is a device never calibrated).
  static bool SetFromFile(const std::string& file = kFile, const std::string& attribute = kAttribute);

 private:
  static bool StoredValueRejected(const std::string& file);
};

class TuRTCCalibration {
 public:
  static constexpr const char* kFile = "/mnt/config/tu_rtc_calibration";
  static constexpr const char* kAttribute = "/sys/class/rtc/rtc0/offset";

  // True when the file held a valid offset (-64 to 63); `offset` holds what
  // was parsed, 0 when the file could not be opened.
  static bool ReadFromFile(int32_t& offset, const std::string& file = kFile);
  // Applies a valid stored offset; true only when one was written.
  static bool SetFromFile(const std::string& file = kFile, const std::string& attribute = kAttribute);
};
