// Test support (Linux): an independent end of the session protocol, written
// from the wire formats with OpenSSL: room identifier and hello, the clear
// nonce exchange, the session keys and AES-256-GCM sealed frames with counter
// nonces. The rendezvous tests play host or viewer with it through the relay.
#pragma once

#include "tests/support/loopback_sockets.h"

#include <cstdint>
#include <string>

Bytes HmacSha256Of(const std::string& key, const Bytes& message);
Bytes RoomIdFor(const std::string& invitation);
// Magic "LVS1", role byte (0 host, 1 viewer), room identifier.
Bytes RelayHelloFor(const std::string& invitation, int isHost);
// HMAC-SHA256 over label, host nonce, viewer nonce with the invitation as key.
Bytes SessionKeyFor(const std::string& invitation, unsigned char label, const Bytes& hostNonce,
                    const Bytes& viewerNonce);

// 26 random symbols of the invitation alphabet.
std::string RandomInvitation();
Bytes RandomBytes(size_t count);
std::string HexOf(const Bytes& bytes);

// Length header, ciphertext, tag; the nonce is four zero bytes and the
// counter big-endian.
Bytes SealFrame(const Bytes& key, uint64_t counter, const Bytes& message);
// Ciphertext then tag, as a frame carries them after its header. 1 with the
// plaintext in *message when the tag verifies.
int OpenFrameBody(const Bytes& key, uint64_t counter, const Bytes& body, Bytes* message);

struct RelayPeer {
  int socket = -1;
  int isHost = 0;
  std::string invitation;
  Bytes hostNonce;
  Bytes viewerNonce;
  Bytes sendKey;
  Bytes recvKey;
  uint64_t sendCounter = 0;
  uint64_t recvCounter = 0;
};

// Connects to the relay and sends the hello. 1 on success.
int OpenRelayPeer(RelayPeer* peer, uint16_t port, int isHost, const std::string& invitation);
// 1 when the next byte from the relay is the expected one.
int ExpectRelayReply(RelayPeer* peer, unsigned char expected, int milliseconds);

// Draws this end's nonce and sends it in pieces of the given sizes (summing to
// 16), before or after reading the other end's 16 bytes; then derives both keys.
int ExchangePeerNonces(RelayPeer* peer, int sendFirst, const std::vector<size_t>& pieces, int milliseconds);

int SendSealedMessage(RelayPeer* peer, const Bytes& message);
// One frame: header, body, tag; opened with recvKey. 1 with the plaintext in *message.
int ReceiveSealedMessage(RelayPeer* peer, int milliseconds, Bytes* message);

void CloseRelayPeer(RelayPeer* peer);
