// The test's own implementation of the session protocol, on OpenSSL.
#include "tests/support/protocol_peer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>

// Plays one end of a session, with its whole state in a RelayPeer. OpenRelayPeer connects and
// sends the hello, ExchangePeerNonces then fills both nonces and derives the two keys, and only
// after that can sealed messages pass. Each direction has its own key and counter, and each frame
// uses up one counter value, so both ends must handle frames in the same order. The functions for
// identifiers, keys and frames take all they need as arguments and work without a connection.
constexpr size_t NonceSize = 16;

Bytes HmacSha256Of(const std::string& key, const Bytes& message) {
  Bytes mac(32);
  unsigned int size = 32;
  HMAC(EVP_sha256(), key.data(), (int)key.size(), message.data(), message.size(), mac.data(), &size);
  return mac;
}

// Keeps the first 16 of the 32 MAC bytes. Both ends get the same identifier from the same
// invitation, and the hello carries it in place of the invitation itself.
Bytes RoomIdFor(const std::string& invitation) {
  const std::string label = "LVS1 room";
  Bytes mac = HmacSha256Of(invitation, Bytes(label.begin(), label.end()));
  return Bytes(mac.begin(), mac.begin() + 16);
}

Bytes RelayHelloFor(const std::string& invitation, int isHost) {
  Bytes hello = {'L', 'V', 'S', '1', (unsigned char)(isHost ? 0 : 1)};
  Bytes room = RoomIdFor(invitation);
  hello.insert(hello.end(), room.begin(), room.end());
  return hello;
}

// Host nonce comes first whichever end computes the key, so both ends arrive at the same result.
// The label byte is the only difference between the keys of the two directions.
Bytes SessionKeyFor(const std::string& invitation, unsigned char label, const Bytes& hostNonce,
                    const Bytes& viewerNonce) {
  Bytes block = {label};
  block.insert(block.end(), hostNonce.begin(), hostNonce.end());
  block.insert(block.end(), viewerNonce.begin(), viewerNonce.end());
  return HmacSha256Of(invitation, block);
}

Bytes RandomBytes(size_t count) {
  Bytes bytes(count);
  RAND_bytes(bytes.data(), (int)count);
  return bytes;
}

std::string RandomInvitation() {
  const char alphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  Bytes random = RandomBytes(26);
  std::string invitation;
  // The alphabet has 32 symbols, so the low five bits pick one without bias: each symbol stands
  // for 8 of the 256 byte values. Byte 0xE5 gives index 5, the symbol '7'.
  for (unsigned char byte : random) invitation += alphabet[byte & 0x1F];
  return invitation;
}

std::string HexOf(const Bytes& bytes) {
  std::string text;
  char digits[3];
  for (unsigned char byte : bytes) {
    snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
  }
  return text;
}

static Bytes CounterNonce(uint64_t counter) {
  Bytes nonce(12, 0);
  // Fills the last eight bytes from the end backwards: counter 258 (0x0102) puts 2 into nonce[11]
  // and 1 into nonce[10].
  for (int i = 0; i < 8; i++) nonce[11 - i] = (unsigned char)(counter >> (8 * i));
  return nonce;
}

// Seals (encrypt 1) or opens (encrypt 0) body in place; the tag is written to or checked against tag.
static int RunGcm(int encrypt, const Bytes& key, uint64_t counter, unsigned char* body, int length,
                  unsigned char* tag) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes nonce = CounterNonce(counter);
  int produced = 0;
  int ok = EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt) == 1 &&
           EVP_CipherUpdate(context, body, &produced, body, length) == 1 && produced == length;
  // When opening, the tag must be set before the final call, which does the check; when sealing,
  // it can be read only afterwards. A failed opening has already overwritten body, so callers must
  // not use it after a 0.
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  ok = ok && EVP_CipherFinal_ex(context, body + length, &produced) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(context);
  return ok;
}

Bytes SealFrame(const Bytes& key, uint64_t counter, const Bytes& message) {
  uint32_t length = (uint32_t)message.size();
  Bytes frame = {(unsigned char)length, (unsigned char)(length >> 8), (unsigned char)(length >> 16),
                 (unsigned char)(length >> 24)};
  frame.insert(frame.end(), message.begin(), message.end());
  // Makes room for the tag, so the body can be encrypted in place between header and tag. A 5-byte
  // message gives a frame of 4 + 5 + 16 = 25 bytes.
  frame.resize(frame.size() + 16);
  RunGcm(1, key, counter, frame.data() + 4, (int)length, frame.data() + 4 + length);
  return frame;
}

