// The fixed tables under the relay: the key table against a reference map with
// colliding hashes, deadline lists, the throttle queue and IPv6 prefix keys.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "relay/tables/address_prefix.h"
#include "relay/tables/deadlines.h"
#include "relay/tables/key_table.h"
#include "relay/tables/throttle_queue.h"
#include "tests/relay/test_keys.h"

namespace {

// Drives each table through its functions and compares the results with something simpler: a
// std::map for the key table, a std::deque for the throttle queue, and fixed values for deadlines
// and prefix keys. The random runs use constant seeds, so a failing step number can be reached
// again. Small capacities make full and empty tables common during those runs.
TEST(RelayKeyTable, MatchesAMapThroughRandomInsertsAndRemovals) {
  KeyTable table;
  ASSERT_TRUE(CreateKeyTable(&table, 24));
  std::map<Key, uint32_t> model;
  std::mt19937 random(12345);
  for (int step = 0; step < 200000; step++) {
    // Forty possible keys compete for 24 places, so inserts often meet a full table.
    uint32_t n = random() % 40;
    Key key = KeyFrom(n);
    // The weak hash has seven values: keys 3, 10 and 17 all get the same one, and the lookup must
    // still find the right key.
    KeyTableSlot* slot = FindKey(&table, key.bytes, WeakHash(n));
    ASSERT_EQ(model.count(key) != 0, slot != nullptr) << "step " << step;
    if (slot != nullptr) {
      ASSERT_EQ(model[key], slot->value);
      if (random() % 2) {
        RemoveKeySlot(&table, slot);
        model.erase(key);
      }
    } else {
      KeyTableSlot* added = InsertKey(&table, key.bytes, WeakHash(n), (uint32_t)step);
      // An insert may fail only when 24 keys are held; a place not given back by an earlier
      // removal would show here as a refusal that comes too soon.
      ASSERT_EQ(model.size() < 24, added != nullptr) << "step " << step;
      if (added != nullptr) model[key] = (uint32_t)step;
    }
    ASSERT_EQ(model.size(), table.count);
  }
  DestroyKeyTable(&table);
}

TEST(RelayKeyTable, RefusesDuplicatesAndHashZeroStillWorks) {
  KeyTable table;
  ASSERT_TRUE(CreateKeyTable(&table, 4));
  Key a = KeyFrom(1), b = KeyFrom(2);
  ASSERT_NE(nullptr, InsertKey(&table, a.bytes, 0, 10));
  // The refused duplicate must also leave the stored value alone, which the 10 read back below
  // confirms.
  EXPECT_EQ(nullptr, InsertKey(&table, a.bytes, 0, 11));
  ASSERT_NE(nullptr, InsertKey(&table, b.bytes, 0, 20));
  EXPECT_EQ(10u, FindKey(&table, a.bytes, 0)->value);
  EXPECT_EQ(20u, FindKey(&table, b.bytes, 0)->value);
  DestroyKeyTable(&table);
}

TEST(RelayDeadlines, HeadIsNextAndMovingToTheTailKeepsOrder) {
  std::vector<DeadlineLink> links(8);
  DeadlineLists lists;
  InitDeadlineLists(&lists, links.data(), 8);
  EXPECT_EQ(UINT64_MAX, NextDeadline(&lists));
  SetDeadline(&lists, IdleDeadline, 0, 100);
  SetDeadline(&lists, IdleDeadline, 1, 110);
  SetDeadline(&lists, HelloDeadline, 2, 105);
  EXPECT_EQ(100u, NextDeadline(&lists));
  EXPECT_EQ(-1, ExpiredDeadline(&lists, IdleDeadline, 99));
  EXPECT_EQ(0, ExpiredDeadline(&lists, IdleDeadline, 100));
  // Entry 0 moves behind entry 1, so at time 200, when both 110 and 120 have passed, entry 1 is
  // reported first.
  SetDeadline(&lists, IdleDeadline, 0, 120);  // traffic: to the tail
  EXPECT_EQ(1, ExpiredDeadline(&lists, IdleDeadline, 200));
  EXPECT_EQ(105u, NextDeadline(&lists));
  // An entry sits in one list at a time: once 2 is set to linger, the hello list is empty even at
  // time 1000.
  SetDeadline(&lists, LingerDeadline, 2, 130);  // moves lists
  EXPECT_EQ(-1, ExpiredDeadline(&lists, HelloDeadline, 1000));
  ClearDeadline(&lists, 1);
  ClearDeadline(&lists, 1);  // harmless twice
  EXPECT_EQ(0, ExpiredDeadline(&lists, IdleDeadline, 1000));
  ClearDeadline(&lists, 0);
  EXPECT_EQ(-1, ExpiredDeadline(&lists, IdleDeadline, 1000));
  EXPECT_EQ(130u, NextDeadline(&lists));
}

TEST(RelayThrottleQueue, KeepsOrderThroughWrapsAndRemovals) {
  ThrottleQueue queue;
  ASSERT_TRUE(CreateThrottleQueue(&queue, 5));
  std::deque<int32_t> model;
  uint32_t state = 7;
  for (int step = 0; step < 2000; step++) {
    // The lowest bits of such a generator repeat after a few steps, so the index and the action
    // are taken from bits 16 and 8 upwards.
    state = state * 1103515245u + 12345u;
    int32_t index = (int32_t)((state >> 16) % 5);
    bool queued = std::find(model.begin(), model.end(), index) != model.end();
    switch ((state >> 8) % 3) {
      case 0:
        if (!queued) {
          PushThrottled(&queue, index);
          model.push_back(index);
        }
        break;
      case 1:
        ASSERT_EQ(model.empty() ? -1 : model.front(), PopThrottled(&queue));
        if (!model.empty()) model.pop_front();
        break;
      default:
        // Removal is also tried on an index that is not queued, and must then change neither the
        // count nor the head.
        RemoveThrottled(&queue, index);
        if (queued) model.erase(std::find(model.begin(), model.end(), index));
    }
    ASSERT_EQ(model.size(), queue.count);
    ASSERT_EQ(model.empty() ? -1 : model.front(), PeekThrottled(&queue));
  }
  DestroyThrottleQueue(&queue);
}

std::string LimitKeyText(const char* address, uint8_t bits) {
  uint8_t bytes[16] = {}, key[16];
  if (inet_pton(AF_INET6, address, bytes) != 1) return "bad address";
  AddressLimitKey(bytes, bits, key);
  char text[64];
  inet_ntop(AF_INET6, key, text, sizeof(text));
  return text;
}

TEST(RelayAddressPrefix, Ipv6IsCutToItsPrefixAndIpv4StaysWhole) {
  EXPECT_EQ("2001:db8:1:2::", LimitKeyText("2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64));
  EXPECT_EQ("2001:db8:1:200::", LimitKeyText("2001:db8:1:2ff::1", 56));
  // The fourth group is 0x02ff. Its first byte is kept whole by 56 bits, and the 57th bit is the
  // top one of 0xff, which leaves 0x0280.
  EXPECT_EQ("2001:db8:1:280::", LimitKeyText("2001:db8:1:2ff::1", 57));
  EXPECT_EQ("2001:db8:1::", LimitKeyText("2001:db8:1:2ff::1", 52));
  EXPECT_EQ("2001:db8::1", LimitKeyText("2001:db8::1", 128));
  EXPECT_EQ("8000::", LimitKeyText("ffff::1", 1));
  // Cut to 64 bits, a mapped IPv4 address would become "::", and all IPv4 addresses would share
  // one key.
  EXPECT_EQ("::ffff:10.1.2.3", LimitKeyText("::ffff:10.1.2.3", 64));
}

}  // namespace
