// Rooms and connection caps over the key table, with colliding hashes.
#include <gtest/gtest.h>

#include "relay/state/limits.h"
#include "relay/state/rooms.h"
#include "relay/wire/hello.h"
#include "tests/relay/test_keys.h"

namespace {

// Walks rooms and connection caps through every outcome their callers act on, using keys that
// share hashes so that lookups must go by the whole key. A room goes from held to paired to free,
// and a connection that does not hold it cannot end it. The caps test fills one address, then the
// whole relay, and releases everything again. Both finish by checking that counters and table
// entries are back to zero.
TEST(RelayRooms, HoldPairAndRefuse) {
  RoomTable rooms;
  ASSERT_TRUE(CreateRoomTable(&rooms, 16));
  Key room = KeyFrom(7), other = KeyFrom(8);
  // The 99 belongs to no connection, so reading 3 after the pairing shows that the call filled it
  // in.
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
  EXPECT_EQ(RoomNoHost, JoinRoom(&rooms, other.bytes, 1, RelayRoleViewer, 6, &host)) << "same hash, other room";
  // Only the holder can free the room.
  LeaveRoom(&rooms, room.bytes, 1, 4);
  EXPECT_EQ(1u, rooms.paired);
  LeaveRoom(&rooms, room.bytes, 1, 3);
  EXPECT_EQ(0u, rooms.paired);
  EXPECT_EQ(RoomHeld, JoinRoom(&rooms, room.bytes, 1, RelayRoleHost, 8, &host))
      << "free again once the pair ended";
  // Covers the other way out: a host leaving while it still waits lowers the waiting count, not
  // the paired one.
  LeaveRoom(&rooms, room.bytes, 1, 8);
  EXPECT_EQ(0u, rooms.waiting);
  EXPECT_EQ(0u, rooms.table.count);
  DestroyRoomTable(&rooms);
}

// The limits are five in all and two for each address, and a refused attempt takes up no place.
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
  // Address 5 has nothing open, so it is the total of 2 + 1 + 1 + 1 that refuses it.
  EXPECT_EQ(LimitTotal, admit(5));
  EXPECT_EQ(5u, limits.open);
  // Address 1 appears twice because it was let in again after its release.
  for (uint32_t address : {1, 1, 8, 3, 4}) release(address);
  EXPECT_EQ(0u, limits.open);
  EXPECT_EQ(0u, limits.perAddress.count) << "no entry outlives its last connection";
  DestroyConnLimits(&limits);
}

}  // namespace
