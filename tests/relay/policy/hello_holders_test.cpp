// An admission thread's unfinished hellos by address, against a model: random hellos from
// a few addresses (colliding hashes) come and go, and the hello chosen to give way must
// be the oldest of an address holding the most (of one holding two or more when those
// may not go), never one of an address holding one.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "relay/policy/hello_holders.h"
#include "tests/relay/test_keys.h"

namespace {

struct Model {
  std::map<uint32_t, std::deque<int32_t>> byAddress;  // oldest first
  std::vector<int32_t> addressOf;                     // per slot, -1 when free
};

// Every slot is evictable except those the test marks.
int NotMarked(const void* context, int32_t slot) {
  return !(*(const std::vector<bool>*)context)[(size_t)slot];
}

TEST(RelayHelloHolders, ChoosesTheOldestOfAnAddressHoldingTheMost) {
  const uint32_t slots = 48, addresses = 9;
  HelloHolders holders;
  ASSERT_TRUE(CreateHelloHolders(&holders, slots));
  Model model;
  model.addressOf.assign(slots, -1);
  std::vector<bool> marked(slots, false);
  std::mt19937 random(2027);
  for (int step = 0; step < 100000; step++) {
    int32_t slot = (int32_t)(random() % slots);
    if (model.addressOf[(size_t)slot] < 0) {
      uint32_t address = random() % addresses;
      Key key = KeyFrom(address);
      AddHeldHello(&holders, slot, key.bytes, WeakHash(address));
      model.addressOf[(size_t)slot] = (int32_t)address;
      model.byAddress[address].push_back(slot);
    } else {
      uint32_t address = (uint32_t)model.addressOf[(size_t)slot];
      Key key = KeyFrom(address);
      RemoveHeldHello(&holders, slot, key.bytes, WeakHash(address));
      model.addressOf[(size_t)slot] = -1;
      std::deque<int32_t>& held = model.byAddress[address];
      for (auto at = held.begin(); at != held.end(); ++at)
        if (*at == slot) {
          held.erase(at);
          break;
        }
      if (held.empty()) model.byAddress.erase(address);
    }
    marked.assign(slots, false);
    if (random() % 4 == 0) marked[random() % slots] = true;  // one too new to go
    size_t most = 0;
    for (const auto& [address, held] : model.byAddress) most = std::max(most, held.size());
    ASSERT_EQ(most, holders.topCount) << "step " << step;
    int32_t chosen = OldestOfTopHolder(&holders, NotMarked, &marked);
    if (most < 2) {
      ASSERT_EQ(-1, chosen) << "step " << step;
      continue;
    }
    bool someEvictable = false;
    for (const auto& [address, held] : model.byAddress)
      someEvictable = someEvictable || (held.size() == most && !marked[(size_t)held.front()]);
    if (!someEvictable) {  // an address holding two or more gives one up even so
      ASSERT_GE(chosen, 0) << "step " << step;
      ASSERT_GE(model.byAddress[(uint32_t)model.addressOf[(size_t)chosen]].size(), 2u) << "step " << step;
      continue;
    }
    ASSERT_GE(chosen, 0) << "step " << step;
    const std::deque<int32_t>& held = model.byAddress[(uint32_t)model.addressOf[(size_t)chosen]];
    ASSERT_EQ(most, held.size()) << "step " << step;
    ASSERT_EQ(held.front(), chosen) << "step " << step;
  }
  DestroyHelloHolders(&holders);
}

}  // namespace
