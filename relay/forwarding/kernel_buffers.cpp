// Without these a pair whose receiver never reads holds megabytes in the kernel at the
// default tcp_wmem and tcp_rmem (send queues grow to their autotuned size, receive queues
// to the window offered), none of it in the relay's buffer budget. The unsent limit bounds
// only what waits behind the congestion window, never what is in flight, so a long path
// keeps its rate; the window clamp is lifted again when reading resumes, and unlike a
// fixed receive buffer it leaves the kernel's autotuning on.
#include "relay/forwarding/kernel_buffers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

static const int UnsentLowWater = 128 * 1024;
static const int HeldWindow = 16 * 1024;
static const int OpenWindow = 64 * 1024 * 1024;  // above any window the kernel tunes to

void LimitUnsentBytes(int fd) {
  int lowWater = UnsentLowWater;
  setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof(lowWater));
}

void HoldReceiveWindow(int fd) {
  int clamp = HeldWindow;
  setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof(clamp));
}

void ReleaseReceiveWindow(int fd) {
  int clamp = OpenWindow;
  setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof(clamp));
}
