// libFuzzer over the texts remote commands will bring: the JSON envelope
// reader and the time and date readers. Invariants: nothing escapes, a
// parsed envelope written again parses to the same fields.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "DateTime.h"
#include "LumoraEnum.h"
#include "Utils.h"

using Vt::Korvex::UI::DateTime;
using Vt::Korvex::UI::LumoraEnum;
using Vt::Korvex::UI::Utils;

namespace {

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  abort();
}

void QuietHandler(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(QuietHandler);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int which = in.ConsumeIntegralInRange<int>(0, 2);
  const char sep = static_cast<char>(in.ConsumeIntegral<uint8_t>());
  const char point = static_cast<char>(in.ConsumeIntegral<uint8_t>());
  const bool onlySeconds = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const QString text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
  try {
    switch (which) {
      case 0: {
        QString type, section, id;
        QJsonArray array;
        if (Utils::parseJsonData(text, type, section, id, array)) {
          QString type2, section2, id2;
          QJsonArray array2;
          const QString again = Utils::createJsonData(type, section, id, array, false);
          if (!Utils::parseJsonData(again, type2, section2, id2, array2)) Broken("written envelope does not parse");
          if (type2 != type || section2 != section || id2 != id || array2 != array)
            Broken("envelope changed on the way round");
        }
        break;
      }
      case 1: {
        qint64 time = 0;
        DateTime::stringToTimeWithPoint(text, time, onlySeconds, sep, point);
        DateTime::stringToTimeWithPoint(text, onlySeconds, ':', '.');
        DateTime::checkTime(text, onlySeconds);
        break;
      }
      default: {
        qint64 date = 0;
        QString result;
        for (auto format : {LumoraEnum::DATE_FORMAT_DD_MM_YYYY, LumoraEnum::DATE_FORMAT_MM_DD_YYYY})
          DateTime::stringToDateWithPoint(text, date, sep, format, &result);
        DateTime::checkDate(text);
        DateTime::isEmptyDateTime(text);
        break;
      }
    }
  } catch (...) {
    Broken("exception left a reader");
  }
  return 0;
}
