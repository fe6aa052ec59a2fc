// Between the policy thread and the forwarding threads: pairs handed over, ends closed,
// and the relay-wide figures they share. With no workers every call here is a no-op or
// reads the policy thread's own figures.
#pragma once
#include <cstdint>

struct RelayServer;
struct RelayWorker;

// Gives the pair `viewer` has just joined to the worker with the fewest ends.
void HandPairToWorker(RelayServer* server, int32_t viewer);

// On a worker: takes the pairs handed to it into its own state.
void AdoptHandedPairs(RelayWorker* worker);

// On a worker: an end closed with `reason`; the policy thread frees its slot.
void PostEndClosed(RelayServer* server, int32_t index, uint8_t reason);

// On the policy thread: releases the slots of the ends the workers have closed.
void TakeClosedPairs(RelayServer* server);

// Wakes the reader of an eventfd.
void Wake(int fd);

// Bytes in pending buffers relay-wide, and forwarded bytes and budget waits summed over
// the workers (the policy thread's own are not included).
uint64_t WorkersBufferedBytes(const RelayServer* server);
void AddWorkerCounters(const RelayServer* server, uint64_t* hostToViewer, uint64_t* viewerToHost,
                       uint64_t* budgetWaits);

// On a worker: its forwarded bytes and budget waits as the policy thread reads them;
// nothing on the policy thread. Called as they change, so a scrape that follows a
// delivery counts it.
void PublishForwardedBytes(const RelayServer* server);

// On a worker: all its shared figures, the ends waiting for tokens too.
void PublishWorkerFigures(RelayWorker* worker);

// Keeps the shared buffer count equal to what this server's pending buffers hold.
void SyncBufferedBytes(RelayServer* server);

// Room in the relay-wide buffer budget for one read: up to `wanted` bytes, or 0 when
// less than `least` is left. With workers the room is taken from the shared count at
// once; SyncBufferedBytes then sets it to what the read really left buffered.
uint64_t ReserveBufferBudget(RelayServer* server, uint64_t wanted, uint64_t least);
