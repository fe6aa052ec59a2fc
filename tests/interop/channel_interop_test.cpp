// Interoperability of the sealed channel and the key derivation with OpenSSL:
// the Windows peer (the project's code under Wine) opens frames that OpenSSL
// sealed and seals frames that OpenSSL opens; its derived room and keys equal
// OpenSSL's HMAC-SHA256. The OpenSSL side is the test protocol peer of tests/support.
#include "tests/support/protocol_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Checks the project's channel code, run as a separate program under Wine, against OpenSSL. In
// echo mode the test listens on loopback, hands the peer two fresh keys in the clear, then
// exchanges sealed frames; counters start at 0 in each direction and advance with every frame. Bad
// frames follow one good exchange, so a refusal cannot be blamed on the setup. In derive mode the
// peer prints its room and keys to a pipe, and the test compares them with its own HMAC results.
extern char** environ;

namespace {

const char PeerProgram[] = LUMAVANE_CHANNEL_PEER;
// In hexadecimal this is 2C1201. The OversizedHeader row below encodes 2C1202, one byte more, so a
// changed limit must change that row too.
constexpr uint32_t LargestMessage = 2888193;
constexpr int PeerWaitMilliseconds = 120000;  // a first start of a fresh Wine prefix is slow

bool SendAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A send may take only part of the buffer, hence the loop. MSG_NOSIGNAL makes a closed peer
    // return an error here; otherwise SIGPIPE would end the whole test program.
    ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += (size_t)sent;
  }
  return true;
}

// Exactly count bytes, or fewer when the peer closed or went quiet.
Bytes ReceiveUpTo(int fd, size_t count) {
  Bytes bytes(count);
  size_t done = 0;
  while (done < count) {
    pollfd wait = {fd, POLLIN, 0};
    // The limit applies to each wait for more data, not to the whole read, so a large message may
    // take longer in total.
    if (poll(&wait, 1, PeerWaitMilliseconds) <= 0) break;
    ssize_t got = recv(fd, bytes.data() + done, count - done, 0);
    if (got <= 0) break;
    done += (size_t)got;
  }
  bytes.resize(done);
  return bytes;
}

pid_t SpawnPeer(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions) {
  std::vector<std::string> all = {"wine", PeerProgram};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in the vector, so it must not change or go away before the
  // spawn call returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number directly, so anything but 0 is a failure and the pid is
  // not usable.
  if (posix_spawnp(&pid, "wine", actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A process ended by a signal gives -1, which TearDown expects after its own SIGKILL.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PeerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(PeerProgram, R_OK), 0) << PeerProgram << " is missing: build the windows preset first";
  }
};

// One run of "channel_peer echo": a listening socket, the peer process and its connection.
class EchoPeerTest : public PeerProgramTest {
 protected:
  int listener = -1;
  int connection = -1;
  pid_t peer = -1;
  Bytes toPeerKey = RandomBytes(32);
  Bytes fromPeerKey = RandomBytes(32);

  void SetUp() override {
    PeerProgramTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so the base class's failure has to
    // be checked before going on.
    if (HasFatalFailure()) return;
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(listener, (sockaddr*)&address, sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The port was left at 0 in the bind, so the system chose a free one. It is read back here to
    // be passed to the peer.
    ASSERT_EQ(getsockname(listener, (sockaddr*)&address, &size), 0);
    peer = SpawnPeer({"echo", std::to_string(ntohs(address.sin_port))}, nullptr);
    ASSERT_GT(peer, 0);
    pollfd wait = {listener, POLLIN, 0};
    // Waiting with a limit first keeps accept from blocking for good when the peer fails to start.
    ASSERT_EQ(poll(&wait, 1, PeerWaitMilliseconds), 1) << "the peer never connected";
    connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    int one = 1;
    // Sends small frames at once instead of holding them until earlier data is acknowledged.
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The peer's first 64 bytes are the raw keys: first the one for frames toward it, then the one
    // for frames it sends. Frames may follow only after them.
    Bytes keys = toPeerKey;
    keys.insert(keys.end(), fromPeerKey.begin(), fromPeerKey.end());
    ASSERT_TRUE(SendAll(connection, keys));
  }

  void TearDown() override {
    // Closing comes before the wait, because WaitForExit has no time limit and the peer needs the
    // end of the stream to finish on.
    if (connection >= 0) close(connection);
    if (listener >= 0) close(listener);
    if (peer > 0) {
      if (connection < 0) kill(peer, SIGKILL);  // it never connected: do not wait for it
      EXPECT_EQ(WaitForExit(peer), connection < 0 ? -1 : 0);
    }
  }

  // Reads one frame of the expected length from the peer and opens it with OpenSSL.
  bool ReceiveEcho(uint64_t counter, const Bytes& expected) {
    Bytes header = ReceiveUpTo(connection, 4);
    uint32_t length = expected.size();
    // The length travels in the low three bytes, least significant first, and the fourth is zero:
    // 1000 becomes E8 03 00 00. It counts the message only, without the 16-byte tag.
    Bytes want = {(unsigned char)length, (unsigned char)(length >> 8), (unsigned char)(length >> 16), 0};
    if (header != want) return false;
    Bytes body = ReceiveUpTo(connection, length + 16);
    Bytes message;
    return body.size() == length + 16 && OpenFrameBody(fromPeerKey, counter, body, &message) &&
           message == expected;
  }

  // The peer refused what it got: it closes the connection without sending a byte.
  bool PeerClosesSilently() { return ReceiveUpTo(connection, 1).empty(); }
};

TEST_F(EchoPeerTest, OpenSslFramesAreOpenedAndAnsweredFramesOpenWithOpenSsl) {
  // Covers sizes around 16 bytes and the largest message. The final 5 shows that the channel still
  // works after the largest one.
  const uint32_t lengths[] = {1, 2, 16, 17, 1000, 65536, LargestMessage, 5};
  uint64_t counter = 0;
  for (uint32_t length : lengths) {
    Bytes message = RandomBytes(length);
    ASSERT_TRUE(SendAll(connection, SealFrame(toPeerKey, counter, message)));
    EXPECT_TRUE(ReceiveEcho(counter, message)) << "length " << length;
    counter++;
  }
  // Closes only the sending direction, so the peer sees the end of input while the test can still
  // notice any stray byte from it.
  shutdown(connection, SHUT_WR);
  EXPECT_TRUE(PeerClosesSilently());
}

struct BadFrame {
  const char* name;
  // Turns the second frame (counter 1, 24-byte message) into what the peer must refuse.
  Bytes (*make)(const Bytes& key, const Bytes& message);
};

void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.name; }

