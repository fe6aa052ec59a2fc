// HMAC-SHA256 from libcrypto under a per-process key; the output is split, so the tag
// in the log and the table hash share no bits. One MAC context is keyed at start and
// reset for each digest: fetching the algorithm per call cost more than the hash. A MAC
// context is not shared between threads, so each thread digests with its own copy.
#include "relay/tables/keyed_hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

static uint8_t processKey[32];
static EVP_MAC_CTX* macContext;
static uint32_t keyGeneration;  // counts StartKeyedHash calls, so a thread's copy follows a new key
static thread_local EVP_MAC_CTX* threadContext;
static thread_local uint32_t threadKeyGeneration;

static EVP_MAC_CTX* ThreadMacContext(void) {
  if (threadContext != nullptr && threadKeyGeneration == keyGeneration) return threadContext;
  EVP_MAC_CTX_free(threadContext);
  threadContext = macContext != nullptr ? EVP_MAC_CTX_dup(macContext) : nullptr;
  threadKeyGeneration = keyGeneration;
  return threadContext;
}

int StartKeyedHash(void) {
  if (RAND_bytes(processKey, sizeof(processKey)) != 1) return 0;
  EVP_MAC_CTX_free(macContext);
  keyGeneration++;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  macContext = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  EVP_MAC_free(mac);
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                         OSSL_PARAM_construct_end()};
  return macContext != nullptr && EVP_MAC_init(macContext, processKey, sizeof(processKey), params) == 1;
}

void EndKeyedHashThread(void) {
  EVP_MAC_CTX_free(threadContext);
  threadContext = nullptr;
}

KeyedDigest DigestBytes(const uint8_t* data, size_t length) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  size_t macLength = 0;
  KeyedDigest digest = {0, 0};
  EVP_MAC_CTX* context = ThreadMacContext();
  if (context == nullptr || EVP_MAC_init(context, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(context, data, length) != 1 ||
      EVP_MAC_final(context, mac, &macLength, sizeof(mac)) != 1 || macLength < 12)
    return digest;
  memcpy(&digest.hash, mac, sizeof(digest.hash));
  digest.tag = (uint32_t)mac[8] << 24 | (uint32_t)mac[9] << 16 | (uint32_t)mac[10] << 8 | mac[11];
  return digest;
}
