// The admission threads (admission_pool.h) as the policy thread sees them: started after
// the listener, stopped at the drain, their mail taken and their figures added in.
#pragma once

#include "relay/server/server.h"

// Starts --admission-threads threads when that is more than one; 1 when started or not
// asked for, 0 when descriptors, memory or a listener could not be had.
int StartAdmissionThreads(RelayServer* server);

// Stops and joins them: their unfinished hellos end as drained, and so does what they mailed.
void StopAdmissionThreads(RelayServer* server);

// Admits each connection handed over (EventAdmitted) and takes its hello.
void TakeAdmittedConns(RelayServer* server);

// Adds what the threads counted since the last call to the policy thread's figures.
void FoldAdmissionFigures(RelayServer* server);