int OpenFrameBody(const Bytes& key, uint64_t counter, const Bytes& body, Bytes* message) {
  if (body.size() < 16) return 0;
  message->assign(body.begin(), body.end() - 16);
  Bytes tag(body.end() - 16, body.end());
  return RunGcm(0, key, counter, message->data(), (int)message->size(), tag.data());
}

int OpenRelayPeer(RelayPeer* peer, uint16_t port, int isHost, const std::string& invitation) {
  peer->isHost = isHost;
  peer->invitation = invitation;
  peer->socket = ConnectLoopback(port);
  return peer->socket >= 0 && SendBytes(peer->socket, RelayHelloFor(invitation, isHost));
}

int ExpectRelayReply(RelayPeer* peer, unsigned char expected, int milliseconds) {
  Bytes reply;
  return ReceiveBytes(peer->socket, 1, milliseconds, &reply) && reply[0] == expected;
}

// The pieces must add up to the whole: for 16 bytes, {1, 15} succeeds, while {1, 14} sends 15
// bytes and then returns 0.
static int SendInPieces(int socket, const Bytes& bytes, const std::vector<size_t>& pieces) {
  size_t at = 0;
  for (size_t piece : pieces) {
    if (at + piece > bytes.size()) return 0;
    if (!SendBytes(socket, Bytes(bytes.begin() + at, bytes.begin() + at + piece))) return 0;
    at += piece;
    // Separate segments, so the other end has to gather the nonce over several reads.
    usleep(30000);
  }
  return at == bytes.size();
}

static Bytes& OwnNonce(RelayPeer* peer) { return peer->isHost ? peer->hostNonce : peer->viewerNonce; }

// At least one end has to send first: if both read first, each waits for the other until its time
// limit runs out.
int ExchangePeerNonces(RelayPeer* peer, int sendFirst, const std::vector<size_t>& pieces, int milliseconds) {
  OwnNonce(peer) = RandomBytes(NonceSize);
  Bytes& other = peer->isHost ? peer->viewerNonce : peer->hostNonce;
  other.clear();
  if (sendFirst && !SendInPieces(peer->socket, OwnNonce(peer), pieces)) return 0;
  if (!ReceiveBytes(peer->socket, NonceSize, milliseconds, &other)) return 0;
  if (!sendFirst && !SendInPieces(peer->socket, OwnNonce(peer), pieces)) return 0;
  Bytes hostKey = SessionKeyFor(peer->invitation, 'H', peer->hostNonce, peer->viewerNonce);
  Bytes viewerKey = SessionKeyFor(peer->invitation, 'V', peer->hostNonce, peer->viewerNonce);
  // The host sends with the 'H' key and the viewer receives with it; the 'V' key serves the other
  // direction.
  peer->sendKey = peer->isHost ? hostKey : viewerKey;
  peer->recvKey = peer->isHost ? viewerKey : hostKey;
  return 1;
}

int SendSealedMessage(RelayPeer* peer, const Bytes& message) {
  // The counter moves on even if sending fails, so a retry does not seal a second message under
  // the same nonce.
  return SendBytes(peer->socket, SealFrame(peer->sendKey, peer->sendCounter++, message));
}

int ReceiveSealedMessage(RelayPeer* peer, int milliseconds, Bytes* message) {
  Bytes header;
  if (!ReceiveBytes(peer->socket, 4, milliseconds, &header)) return 0;
  uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | (uint32_t)header[3] << 24;
  // Refused before the body is awaited, and recvCounter stays as it was. Once a whole body has
  // arrived, the counter moves on even if its tag fails.
  if (length == 0 || length > 2888193) return 0;
  Bytes body;
  // The time limit starts afresh for the body, so one call can take up to twice the given
  // milliseconds.
  if (!ReceiveBytes(peer->socket, length + 16, milliseconds, &body)) return 0;
  if (!RunGcm(0, peer->recvKey, peer->recvCounter++, body.data(), (int)length, body.data() + length))
    return 0;
  message->assign(body.begin(), body.begin() + length);
  return 1;
}

void CloseRelayPeer(RelayPeer* peer) { CloseSocket(&peer->socket); }
