// Hand-keyed channel pairs for tests that drive one end of the channel themselves.
#include "tests/support/keyed_channel.h"

#include <cstring>

void KeyChannelPair(SecureChannel* local, SecureChannel* peer, uint64_t counter) {
  for (int i = 0; i < 32; i++) {
    local->sendKey[i] = (unsigned char)(0x10 + i);
    local->recvKey[i] = (unsigned char)(0xC0 + i);
  }
  memcpy(peer->sendKey, local->recvKey, 32);
  memcpy(peer->recvKey, local->sendKey, 32);
  local->sendCounter = local->recvCounter = counter;
  peer->sendCounter = peer->recvCounter = counter;
}
