// What the kernel holds for a pair outside the relay's own buffers: the bytes a socket has
// taken but not yet sent, and the bytes it has received that the relay has not read.
#pragma once

// Bytes a socket may hold unsent before sends are refused; children of a listener
// inherit it, so it is set once there.
void LimitUnsentBytes(int fd);

// A sender is not read while its partner is full: its receive window stops growing, so
// the kernel takes little more from it than the window it had already offered.
void HoldReceiveWindow(int fd);

// Reading resumes: the window may open as far as the kernel's own tuning allows again.
void ReleaseReceiveWindow(int fd);
