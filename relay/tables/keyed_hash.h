// Keyed digests of client-chosen bytes (room ids, addresses) under a random key drawn
// at start: table hashes that a client cannot aim at one bucket, and room tags for
// the log that correlate the two ends without revealing the room id.
#pragma once
#include <cstddef>
#include <cstdint>

struct KeyedDigest {
  uint64_t hash;  // for the fixed tables
  uint32_t tag;   // for log lines, printed as 8 hex digits
};

// Draws the process key. Returns 1, or 0 when the random generator fails.
int StartKeyedHash(void);

// Frees the calling thread's copy of the keyed context, before the thread ends.
void EndKeyedHashThread(void);

KeyedDigest DigestBytes(const uint8_t* data, size_t length);
