// libFuzzer over the texts remote commands will bring: the JSON envelope
// reader and the time and date readers, the screens' and the strict ones.
// Invariants: nothing escapes, a parsed envelope written again parses to
// the same fields, the strict readers take only what the screens' take.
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
        // The strict reader takes a part of what the screens' reader takes,
        // with the same value, always a time of day, and what it takes is
        // written back by the formatter to the same value.
        if (const auto strict = DateTime::strictTime(text)) {
          const auto lenient = DateTime::stringToTimeWithPoint(text, false, ':', '.');
          if (!lenient || *lenient != *strict) Broken("strict time the screens read otherwise");
          if (*strict < 0 || *strict >= DateTime::DAY) Broken("strict time outside the day");
          const auto again = DateTime::strictTime(DateTime::displayTime(*strict));
          if (!again || *again != *strict) Broken("strict time not read back");
          for (const QChar c : text)
            if (c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char(' ') || c == QLatin1Char('_'))
              Broken("strict time with a sign or a blank");
        }
        break;
      }
      default: {
        qint64 date = 0;
        QString result;
        for (auto format : {LumoraEnum::DATE_FORMAT_DD_MM_YYYY, LumoraEnum::DATE_FORMAT_MM_DD_YYYY})
          DateTime::stringToDateWithPoint(text, date, sep, format, &result);
        DateTime::checkDate(text);
        DateTime::isEmptyDateTime(text);
        if (const auto strict = DateTime::strictDate(text)) {
          qint64 lenient = 0;
          if (!DateTime::stringToDateWithPoint(text, lenient, '/', LumoraEnum::DATE_FORMAT_DD_MM_YYYY, nullptr) ||
              lenient != *strict)
            Broken("strict date the screens read otherwise");
          if (*strict % DateTime::DAY != 0) Broken("strict date not at midnight");
        }
        break;
      }
    }
  } catch (...) {
    Broken("exception left a reader");
  }
  return 0;
}
