// The interface's colours, as GDI COLORREF values 0x00BBGGRR.
#pragma once

#include "session/win32.h"

constexpr COLORREF ColorCanvas = 0xF8F5F1;
constexpr COLORREF ColorMint = 0xE6F9C9;
constexpr COLORREF ColorTeal = 0x647400;
constexpr COLORREF ColorNavy = 0x342211;
constexpr COLORREF ColorSlate = 0x73624F;
constexpr COLORREF ColorRed = 0x392DB6;
constexpr COLORREF ColorRedHover = 0x2D1E91;
constexpr COLORREF ColorHover = 0x67581D;
constexpr COLORREF ColorAlert = 0x6E6EFF;
constexpr COLORREF ColorWhite = 0xFFFFFF;
