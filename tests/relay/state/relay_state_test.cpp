// Connection state transitions without sockets: the path of a pair from admission to
// the last close, refusals, expiry order and the counters they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "relay/state/conn_admission.h"
#include "relay/state/conn_end.h"
#include "relay/state/pair_handoff.h"
#include "relay/state/pairing.h"
#include "relay/state/relay_state.h"

namespace {

// Drives the relay's connection state with plain calls and made-up times, so whole lifecycles run
// without sockets or waiting. The helpers admit a connection and feed it a complete hello; the
// tests then pair, expire and release connections and compare slots, peers, room counts and end
// counters. Releasing one end of a pair hands back the index of the other, which goes on flushing
// until it is released in turn. SetUp builds a fresh state for each fixture test, and the last
// test builds a forwarding state itself.
class RelayStateTest : public ::testing::Test {
 protected:
  RelayState state;
  uint8_t address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};

  // Room for 8 connections, 4 from one address. The timeouts in milliseconds are 1000 for the
  // hello, 5000 for a waiting room, 3000 for an idle pair and 500 for lingering, as the expiry
  // checks below bear out.
  void SetUp() override { ASSERT_TRUE(CreateRelayState(&state, 8, 4, RelayTimeouts{1000, 5000, 3000, 500})); }
  void TearDown() override { DestroyRelayState(&state); }

  // Gives the slot index, or -1 on refusal. The reason is dropped, so tests that need it call
  // AdmitRelayConn directly.
  int32_t Admit(uint64_t now = 0) {
    uint8_t reason = 0;
    return AdmitRelayConn(&state, address, 4000, now, &reason);
  }
  PairingStep Hello(int32_t conn, uint8_t role, uint8_t room, uint64_t now = 0, uint8_t* reason = nullptr) {
    uint8_t bytes[RelayHelloLength] = {'L', 'V', 'S', '1', role};
    // The room identifier is 16 copies of one byte, right after the four magic bytes and the role,
    // so equal numbers mean the same room.
    memset(bytes + 5, room, 16);
    size_t used = 0;
    uint8_t ignored = 0;
    return FeedRelayHello(&state, conn, bytes, sizeof(bytes), &used, now,
                          reason != nullptr ? reason : &ignored);
  }
};

TEST_F(RelayStateTest, PairLifecycle) {
  int32_t host = Admit(), viewer = Admit();
  EXPECT_EQ(StepHeld, Hello(host, RelayRoleHost, 1));
  EXPECT_EQ(ConnWaiting, state.conns[host].state);
  EXPECT_EQ(StepPaired, Hello(viewer, RelayRoleViewer, 1, 10));
  EXPECT_EQ(host, state.conns[viewer].peer);
  EXPECT_EQ(viewer, state.conns[host].peer);
  EXPECT_EQ(state.conns[host].roomTag, state.conns[viewer].roomTag);
  EXPECT_EQ(1u, state.rooms.paired);
  EXPECT_EQ(1u, state.counters.pairsTotal);

  // Set by hand, as nothing is sent here; the release must carry it over to the surviving end,
  // whose slot outlives this one.
  state.conns[viewer].bytesOut = 77;
  // The first release ends the pair: it counts the reason, frees the room and returns the host,
  // which must still be released itself.
  int32_t left = ReleaseRelayConn(&state, viewer, CloseViewerClosed, 20);
  EXPECT_EQ(host, left);
  EXPECT_EQ(ConnFlushing, state.conns[host].state);
  EXPECT_EQ(-1, state.conns[host].peer);
  EXPECT_EQ(77u, state.conns[host].peerBytesOut);
  EXPECT_EQ(CloseViewerClosed, state.conns[host].endReason);
  EXPECT_EQ(0u, state.rooms.paired);
  EXPECT_EQ(1u, state.counters.ends[CloseViewerClosed]);

  // The end left behind lingers; when that expires, it closes under the pair's reason
  // without counting the pair a second time.
  uint8_t reason = 0;
  // Lingering began at 20 and lasts 500, so 519 is too early and 520 is due.
  EXPECT_EQ(-1, ExpiredRelayConn(&state, 519, &reason));
  EXPECT_EQ(host, ExpiredRelayConn(&state, 520, &reason));
  EXPECT_EQ(CloseViewerClosed, reason);
  EXPECT_EQ(-1, ReleaseRelayConn(&state, host, reason, 520));
  EXPECT_EQ(1u, state.counters.ends[CloseViewerClosed]);
  EXPECT_EQ(0u, state.limits.open);
  EXPECT_EQ(8u, state.freeCount);
  EXPECT_EQ(StepHeld, Hello(Admit(), RelayRoleHost, 1)) << "the room is free again";
}

