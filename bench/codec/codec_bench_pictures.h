// Deterministic 1600 x 900 pictures for the codec benchmarks: a desktop-like
// screen, pure noise, and the desktop with about 5 % of its area redrawn.
#pragma once

#include "session/picture_limits.h"

#include <cstdint>
#include <vector>

constexpr int BenchWidth = MaxPictureWidth;
constexpr int BenchHeight = MaxPictureHeight;
constexpr int BenchPixels = BenchWidth * BenchHeight;

// Flat panels, text-like strokes, a gradient and a photo-like noisy region.
void MakeDesktopPicture(uint16_t* pixels);
void MakeNoisePicture(uint16_t* pixels);
// desktop with a 400 x 180 area (5 % of the picture, off the tile grid) drawn anew.
void MakeChangedDesktopPicture(const uint16_t* desktop, uint16_t* pixels);

// Legal frames at 1600 x 900 made only of 1-pixel packets, the decoder's worst
// case per pixel: every tile that fits within the largest frame, each coded as
// 1024 literal packets of one pixel (literals) or 1024 run packets of one
// pixel (runs). They apply onto a picture of the same size, as a frame that
// does not change the size need not carry every tile. *pixels is the number
// of pixels the frame writes.
std::vector<unsigned char> MakeSinglePixelPacketFrame(int runs, int* pixels);
