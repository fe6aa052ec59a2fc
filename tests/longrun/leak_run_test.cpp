// Session after session between the same two running programs through one
// relay, each approved, sharing a moving screen for a few seconds and ended
// in turn by the viewer, the host, or the loss of either side's connection.
// After each end both ends are back to their level after the first session
// that showed both picture sizes (handles, GDI and USER objects, threads,
// private bytes), teardown left no
// key, buffer or invitation (nor any copy of the channel keys anywhere in
// memory), and the relay's descriptors are back to their level. LUMAVANE_LONGRUN_SESSIONS sets the count (tests/longrun/run.sh runs 200).
#include "tests/longrun/loop_probes.h"

#include "tests/support/sharing_probe_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr long long PrivateSlackBytes = 4 << 20;
constexpr int RelaySettleMilliseconds = 5000;
// The relay's room table is allocated once at its full size and its pages are
// backed as room ids land on them, so its resident memory creeps up by about
// a page a session until the table (2 MiB at the default 20000 connections)
// is all backed; more than that is a leak.
constexpr long RelaySlackKib = 3072;

struct Level {
  long long handles, tableHandles, gdi, gdiTable, user, windows, threads, privateBytes;
};

Level LevelOf(const Figures& resources) {
  return {Number(resources, "handles"), Number(resources, "table_handles"), Number(resources, "gdi"),
          Number(resources, "gdi_table"), Number(resources, "user"),    Number(resources, "windows"),       Number(resources, "threads"),
          Number(resources, "private")};
}

void PrintLevel(const char* role, const Level& level) {
  std::printf(" %s handles=%lld/%lld gdi=%lld/%lld user=%lld windows=%lld threads=%lld private=%lld", role,
              level.handles, level.tableHandles, level.gdi, level.gdiTable, level.user, level.windows,
              level.threads, level.privateBytes);
}

void ExpectAtLevel(const char* role, const Level& now, const Level& first, int session) {
  EXPECT_LE(now.handles, first.handles) << role << " session " << session;
  EXPECT_LE(now.tableHandles, first.tableHandles) << role << " session " << session;
  EXPECT_LE(now.gdi, first.gdi) << role << " session " << session;
  EXPECT_LE(now.gdiTable, first.gdiTable) << role << " session " << session;
  EXPECT_LE(now.windows, first.windows) << role << " session " << session;
  EXPECT_LE(now.user, first.user) << role << " session " << session;
  EXPECT_LE(now.threads, first.threads) << role << " session " << session;
  EXPECT_LE(now.privateBytes, first.privateBytes + PrivateSlackBytes) << role << " session " << session;
}

void ExpectNothingLeft(const char* role, const Figures& teardown, int session) {
  std::string left = teardown.count("socket") ? "" : "no teardown line";
  for (const auto& [key, expected] : Figures{{"socket", "-1"}, {"keys", "zero"}, {"buffers", "null"},
                                             {"counters", "zero"}, {"invitationKey", "zero"},
                                             {"key_copies", "0"}}) {
    auto found = teardown.find(key);
    if (found == teardown.end() || found->second != expected) left += " " + key;
  }
  EXPECT_EQ(left, "") << role << " session " << session;
}

// 1 once the viewer has printed a "picture WxH" line wider than half of the host's
// 1920-pixel screen, among `seen` or the lines it prints within 20 s.
int AwaitFullSizePicture(ChildProcess* viewer, const std::string& seen) {
  auto wide = [](const std::string& text, size_t at) { return atoi(text.c_str() + at + 8) > 960; };
  for (size_t at = seen.find("picture "); at != std::string::npos; at = seen.find("picture ", at + 1))
    if (wide(seen, at)) return 1;
  std::string line;
  while (!(line = WaitForProbeLine(viewer, "picture ", 20000)).empty())
    if (wide(line, 0)) return 1;
  return 0;
}

// The relay closes a pair's sockets as it notices the end: the count settles.
int SettledDescriptors(const RelayProcess* relay, int level) {
  int count = RelayOpenDescriptors(relay);
  for (int waited = 0; count > level && waited < RelaySettleMilliseconds; waited += 100) {
    usleep(100000);
    count = RelayOpenDescriptors(relay);
  }
  return count;
}

