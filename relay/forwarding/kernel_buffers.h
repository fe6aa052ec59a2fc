// What the kernel holds for a pair outside the relay's own buffers.
#pragma once

// Bytes a socket may hold unsent before sends are refused; children of a listener
// inherit it, so it is set once there.
void LimitUnsentBytes(int fd);
