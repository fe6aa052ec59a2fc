// Remote input handed to the host's desktop: one record at a time through
// SendInput, and the releases of everything remote input still holds.
#pragma once

#include "screen/input_translation.h"

// One SendInput call with this one record. Its result is not examined: an
// injection the system refuses is lost and the session goes on.
void InjectInput(const InjectedInput* input);

// Releases every key (keybd_event) and button (mouse_event, in place, without
// a move) that the table holds, then zeroes the table.
void ReleaseHeldInput(HeldInput* held);