TEST(LeakRunTest, SessionAfterSessionLeavesBothProgramsAndTheRelayAtTheirLevel) {
  int sessions = EnvironmentNumber("LUMAVANE_LONGRUN_SESSIONS", 12);
  int shareMilliseconds = EnvironmentNumber("LUMAVANE_LONGRUN_SHARE_MS", 2500);
  LoopProbes probes;
  Figures hostIdle, viewerIdle;
  std::string error;
  ASSERT_EQ(StartLoopProbes(&probes, &hostIdle, &viewerIdle, &error), 1) << error;
  int relayIdle = RelayOpenDescriptors(&probes.relay);
  std::printf("before host:");
  PrintLevel("host", LevelOf(hostIdle));
  PrintLevel("viewer", LevelOf(viewerIdle));
  std::printf(" relay fds=%d rss_kib=%ld\n", relayIdle, RelayResidentKib(&probes.relay));
  Level hostFirst = {}, viewerFirst = {};
  bool halfSizeShown = false, levelTaken = false;
  int relayFirst = 0;
  long relayRssFirst = 0;
  for (int session = 1; session <= sessions; session++) {
    int ending = (session - 1) % LoopEndings;
    ASSERT_EQ(OpenLoopSession(&probes, &error), 1) << "session " << session << ": " << error;
    WriteChildLine(&probes.host, "move " + std::to_string(shareMilliseconds));
    std::string viewerLines;
    ASSERT_EQ(WaitForProbeLine(&probes.viewer, "frame 1", 30000, &viewerLines), "frame 1") << "session " << session;
    ASSERT_EQ(WaitForProbeLine(&probes.host, "still", shareMilliseconds + 30000), "still") << "session " << session;
    // The level is taken after the first session, so that session must have shown a
    // full-size picture: a moving screen may travel at half size until it is still.
    if (session == 1) ASSERT_TRUE(AwaitFullSizePicture(&probes.viewer, viewerLines)) << "session 1";
    LoopEnd host, viewer;
    ASSERT_EQ(EndLoopSession(&probes, ending, &host, &viewer, &error), 1) << "session " << session << ": " << error;
    EXPECT_EQ(host.sentence, ending == HostStops ? "Session closed" : "Sharing stopped")
        << "session " << session << ", " << LoopEndingName(ending);
    EXPECT_EQ(viewer.sentence, ending == ViewerStops ? "Session closed" : "Session ended")
        << "session " << session << ", " << LoopEndingName(ending);
    EXPECT_GT(Number(host.figures, "frames"), 0) << "session " << session;
    ExpectNothingLeft("host", host.teardown, session);
    ExpectNothingLeft("viewer", viewer.teardown, session);
    Level hostNow = LevelOf(host.resources);
    Level viewerNow = LevelOf(viewer.resources);
    int relayNow = SettledDescriptors(&probes.relay, session == 1 ? relayIdle : relayFirst);
    long relayRss = RelayResidentKib(&probes.relay);
    // The programs' level is the one reached once both picture sizes have been shown:
    // the first half-size pictures grow the viewer's heap once (about 13 MB under Wine),
    // and a busy host may send a whole first session at full size. Half the sessions
    // are the most this warming may take.
    halfSizeShown = halfSizeShown || Number(host.figures, "half") > 0;
    if (!levelTaken) {
      hostFirst = hostNow;
      viewerFirst = viewerNow;
      levelTaken = halfSizeShown || session >= sessions / 2;
    } else {
      ExpectAtLevel("host", hostNow, hostFirst, session);
      ExpectAtLevel("viewer", viewerNow, viewerFirst, session);
    }
    if (session == 1) {
      relayFirst = relayNow;
      relayRssFirst = relayRss;
      EXPECT_EQ(relayFirst, relayIdle);
    } else {
      EXPECT_EQ(relayNow, relayFirst) << "session " << session;
    }
    std::printf("session %d (%s) frames=%lld/%lld:", session, LoopEndingName(ending),
                Number(host.figures, "frames"), Number(viewer.figures, "frames"));
    PrintLevel("host", hostNow);
    PrintLevel("viewer", viewerNow);
    std::printf(" relay fds=%d rss_kib=%ld key copies host=%lld (of %lld MB) viewer=%lld (of %lld MB)\n", relayNow,
                relayRss, Number(host.teardown, "key_copies"), Number(host.teardown, "scanned") >> 20,
                Number(viewer.teardown, "key_copies"), Number(viewer.teardown, "scanned") >> 20);
    std::fflush(stdout);
    if (::testing::Test::HasFatalFailure()) break;
  }
  long relayRssLast = RelayResidentKib(&probes.relay);
  std::printf("relay rss_kib after the first session %ld, at the end %ld\n", relayRssFirst, relayRssLast);
  EXPECT_LE(relayRssLast, relayRssFirst + RelaySlackKib);
  StopLoopProbes(&probes);
}

}  // namespace
