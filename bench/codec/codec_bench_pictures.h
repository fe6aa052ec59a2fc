// Deterministic 1600 x 900 pictures for the codec benchmarks: a desktop-like
// screen, pure noise, and the desktop with about 5 % of its area redrawn.
#pragma once

#include <cstdint>

constexpr int BenchWidth = 1600;
constexpr int BenchHeight = 900;
constexpr int BenchPixels = BenchWidth * BenchHeight;

// Flat panels, text-like strokes, a gradient and a photo-like noisy region.
void MakeDesktopPicture(uint16_t* pixels);
void MakeNoisePicture(uint16_t* pixels);
// desktop with a 400 x 180 area (5 % of the picture, off the tile grid) drawn anew.
void MakeChangedDesktopPicture(const uint16_t* desktop, uint16_t* pixels);