TEST_F(RelayStateTest, SecondHostIsRefusedWithoutFreeingTheFirstHostsRoom) {
  int32_t first = Admit(), second = Admit();
  uint8_t reason = 0;
  EXPECT_EQ(StepHeld, Hello(first, RelayRoleHost, 2));
  EXPECT_EQ(StepRejected, Hello(second, RelayRoleHost, 2, 0, &reason));
  EXPECT_EQ(RejectSecondHost, reason);
  // The refused connection never held the room, so its release must leave the first host waiting;
  // the viewer admitted next still pairs.
  ReleaseRelayConn(&state, second, reason, 0);
  EXPECT_EQ(1u, state.rooms.waiting);
  EXPECT_EQ(StepPaired, Hello(Admit(), RelayRoleViewer, 2));
  EXPECT_EQ(1u, state.counters.ends[RejectSecondHost]);
}

TEST_F(RelayStateTest, AdmissionCapsCountRejections) {
  std::vector<int32_t> admitted;
  for (int i = 0; i < 4; i++) admitted.push_back(Admit());
  uint8_t reason = 0;
  EXPECT_EQ(-1, AdmitRelayConn(&state, address, 1, 0, &reason));
  EXPECT_EQ(RejectMaxPerAddress, reason);
  // Four more from a second address bring the total to 8, so the third address is refused by the
  // overall cap although it has no connection open.
  address[15] = 2;
  for (int i = 0; i < 4; i++) EXPECT_GE(Admit(), 0);
  address[15] = 3;
  EXPECT_EQ(-1, AdmitRelayConn(&state, address, 1, 0, &reason));
  EXPECT_EQ(RejectMaxConnections, reason);
  EXPECT_EQ(1u, state.counters.ends[RejectMaxPerAddress]);
  EXPECT_EQ(1u, state.counters.ends[RejectMaxConnections]);
}

// A second refusal of the same user end soon after the first is a balancer's retry of
// one user's connection: counted once. Anything else is a new attempt.
TEST_F(RelayStateTest, ARefusalRepeatedByTheSameEndIsCountedOnce) {
  struct Case {
    const char* name;
    uint8_t lastByte;  // of the second attempt's address
    uint16_t port;
    uint64_t atMs;
    uint64_t counted;  // refusals after both attempts
  };
  // The first refusal is at time 0 from port 4001. A repeat from the same address and port counts
  // as the same attempt up to 4999 and as a new one from 5000 on; a different port or address
  // makes it new even at 10.
  const Case cases[] = {
      {"SameEndSoonAfter", 1, 4001, 4999, 1},
      {"SameEndLater", 1, 4001, 5000, 2},
      {"AnotherPort", 1, 4002, 10, 2},
      {"AnotherAddress", 9, 4001, 10, 2},
  };
  for (const Case& c : cases) {
    // Each case needs clean counters and no remembered refusal. The cap of 1 makes a single
    // admission enough to fill an address, and TearDown destroys the last state.
    DestroyRelayState(&state);
    ASSERT_TRUE(CreateRelayState(&state, 8, 1, RelayTimeouts{1000, 5000, 3000, 500}));
    uint8_t other[16];
    memcpy(other, address, 16);
    other[15] = c.lastByte;
    uint8_t reason = 0;
    ASSERT_GE(AdmitRelayConn(&state, address, 4000, 0, &reason), 0);
    // A different address must hold a connection of its own, or the second attempt would be
    // admitted instead of refused.
    if (memcmp(other, address, 16) != 0) ASSERT_GE(AdmitRelayConn(&state, other, 3999, 0, &reason), 0);
    EXPECT_EQ(-1, AdmitRelayConn(&state, address, 4001, 0, &reason)) << c.name;
    EXPECT_EQ(0, state.refusalRepeated) << c.name;
    EXPECT_EQ(-1, AdmitRelayConn(&state, other, c.port, c.atMs, &reason)) << c.name;
    EXPECT_EQ(RejectMaxPerAddress, reason) << c.name;
    EXPECT_EQ(c.counted == 1, state.refusalRepeated != 0) << c.name;
    EXPECT_EQ(c.counted, state.counters.ends[RejectMaxPerAddress]) << c.name;
  }
}

