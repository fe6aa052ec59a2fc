// libFuzzer target: one receiver's life on an arbitrary run of viewer
// messages. Byte 0 picks the access level (bit 0) and the frames in flight at
// the start (bits 1-2); then each message is a length byte (0..9, taken modulo
// 10; 0 is a failed receive) and that many bytes. The receiver's steps run as
// the host's thread runs them, with the injections and releases going to a
// recorder that keeps the desktop's view of what is held. Checked: every step
// against the message rules, every record against the flag tables, the table
// against the desktop, and nothing left held when the receiver ends.
#include "screen/input_translation.h"
#include "session/message_catalog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// What the recorder has seen the desktop hold: keys by code, then the two buttons.
struct Desktop {
  unsigned char held[HeldInputEntries];
};

void Check(bool condition) {
  if (!condition) abort();
}

bool Extended(int code) {
  return (code >= 33 && code <= 40) || code == 45 || code == 46 || code == 163 || code == 165;
}

// The receiver's rules for one message, written from the layout.
ReceiverStep ExpectedStep(const unsigned char* m, uint32_t length, int controlAllowed) {
  if (length == 1) {
    if (m[0] == MsgKeepAlive) return ReceiverTakesKeepAlive;
    return m[0] == MsgFrameAck ? ReceiverTakesFrameAck : ReceiverEnds;
  }
  if (length != 8 || !controlAllowed) return ReceiverEnds;
  if (m[0] == MsgReleaseAll) return ReceiverReleasesAll;
  if (m[0] == MsgMouse) return m[1] <= 5 ? ReceiverInjects : ReceiverEnds;
  if (m[0] != MsgKey) return ReceiverEnds;
  int code = (int16_t)(m[6] | m[7] << 8);
  return m[1] <= 1 && code >= 8 && code <= 254 ? ReceiverInjects : ReceiverEnds;
}

void RecordInjection(const unsigned char* m, const InjectedInput& input, Desktop* desktop) {
  if (m[0] == MsgKey) {
    int code = m[6];
    Check(input.kind == InjectedKeyboard && input.wVk == code && input.wScan == 0);
    Check(input.dwFlags == ((m[1] ? 0 : KeyFlagUp) | (Extended(code) ? KeyFlagExtended : 0)));
    desktop->held[code] = m[1];
    return;
  }
  static const uint32_t actionFlags[] = {
      0, MouseFlagLeftDown, MouseFlagLeftUp, MouseFlagRightDown, MouseFlagRightUp, MouseFlagWheel};
  Check(input.kind == InjectedMouse);
  Check(input.dx == (m[2] | m[3] << 8) && input.dy == (m[4] | m[5] << 8));
  Check(input.dwFlags == (actionFlags[m[1]] | MouseFlagMove | MouseFlagAbsolute));
  Check(input.mouseData == (m[1] == MouseWheel ? (uint32_t)(int32_t)(int16_t)(m[6] | m[7] << 8) : 0u));
  if (m[1] == MouseLeftDown || m[1] == MouseLeftUp) desktop->held[HeldLeftButton] = m[1] == MouseLeftDown;
  if (m[1] == MouseRightDown || m[1] == MouseRightUp) desktop->held[HeldRightButton] = m[1] == MouseRightDown;
}

// Every release lets go of something held, with the flags it was pressed with
// and, for a button, in place; afterwards nothing is held.
void RecordRelease(HeldInput* held, Desktop* desktop) {
  HeldRelease releases[MaxHeldReleases];
  const int count = PlanHeldInputRelease(held, releases);
  Check(count >= 0 && count <= MaxHeldReleases);
  for (int i = 0; i < count; i++) {
    const HeldRelease& r = releases[i];
    if (r.kind == InjectedKeyboard) {
      Check(r.wVk >= 8 && r.wVk <= 254 && desktop->held[r.wVk]);
      Check(r.dwFlags == (KeyFlagUp | (Extended(r.wVk) ? KeyFlagExtended : 0)));
      desktop->held[r.wVk] = 0;
    } else {
      Check(r.kind == InjectedMouse);
      int entry = r.dwFlags == MouseFlagLeftUp ? HeldLeftButton : HeldRightButton;
      Check(r.dwFlags == MouseFlagLeftUp || r.dwFlags == MouseFlagRightUp);
      Check(desktop->held[entry]);
      desktop->held[entry] = 0;
    }
  }
  const Desktop empty = {};
  Check(memcmp(desktop, &empty, sizeof(empty)) == 0);
  for (unsigned char entry : held->entries) Check(entry == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int controlAllowed = data[0] & 1;
  int framesInFlight = (data[0] >> 1) & 3;
  HeldInput held = {};
  Desktop desktop = {};
  size_t at = 1;
  for (;;) {
    uint32_t length = 0;  // a failed receive when the input runs out
    if (at < size) {
      length = data[at++] % 10;
      if (length > size - at) length = 0;
    }
    // Exactly as long as the message, so that a read past it is caught.
    unsigned char* message = static_cast<unsigned char*>(malloc(length > 0 ? length : 1));
    memcpy(message, data + at, length);
    at += length;
    InjectedInput injection = {};
    const ReceiverStep step = DecideViewerMessage(message, length, controlAllowed, &held, &injection);
    Check(step == ExpectedStep(message, length, controlAllowed));
    if (step == ReceiverInjects) RecordInjection(message, injection, &desktop);
    if (step == ReceiverReleasesAll) RecordRelease(&held, &desktop);
    free(message);
    if (step == ReceiverEnds || (step == ReceiverTakesFrameAck && --framesInFlight < 0)) break;
    Check(memcmp(held.entries, desktop.held, sizeof(desktop.held)) == 0);
  }
  // The receiver's end: whatever is still held goes up.
  RecordRelease(&held, &desktop);
  return 0;
}
