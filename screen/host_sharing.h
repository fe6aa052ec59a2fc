// The host's sharing stage and its input receiver: the record the two threads
// share while the host shares its screen, and the receiver's thread procedure.
#pragma once

#include "session/secure_channel.h"
#include "session/win32.h"

#include <cstdint>

// Lives on the session thread's stack from before the receiver starts until
// after it has ended.
struct ReceiverRecord {
  // A copy of appState.channel taken when sharing starts. The receiver points
  // its buffers at its own and receives with its recvKey and recvCounter; the
  // session thread goes on sending with appState.channel itself.
  SecureChannel channel;
  int controlAllowed;            // 1 when the viewer may control the host
  volatile LONG framesInFlight;  // frames sent and not yet acknowledged
  volatile LONG receiverDone;    // set to 1 by the receiver as it ends
  HANDLE wakeEvent;              // auto-reset; wakes the send loop
  volatile LONG64 keepAliveAnsweredAt;  // tick the viewer's last keep-alive answer came; 0 none
  // Tick the last acknowledgement came, stored before framesInFlight falls:
  // a pass that sees the count fall and then reads this gets that tick or a later one.
  volatile LONG64 lastAcknowledgedAt;
};

// What the sharing stage did, counted by its thread as it goes and zeroed as
// it starts; read by benchmarks once the stage has ended. Times are
// performance-counter ticks summed over the passes.
struct HostSharingFigures {
  int64_t counterFrequency;  // ticks per second
  int64_t captureTicks;      // StretchBlt
  int64_t cursorTicks;       // cursor overlay and GdiFlush
  int64_t encodeTicks;
  int64_t sendTicks;         // sealing and sending a frame
  int64_t copyTicks;         // the sent picture into frameBuffer
  int64_t frameBytes;        // encoded bytes sent, type bytes included
  int captures;
  int frames;
  int keyFrames;
  int halfFrames;        // frames sent at the half size
  int refusedFrames;     // full-size frames not sent because the link would not carry them in time
  int windowOfOneFrames; // frames that left ackWindow at 1
  int keepAlives;
  int probes;            // frames sent again as probes of the link
  int fullWindowWaits;   // waits because framesInFlight had reached ackWindow
  int lastFrameWidth;    // the size of the picture frameBuffer holds
  int lastFrameHeight;
  int unacknowledgedAtEnd;  // framesInFlight as the loop ended
  int64_t shortestHoldMilliseconds;  // from the last large frame to leaving half size, least; -1 never
  int64_t linkBytesPerSecond;        // the link estimate as the loop ended: the planning rate ...
  int64_t linkRoundTrip;             // ... and the round trip, milliseconds
};
extern HostSharingFigures hostSharingFigures;

// Reads everything the viewer sends while the host shares: keep-alive answers,
// acknowledgements and input, each checked by the message catalogue; any other
// message, a failed receive or a stop ends it. Signals wakeEvent after every
// acknowledgement or input message it handled. As it ends it sets
// receiverDone, shuts the socket down and signals wakeEvent, in that order.
DWORD WINAPI InputReceiverThread(LPVOID record);