TEST_F(RelayStateTest, DeadlinesExpireInOrderWithTheirReasons) {
  int32_t silent = Admit(0);
  int32_t host = Admit(0);
  Hello(host, RelayRoleHost, 3, 100);
  int32_t pairHost = Admit(0), pairViewer = Admit(0);
  Hello(pairHost, RelayRoleHost, 4, 200);
  Hello(pairViewer, RelayRoleViewer, 4, 200);
  // Pairing at 200 would have made the pair idle at 3200; traffic at 2000 moves that to 5000. It
  // is noted on the viewer, yet the deadline is reported for the host.
  NoteRelayTraffic(&state, pairViewer, 2000);  // either end's traffic restarts the pair's idle time
  uint8_t reason = 0;
  struct Expected {
    uint64_t now;
    int32_t conn;
    uint8_t reason;
  };
  // The silent connection is due at 1000 and the waiting host at 100 + 5000 = 5100. By then the
  // pair, due at 5000, has expired as well, but the room is reported first: the order between
  // kinds of deadline is fixed and does not follow their times. The next query can therefore use
  // 5000.
  const Expected expected[] = {
      {1000, silent, RejectHelloTimeout}, {5100, host, CloseRoomExpired}, {5000, pairHost, CloseIdle}};
  EXPECT_EQ(-1, ExpiredRelayConn(&state, 999, &reason));
  for (const Expected& e : expected) {
    EXPECT_EQ(e.conn, ExpiredRelayConn(&state, e.now, &reason)) << e.now;
    EXPECT_EQ(e.reason, reason);
    // An expired connection is reported, not released, so each one has to be released before the
    // next can come up.
    ReleaseRelayConn(&state, e.conn, reason, e.now);
  }
  EXPECT_EQ(ConnFlushing, state.conns[pairViewer].state);
}

TEST_F(RelayStateTest, SlotReuseChangesTheGeneration) {
  int32_t conn = Admit();
  uint32_t generation = state.conns[conn].generation;
  ReleaseRelayConn(&state, conn, RejectHelloIncomplete, 0);
  // The slot just freed is handed out next, so an index alone cannot tell the old connection from
  // the new one; the generation can.
  EXPECT_EQ(conn, Admit());
  EXPECT_NE(generation, state.conns[conn].generation);
  EXPECT_EQ(1u, state.counters.ends[RejectHelloIncomplete]);
}

// A forwarding thread's state takes pairs already paired: it has slots and deadlines but
// no rooms or caps, and a pair ends there as it would on the policy thread.
TEST(ForwardingStateTest, AdoptedPairForwardsIdlesAndEndsLikeAPairedOne) {
  RelayState state;
  ASSERT_TRUE(CreateForwardingState(&state, 4, RelayTimeouts{1000, 5000, 3000, 500}));
  PairedEnd host = {};
  host.hello = RelayHello{{'L', 'V', 'S', '1', RelayRoleHost}, RelayHelloLength};
  host.roomTag = 0xABCD;
  host.openedMs = 3;
  // Copies the host's tag and times, so just the role byte differs between the two ends.
  PairedEnd viewer = host;
  viewer.hello.bytes[4] = RelayRoleViewer;
  int32_t h = -1, v = -1;
  // The pair was made at 7 and is adopted at 10; the earlier time must be kept.
  ASSERT_TRUE(AdoptRelayPair(&state, &host, &viewer, 7, 10, &h, &v));
  EXPECT_EQ(ConnPaired, state.conns[h].state);
  EXPECT_EQ(v, state.conns[h].peer);
  EXPECT_EQ(h, state.conns[v].peer);
  EXPECT_EQ(0xABCDu, state.conns[v].roomTag) << "the close line names the room";
  EXPECT_EQ(7u, state.conns[v].pairedMs);
  EXPECT_EQ(3u, state.conns[v].openedMs);
  EXPECT_EQ(2u, state.limits.open);

  uint8_t reason = 0;
  // Traffic on one end holds off the pair's shared idle deadline: 2000 + 3000 = 5000, which is
  // then reported for the host.
  NoteRelayTraffic(&state, v, 2000);
  EXPECT_EQ(-1, ExpiredRelayConn(&state, 4999, &reason)) << "traffic restarts the idle deadline";
  EXPECT_EQ(h, ExpiredRelayConn(&state, 5000, &reason));
  EXPECT_EQ(CloseIdle, reason);

  state.conns[h].bytesOut = 5;
  // As on the policy thread, the first release returns the other end and passes on the byte count,
  // and the second finds no peer and returns -1.
  EXPECT_EQ(v, ReleaseRelayConn(&state, h, CloseHostClosed, 5000));
  EXPECT_EQ(ConnFlushing, state.conns[v].state);
  EXPECT_EQ(5u, state.conns[v].peerBytesOut);
  EXPECT_EQ(-1, ReleaseRelayConn(&state, v, CloseHostClosed, 5000));
  EXPECT_EQ(0u, state.limits.open);
  EXPECT_EQ(4u, state.freeCount);

  // Two pairs fill all four slots, which also shows that the first pair's slots came back. A third
  // pair must be refused as a whole.
  int32_t again[4];
  ASSERT_TRUE(AdoptRelayPair(&state, &host, &viewer, 0, 0, &again[0], &again[1]));
  ASSERT_TRUE(AdoptRelayPair(&state, &host, &viewer, 0, 0, &again[2], &again[3]));
  EXPECT_FALSE(AdoptRelayPair(&state, &host, &viewer, 0, 0, &h, &v)) << "no slots left";
  DestroyRelayState(&state);
}

}  // namespace
