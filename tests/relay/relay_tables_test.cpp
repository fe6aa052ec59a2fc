// The fixed tables under the relay: the key table against a reference map with
// colliding hashes, rooms, connection caps and deadline lists.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "relay/state/limits.h"
#include "relay/state/rooms.h"
#include "relay/tables/deadlines.h"
#include "relay/tables/key_table.h"
#include "relay/wire/hello.h"

namespace {

// Checks the relay's fixed-capacity tables by making their keys collide on purpose. KeyFrom and
// WeakHash turn small numbers into distinct keys with few distinct hashes, so a lookup must
// compare whole keys to be right. The key table is run against a std::map, and the rooms and
// connection caps, which take the same keys and hashes, are stepped through short scenarios that
// end with empty tables. The deadline lists are driven with explicit times, so no test waits on a
// clock.
struct Key {
  uint8_t bytes[16];
  // Byte order over all 16 bytes, which gives std::map the strict ordering it needs; two keys are
  // equivalent just when every byte matches.
  bool operator<(const Key& other) const { return memcmp(bytes, other.bytes, 16) < 0; }
};

// Different numbers give different keys, and the fixed last byte keeps the key for 0 from being
// all zeros.
Key KeyFrom(uint32_t n) {
  Key key = {};
  memcpy(key.bytes, &n, sizeof(n));
  key.bytes[15] = 0x5A;
  return key;
}

// Few distinct hashes, so keys collide, runs wrap past the end, and removal must shift.
uint64_t WeakHash(uint32_t n) { return (n % 7) * 0x10000001ull + 13; }

TEST(RelayKeyTable, MatchesAMapThroughRandomInsertsAndRemovals) {
  KeyTable table;
  ASSERT_TRUE(CreateKeyTable(&table, 24));
  std::map<Key, uint32_t> model;
  std::mt19937 random(12345);
  for (int step = 0; step < 200000; step++) {
    // Forty possible keys for 24 places, so the run also meets a full table. They share seven
    // hashes, five or six keys to each: 1, 8, 15, 22, 29 and 36 all collide.
    uint32_t n = random() % 40;
    Key key = KeyFrom(n);
    KeyTableSlot* slot = FindKey(&table, key.bytes, WeakHash(n));
    ASSERT_EQ(model.count(key) != 0, slot != nullptr) << "step " << step;
    if (slot != nullptr) {
      ASSERT_EQ(model[key], slot->value);
      // Removes about half of the keys it finds, so insertions keep landing among runs that
      // removals have just changed.
      if (random() % 2) {
        RemoveKeySlot(&table, slot);
        model.erase(key);
      }
    } else {
      // The step number serves as the value, so an entry left over from an earlier insertion of
      // the same key would show a different one. A full table must refuse with null and stay
      // unchanged.
      KeyTableSlot* added = InsertKey(&table, key.bytes, WeakHash(n), (uint32_t)step);
      ASSERT_EQ(model.size() < 24, added != nullptr) << "step " << step;
      if (added != nullptr) model[key] = (uint32_t)step;
    }
    ASSERT_EQ(model.size(), table.count);
  }
  DestroyKeyTable(&table);
}

// Both keys use hash 0, so neither an empty-slot mark nor a comparison of hashes alone can stand
// in for the key.
TEST(RelayKeyTable, RefusesDuplicatesAndHashZeroStillWorks) {
  KeyTable table;
  ASSERT_TRUE(CreateKeyTable(&table, 4));
  Key a = KeyFrom(1), b = KeyFrom(2);
  ASSERT_NE(nullptr, InsertKey(&table, a.bytes, 0, 10));
  EXPECT_EQ(nullptr, InsertKey(&table, a.bytes, 0, 11));
  ASSERT_NE(nullptr, InsertKey(&table, b.bytes, 0, 20));
  // Still 10: the refused insertion of 11 must not overwrite the first value.
  EXPECT_EQ(10u, FindKey(&table, a.bytes, 0)->value);
  EXPECT_EQ(20u, FindKey(&table, b.bytes, 0)->value);
  DestroyKeyTable(&table);
}

TEST(RelayRooms, HoldPairAndRefuse) {
  RoomTable rooms;
  ASSERT_TRUE(CreateRoomTable(&rooms, 16));
  Key room = KeyFrom(7), other = KeyFrom(8);
  // A value no connection here uses, so the later 3 must have been written by the pairing.
  uint32_t host = 99;
  EXPECT_EQ(RoomNoHost, JoinRoom(&rooms, room.bytes, 1, RelayRoleViewer, 5, &host));
  EXPECT_EQ(RoomHeld, JoinRoom(&rooms, room.bytes, 1, RelayRoleHost, 3, &host));
  EXPECT_EQ(RoomSecondHost, JoinRoom(&rooms, room.bytes, 1, RelayRoleHost, 4, &host));
  EXPECT_EQ(1u, rooms.waiting);
  EXPECT_EQ(RoomPaired, JoinRoom(&rooms, room.bytes, 1, RelayRoleViewer, 5, &host));
  EXPECT_EQ(3u, host);
  EXPECT_EQ(0u, rooms.waiting);
  EXPECT_EQ(1u, rooms.paired);
  EXPECT_EQ(RoomAlreadyPaired, JoinRoom(&rooms, room.bytes, 1, RelayRoleViewer, 6, &host));
  EXPECT_EQ(RoomSecondHost, JoinRoom(&rooms, room.bytes, 1, RelayRoleHost, 6, &host));
  // Both rooms are joined under hash 1, so the key alone tells them apart.
  EXPECT_EQ(RoomNoHost, JoinRoom(&rooms, other.bytes, 1, RelayRoleViewer, 6, &host)) << "same hash, other room";
  // Only the holder can free the room.
  LeaveRoom(&rooms, room.bytes, 1, 4);
  EXPECT_EQ(1u, rooms.paired);
  LeaveRoom(&rooms, room.bytes, 1, 3);
  EXPECT_EQ(0u, rooms.paired);
  EXPECT_EQ(RoomHeld, JoinRoom(&rooms, room.bytes, 1, RelayRoleHost, 8, &host))
      << "free again once the pair ended";
  LeaveRoom(&rooms, room.bytes, 1, 8);
  EXPECT_EQ(0u, rooms.waiting);
  // Ending the room must also remove its table entry, not just lower the waiting and paired
  // counts.
  EXPECT_EQ(0u, rooms.table.count);
  DestroyRoomTable(&rooms);
}

// Five connections in all and two from one address. Addresses 1 and 8 share a hash, since both
// leave 1 modulo 7, yet must be counted apart.
TEST(RelayLimits, PerAddressAndTotalCaps) {
  ConnLimits limits;
  ASSERT_TRUE(CreateConnLimits(&limits, 5, 2));
  auto admit = [&](uint32_t address) {
    return AdmitConnection(&limits, KeyFrom(address).bytes, WeakHash(address));
  };
  auto release = [&](uint32_t address) {
    ReleaseConnection(&limits, KeyFrom(address).bytes, WeakHash(address));
  };
  EXPECT_EQ(LimitAdmitted, admit(1));
  EXPECT_EQ(LimitAdmitted, admit(1));
  EXPECT_EQ(LimitPerAddress, admit(1));
  EXPECT_EQ(LimitAdmitted, admit(8)) << "same hash, other address";
  release(1);
  EXPECT_EQ(LimitAdmitted, admit(1));
  EXPECT_EQ(LimitAdmitted, admit(3));
  EXPECT_EQ(LimitAdmitted, admit(4));
  // Open now are two from address 1 and one each from 8, 3 and 4. Address 5 has none, so the total
  // cap is what refuses it.
  EXPECT_EQ(LimitTotal, admit(5));
  EXPECT_EQ(5u, limits.open);
  // One release for each admission still open; address 1 comes twice because it holds two.
  for (uint32_t address : {1, 1, 8, 3, 4}) release(address);
  EXPECT_EQ(0u, limits.open);
  EXPECT_EQ(0u, limits.perAddress.count) << "no entry outlives its last connection";
  DestroyConnLimits(&limits);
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
  SetDeadline(&lists, IdleDeadline, 0, 120);  // traffic: to the tail
  // Both entries are past due at 200, but connection 1 with 110 now leads connection 0 with 120.
  // This works because each list is kept in order by appending, so its times must not go
  // backwards.
  EXPECT_EQ(1, ExpiredDeadline(&lists, IdleDeadline, 200));
  // The earliest over all lists: 105 in the hello list comes before the idle head at 110.
  EXPECT_EQ(105u, NextDeadline(&lists));
  // A connection has one deadline at a time, so setting it in another list takes it out of the
  // hello list, which the next check finds empty.
  SetDeadline(&lists, LingerDeadline, 2, 130);  // moves lists
  EXPECT_EQ(-1, ExpiredDeadline(&lists, HelloDeadline, 1000));
  ClearDeadline(&lists, 1);
  ClearDeadline(&lists, 1);  // harmless twice
  EXPECT_EQ(0, ExpiredDeadline(&lists, IdleDeadline, 1000));
  ClearDeadline(&lists, 0);
  EXPECT_EQ(-1, ExpiredDeadline(&lists, IdleDeadline, 1000));
  EXPECT_EQ(130u, NextDeadline(&lists));
}

}  // namespace