const BadFrame BadFrames[] = {
    {"FlippedCiphertextBit",
     [](const Bytes& key, const Bytes& message) {
       Bytes frame = SealFrame(key, 1, message);
       // Skips the 4-byte header and changes the fourth ciphertext byte, so the length stays valid
       // and only opening the frame can fail.
       frame[4 + 3] ^= 0x10;
       return frame;
     }},
    {"FlippedTagBit",
     [](const Bytes& key, const Bytes& message) {
       Bytes frame = SealFrame(key, 1, message);
       frame.back() ^= 0x01;
       return frame;
     }},
    {"ReplayedCounter", [](const Bytes& key, const Bytes& message) { return SealFrame(key, 0, message); }},
    {"SkippedCounter", [](const Bytes& key, const Bytes& message) { return SealFrame(key, 2, message); }},
    {"OtherKey", [](const Bytes&, const Bytes& message) { return SealFrame(RandomBytes(32), 1, message); }},
    {"ZeroLengthHeader", [](const Bytes&, const Bytes&) { return Bytes{0, 0, 0, 0, 1, 2, 3}; }},
    {"OversizedHeader", [](const Bytes&, const Bytes&) { return Bytes{0x02, 0x12, 0x2C, 0, 1, 2, 3}; }},
};

class BadFramePeerTest : public EchoPeerTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BadFramePeerTest, PeerRefusesTheFrameAndAnswersNothing) {
  Bytes first = RandomBytes(24);
  ASSERT_TRUE(SendAll(connection, SealFrame(toPeerKey, 0, first)));
  ASSERT_TRUE(ReceiveEcho(0, first));
  // The result is ignored on purpose: the peer may close as soon as it has seen a bad header,
  // while the rest is still being sent.
  SendAll(connection, GetParam().make(toPeerKey, RandomBytes(24)));
  EXPECT_TRUE(PeerClosesSilently());
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFramePeerTest, ::testing::ValuesIn(BadFrames),
                         [](const ::testing::TestParamInfo<BadFrame>& info) {
                           return std::string(info.param.name);
                         });

// Runs "channel_peer derive" and returns its three output lines.
std::vector<std::string> RunDerive(int role, const std::string& invitation, const Bytes& hostNonce,
                                   const Bytes& viewerNonce) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes into the pipe; the read end is closed in the child, as only
  // the test reads from it.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid =
      SpawnPeer({"derive", std::to_string(role), invitation, HexOf(hostNonce), HexOf(viewerNonce)}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The test's own copy of the write end must be closed, or the read loop below would never see
  // the end of the output.
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)got);
  close(out[0]);
  EXPECT_EQ(pid > 0 ? WaitForExit(pid) : -1, 0);
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text ended by a newline counts as a line. A carriage return before it, as Windows
  // programs write, is dropped so that the hex strings compare equal.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class DerivePeerTest : public PeerProgramTest {};

TEST_F(DerivePeerTest, RoomAndKeysEqualOpenSslHmacForBothRoles) {
  const char alphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  Bytes random = RandomBytes(26);
  std::string invitation;
  // The alphabet has 32 characters, so the low five bits index it without bias: byte 37 gives
  // index 5, the character 7.
  for (unsigned char b : random) invitation += alphabet[b & 31];
  Bytes hostNonce = RandomBytes(16);
  Bytes viewerNonce = RandomBytes(16);
  Bytes block = hostNonce;
  // The block is a direction letter, the host's nonce and the viewer's nonce, 1 + 16 + 16 = 33
  // bytes. The nonce order is the same for both roles; only the letter separates the two keys.
  block.insert(block.begin(), 'H');
  block.insert(block.end(), viewerNonce.begin(), viewerNonce.end());
  std::string hostToViewer = HexOf(HmacSha256Of(invitation, block));
  block[0] = 'V';
  std::string viewerToHost = HexOf(HmacSha256Of(invitation, block));
  Bytes room = HmacSha256Of(invitation, Bytes{'L', 'V', 'S', '1', ' ', 'r', 'o', 'o', 'm'});
  // The room is the first 16 bytes of the 32-byte HMAC.
  room.resize(16);

  std::vector<std::string> host = RunDerive(1, invitation, hostNonce, viewerNonce);
  ASSERT_EQ(host.size(), 3u);
  EXPECT_EQ(host[0], HexOf(room));
  EXPECT_EQ(host[1], hostToViewer);
  EXPECT_EQ(host[2], viewerToHost);

  // The keys come in swapped order here: each role prints the key it sends with first, so the
  // host's second line equals the viewer's third.
  std::vector<std::string> viewer = RunDerive(0, invitation, hostNonce, viewerNonce);
  ASSERT_EQ(viewer.size(), 3u);
  EXPECT_EQ(viewer[0], HexOf(room));
  EXPECT_EQ(viewer[1], viewerToHost);
  EXPECT_EQ(viewer[2], hostToViewer);
}

}  // namespace
