// Pending buffers come from the heap, and the allocator keeps freed heap pages unless
// they are at its top: one buffer still held above a mass of freed ones pins them all,
// so a relay would stay at its peak after every stalled pair has gone. Once the bytes
// held have fallen to half their peak, and by a few megabytes, the freed pages are
// handed back. Halving the peak each time keeps this to a few calls per fall.
#include "relay/forwarding/buffer_memory.h"

#include <malloc.h>

#include "relay/forwarding/worker_mail.h"
#include "relay/server/server.h"

static const uint64_t TrimAfterFreedBytes = 8u << 20;

void ReturnFreedBufferMemory(RelayServer* server) {
  uint64_t held = WorkersBufferedBytes(server);
  if (held > server->bufferedPeakBytes) server->bufferedPeakBytes = held;
  uint64_t freed = server->bufferedPeakBytes - held;
  if (freed < TrimAfterFreedBytes || held > server->bufferedPeakBytes / 2) return;
  malloc_trim(0);
  server->bufferedPeakBytes = held;
}
