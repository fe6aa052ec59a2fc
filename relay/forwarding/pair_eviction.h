// Pairs the policy thread evicts while a worker forwards them: the policy thread posts
// the end it chose, and the worker closes that end and its partner.
#pragma once
#include <cstdint>

struct RelayServer;
struct RelayWorker;

// On the policy thread: asks the worker forwarding the pair of `index` to close both its
// ends as evicted. The caller releases the pair's slots here at once.
void PostPairEviction(RelayServer* server, int32_t index);

// On a worker: closes the pairs the policy thread has evicted since the last call.
void CloseEvictedPairs(RelayWorker* worker);
