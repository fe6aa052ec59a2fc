// The viewer's decoder entry on the Windows program's own state (the portable
// codec itself is screen/tile_frame.h).
#pragma once

// DecodeTileFrameInto on appState.frameBuffer, frameWidth and frameHeight;
// what an applied frame wrote is added to appState.frameChanged. The caller
// holds appState.frameLock exclusively. 1 applied, 0 rejected.
int DecodeTileFrame(const unsigned char* data, int length);
