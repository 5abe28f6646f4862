#include "GPS.h"

namespace Vt {
namespace Korvex {
namespace UI {

const QString GPS::JSON_HEADER = QStringLiteral("GPS");

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
