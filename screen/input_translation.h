// What the host makes of each message the viewer sends while it shares: the
// receiver's next step, the input record to inject, and the table of keys and
// buttons that remote input holds down. Portable (platform-free): the records
// mirror the fields of the platform's INPUT record and input flags, and only
// screen/input_injection.cpp hands them to the system.
#pragma once

#include <cstdint>

constexpr int HeldInputEntries = 258;
constexpr int HeldLeftButton = 256;
constexpr int HeldRightButton = 257;

// Entry k for k = 8..254 is 1 while remote input holds virtual key k down;
// entries 256 and 257 are the left and right mouse buttons. Entries 0..7 and
// 255 are never set.
struct HeldInput {
  unsigned char entries[HeldInputEntries];
};

// The platform's flag values (KEYEVENTF_*, MOUSEEVENTF_*), checked against
// its headers where the records are injected.
constexpr uint32_t KeyFlagExtended = 0x0001;
constexpr uint32_t KeyFlagUp = 0x0002;
constexpr uint32_t MouseFlagMove = 0x0001;
constexpr uint32_t MouseFlagLeftDown = 0x0002;
constexpr uint32_t MouseFlagLeftUp = 0x0004;
constexpr uint32_t MouseFlagRightDown = 0x0008;
constexpr uint32_t MouseFlagRightUp = 0x0010;
constexpr uint32_t MouseFlagWheel = 0x0800;
constexpr uint32_t MouseFlagAbsolute = 0x8000;

enum InjectedInputKind { InjectedKeyboard = 1, InjectedMouse = 2 };

// One INPUT record, field for field: a keyboard one uses wVk, wScan and
// dwFlags, a mouse one dx, dy, mouseData and dwFlags; time and dwExtraInfo
// are always 0.
struct InjectedInput {
  int kind;
  uint16_t wVk;
  uint16_t wScan;
  int32_t dx;
  int32_t dy;
  uint32_t mouseData;
  uint32_t dwFlags;
};

// What the receiver does with one received message (length 0: a failed receive).
enum ReceiverStep {
  ReceiverEnds = 0,        // anything not accepted: release everything and end
  ReceiverTakesKeepAlive,  // the viewer's answer to a keep-alive: nothing, no wake
  ReceiverTakesFrameAck,   // one frame fewer in flight, unless none was
  ReceiverInjects,         // inject the record filled in, then wake the send loop
  ReceiverReleasesAll,     // release everything held, then wake the send loop
};

// 1 for the keys injected with the extended-key flag: Page Up through Down
// (33..40), Insert, Delete, right Ctrl and right Alt.
int IsExtendedKey(int virtualKey);

// The button or wheel flag of a mouse action 0..5 (0 for a move), without the
// move and absolute flags that every injected mouse event carries too.
uint32_t MouseActionFlag(int action);

// Checks one message as the host's receiver does and, for an accepted key or
// button message, records it in *held and fills *injection.
ReceiverStep DecideViewerMessage(const unsigned char* message, uint32_t length, int controlAllowed,
                                 HeldInput* held, InjectedInput* injection);

// At most the 247 keys and the two buttons.
constexpr int MaxHeldReleases = 249;

// One release of a held key (keybd_event) or button (mouse_event).
struct HeldRelease {
  int kind;          // InjectedKeyboard or InjectedMouse
  uint16_t wVk;      // keyboard: the virtual key
  uint32_t dwFlags;  // keyboard: key-up, and extended for an extended key; mouse: a button-up, in place
};

// Fills releases with every entry of *held that is set, keys by rising code,
// then the left and the right button, and zeroes the table. Returns the count.
int PlanHeldInputRelease(HeldInput* held, HeldRelease releases[MaxHeldReleases]);
