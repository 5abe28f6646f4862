/*
 * Turns a key press or release into a timing-unit message and emits it.
 */
#include "EventGenerator.h"

#include "DateTime.h"

namespace Vt {
namespace Korvex {
namespace UI {

void EventGenerator::generateEvent(EventGeneratorType type, bool isDown)
{
    TuMessages::EventInput event;
    event.set_eventid(GENERATED_EVENT_ID);
    event.set_ticks(DateTime::getDateTime());
    // The number is passed on unchanged, so EventGeneratorType must keep the values of
    // TuMessages::EventType.
    event.set_type(static_cast<TuMessages::EventType>(type));
    event.set_edge(isDown ? TuMessages::EDGE_FALLING : TuMessages::EDGE_RISING);
    emit signalEvent(event);
}

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
