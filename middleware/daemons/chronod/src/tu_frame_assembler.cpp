/*
 * Logs an error when the event buffer exceeds its limit.
 */
#include "tu_frame_assembler.h"

#include "kv8log.h"

void TuFrameAssembler::overflow() {
  kv8::log(LOG_ERR, "Event buffer overflow (%i bytes)\n", kMaxBufferLen);
}
