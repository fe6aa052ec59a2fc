// An admission thread's loop (admission_pool.h): runs until its stop flag is set and it
// is woken, then ends its unfinished hellos as drained.
#pragma once

#include "relay/policy/admission_pool.h"

void RunAdmissionThread(AdmissionThread* thread);
