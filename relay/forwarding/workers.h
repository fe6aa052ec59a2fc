// Forwarding threads. Accepting, hellos, rooms, caps and eviction stay on the policy
// thread; once a pair is made, both its descriptors go to the worker forwarding the
// fewest ends, which runs forward.cpp on a state of its own (its own poller, scratch
// buffer, pending buffers, idle and linger deadlines, throttle queues) and writes the
// pair's close line. The policy thread keeps the pair's two slots, so every cap counts
// them, each until the worker reports that end closed.
#pragma once

struct RelayServer;

// Starts options.workers threads when there is more than one. Returns 1, or 0 when a
// thread, a poller or memory could not be had.
int StartRelayWorkers(RelayServer* server);

// Each worker closes what it still forwards (as a drain does) and ends; their closes are
// taken. Called once, when the drain time is over.
void StopRelayWorkers(RelayServer* server);
