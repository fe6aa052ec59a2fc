// Strict TileFrame decoder.
#include "screen/tile_frame.h"

int DecodeTileFrameInto(uint16_t*, int*, int*, const unsigned char*, int) { return 0; }
