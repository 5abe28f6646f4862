/*
 * Makes the panel's states usable from QML by name, with creation of the type itself refused.
 */
#include "StatusEnum.h"

#include <QtQml>

namespace Vt::Lumora::safepanel {

void StatusEnum::registerType() {
    qmlRegisterUncreatableType<StatusEnum>("qml.veltrona", 1, 0, "StatusEnum",
                                           QStringLiteral("Not creatable as it is an enum type"));
}

}  // namespace Vt::Lumora::safepanel
