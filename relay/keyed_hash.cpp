// HMAC-SHA256 from libcrypto under a per-process key; the output is split, so the tag
// in the log and the table hash share no bits.
#include "relay/keyed_hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

static uint8_t processKey[32];

int StartKeyedHash(void) { return RAND_bytes(processKey, sizeof(processKey)) == 1; }

KeyedDigest DigestBytes(const uint8_t* data, size_t length) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  KeyedDigest digest = {0, 0};
  if (HMAC(EVP_sha256(), processKey, sizeof(processKey), data, length, mac, &macLength) == nullptr)
    return digest;
  memcpy(&digest.hash, mac, sizeof(digest.hash));
  digest.tag = (uint32_t)mac[8] << 24 | (uint32_t)mac[9] << 16 | (uint32_t)mac[10] << 8 | mac[11];
  return digest;
}
