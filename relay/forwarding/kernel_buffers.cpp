// Without a limit, a socket whose reader never reads queues up to its autotuned send
// buffer (4 MiB at the default tcp_wmem), none of it in the relay's buffer budget. The
// limit bounds only what waits behind the congestion window, never what is in flight,
// so a long path keeps its rate: the relay refills the socket each time it drains below.
// At 128 KiB one fast pair on loopback lost a sixth of its rate to the extra wake-ups;
// at 512 KiB it kept it.
#include "relay/forwarding/kernel_buffers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

static const int UnsentLowWater = 512 * 1024;

void LimitUnsentBytes(int fd) {
  int lowWater = UnsentLowWater;
  setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof(lowWater));
}
