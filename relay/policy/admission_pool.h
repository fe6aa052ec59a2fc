// The admission threads and what they share with the policy thread. Each admission
// thread accepts from a listener of its own on the relay's port (SO_REUSEPORT spreads
// new connections over them, each with its own listen queue) and reads hellos under the
// caps on unfinished hellos; a finished hello is mailed to the policy thread, which
// keeps the connection caps, rooms and pairing. Shared: the count of unfinished hellos
// per address (a table under a lock), the mail (a ring under a lock, with an eventfd to
// wake the policy thread) and each thread's counters (atomics the policy thread adds to
// its own figures).
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "relay/forwarding/worker_pool.h"
#include "relay/policy/hello_holders.h"
#include "relay/server/server.h"
#include "relay/state/close_reason.h"
#include "relay/state/refusal_repeats.h"
#include "relay/tables/deadlines.h"
#include "relay/tables/key_table.h"
#include "relay/wire/hello.h"

// The event data of an admission thread's listener and wake-up; a hello's is its slot and generation.
static const uint64_t AdmissionListenerTag = UINT64_MAX, AdmissionWakeTag = UINT64_MAX - 1;

// A connection an admission thread holds while its hello comes in.
struct AdmissionHello {
  int fd;  // -1: a free slot
  uint32_t generation;  // tells a reused slot from the connection an old event was for
  uint32_t admittedTurn;  // not evicted in the turn that accepted it: its hello may be on the way
  sockaddr_storage peer;
  uint8_t key[16];  // its address's limit key, counted in the shared per-address table
  uint64_t keyHash;
  RelayHello hello;
  uint64_t openedMs;
};

enum AdmittedKind : uint8_t {
  AdmittedCounted,    // its hello is in, and it is counted under the connection caps already
  AdmittedUncounted,  // not counted yet: the hello that came with it (whole, or part of it
                      // when the connection caps were full) is admitted as one accepted there
  AdmittedProxied,    // from a listed balancer: its PROXY header is read there
};

// What the policy thread is handed.
struct AdmittedConn {
  int fd;
  uint8_t kind;
  sockaddr_storage peer;
  RelayHello hello;
  uint64_t openedMs;
};

struct AdmissionPool;

struct AdmissionThread {
  AdmissionPool* pool;
  uint32_t index;
  std::thread thread;
  int epollFd, listenFd, wakeFd, spareFd;
  AdmissionHello* hellos;  // `capacity` slots
  int32_t* freeSlots;
  uint32_t capacity, freeCount;
  DeadlineLink* links;
  DeadlineLists deadlines;  // the hello deadlines: oldest first
  HelloHolders holders;     // the same hellos by the address holding them
  RefusalRepeats refusals;
  uint64_t nowMs;
  uint32_t turn;
  uint8_t paused, exhausted;  // descriptors ran out: the listener is off the poller until resumeMs
  uint64_t resumeMs;
  std::atomic<uint8_t> stop;
  std::atomic<uint8_t> wantsDescriptor;  // out of descriptors with no hello of its own to close
  // Published for the policy thread: refusals and ends of the connections it closed
  // itself, connections accepted, those of them it admitted and closed itself (the
  // policy thread counts the ones it was handed), and unfinished hellos now.
  std::atomic<uint64_t> ends[CloseReasonCount];
  std::atomic<uint64_t> accepted, admitted;
  std::atomic<uint32_t> pending;
};

struct AdmissionPool {
  AdmissionThread* threads;
  uint32_t count;
  const RelayOptions* options;
  ConnLimits* limits;  // the policy thread's connection caps, which every admission thread counts in
  std::mutex countsLock;  // over pendingPerAddress, and over *limits
  KeyTable pendingPerAddress;  // limit key -> unfinished hellos on every admission thread
  std::mutex mailLock;
  Ring<AdmittedConn> mail;
  int mailFd;
  // The policy thread's: what of each thread's counters its figures hold already.
  uint64_t (*foldedEnds)[CloseReasonCount];
  uint64_t* foldedAdmitted;
};
