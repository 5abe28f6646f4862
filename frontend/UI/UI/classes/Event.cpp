/*
 * Gives every default-constructed event a fresh UUID as its id and makes the shared event pointer
 * known to Qt's meta-type system.
 */
#include "Event.h"

namespace Vt {
namespace Korvex {
namespace Common {

QString toGuid(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

Event::Event() : id(toGuid(QUuid::createUuid())) {}

void registerEventMetaType()
{
    qRegisterMetaType<EntityPtr<Event>>("EntityPtr<Event>");
}

}  // namespace Common
}  // namespace Korvex
}  // namespace Vt
