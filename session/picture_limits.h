// The largest picture a session carries and the longest TileFrame that may
// carry it, the figures every other limit of pictures and messages derives
// from. Portable (platform-free).
#pragma once

// Pictures are at most this size: the host scales its screen down to fit.
constexpr int MaxPictureWidth = 1600;
constexpr int MaxPictureHeight = 900;

// The cap on one TileFrame's length, above the longest frame the encoder writes
// for the largest picture (every tile raw: 2,885,804 bytes).
constexpr int MaxTileFrameLength = 2888192;
