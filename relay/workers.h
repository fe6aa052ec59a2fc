// Forwarding threads. Accepting, hellos, rooms, caps and eviction stay on the policy
// thread; once a pair is made, both its descriptors go to the worker forwarding the
// fewest ends, which runs forward.cpp on a state of its own (its own poller, scratch
// buffer, pending buffers, idle and linger deadlines, throttle queues) and writes the
// pair's close line. The policy thread keeps the pair's two slots, so every cap counts
// them, each until the worker reports that end closed.
#pragma once
#include <cstdint>

struct RelayServer;
struct RelayWorkers;

// Starts options.workers threads when there is more than one. Returns 1, or 0 when a
// thread, a poller or memory could not be had.
int StartRelayWorkers(RelayServer* server);

// Gives the pair `viewer` has just joined to a worker.
void HandPairToWorker(RelayServer* server, int32_t viewer);

// On the policy thread: releases the slots of the ends the workers have closed.
void TakeClosedPairs(RelayServer* server);

// On a worker: an end closed with `reason`; the policy thread frees its slot.
void PostEndClosed(RelayServer* server, int32_t index, uint8_t reason);

// Each worker closes what it still forwards (as a drain does) and ends; their closes are
// taken. Called once, when the drain time is over.
void StopRelayWorkers(RelayServer* server);

// Bytes in pending buffers relay-wide, and forwarded bytes and budget waits summed over
// the workers (the policy thread's own are not included).
uint64_t WorkersBufferedBytes(const RelayServer* server);
void AddWorkerCounters(const RelayServer* server, uint64_t* hostToViewer, uint64_t* viewerToHost,
                       uint64_t* budgetWaits);

// On a worker: its forwarded bytes and budget waits as the policy thread reads them;
// nothing on the policy thread. Called as they change, so a scrape that follows a
// delivery counts it.
void PublishForwardedBytes(const RelayServer* server);

// Keeps the shared buffer count equal to what this server's pending buffers hold.
void SyncBufferedBytes(RelayServer* server);

// Room in the relay-wide buffer budget for one read: up to `wanted` bytes, or 0 when
// less than `least` is left. With workers the room is taken from the shared count at
// once; SyncBufferedBytes then sets it to what the read really left buffered.
uint64_t ReserveBufferBudget(RelayServer* server, uint64_t wanted, uint64_t least);
