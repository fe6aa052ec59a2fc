// Painting into memory bitmaps: the viewer layout arithmetic, the two drawing
// primitives, the hit list each screen registers and the viewer's picture.
#include "app/main_window.h"
#include "app/painting.h"
#include "app/palette.h"
#include "session/app_state.h"
#include "tests/support/window_screenshot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Draws into memory bitmaps through CaptureDrawing and reads single pixels back. The input of a
// paint is the global appState: a test sets it with ResetPaintState, and with LoadPicture where a
// frame is wanted, then paints, then checks the bitmap together with what the paint left in
// appState, namely the button list and imageRect. That state outlives a test, so the reset has to
// come before the paint.
void ResetPaintState(int screenState) {
  if (appState.fonts[FontBody] == nullptr) CreateFonts();
  appState.screenState = screenState;
  appState.statusText = "Ready to connect";
  appState.hoverButton = 0;
  appState.buttonCount = 0;
  appState.frameWidth = 0;
  appState.frameHeight = 0;
  SetRect(&appState.imageRect, 1, 2, 3, 4);
  memcpy(appState.invitationText, "ABCDEFGHJKLMNPQRSTUVWXYZ23", 27);
}

std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

void ExpectColour(const Screenshot& shot, int x, int y, COLORREF expected, int tolerance, const char* what) {
  COLORREF actual = PixelAt(shot, x, y);
  EXPECT_LE(ColourDistance(actual, expected), tolerance)
      << what << " at (" << x << ", " << y << "): " << ColourText(actual) << ", expected "
      << ColourText(expected);
}

struct LayoutCase {
  const char* name;
  int clientWidth, clientHeight, frameWidth, frameHeight;
  int shown;
  RECT image;
};

// In the second row 1009 - 54 leaves 955 rows, but the full width would need 1920 * 900 / 1600 =
// 1080. So the height decides: 955 * 1600 / 900 rounds to 1698 columns, and (1920 - 1698) / 2 puts
// the left edge at 111. Sizes round to nearest (801 wide gives 450.56, so 451 rows), while
// centring truncates.
const LayoutCase layoutCases[] = {
    {"narrower than tall: full width, centred vertically", 1600, 1000, 1600, 900, 1, {0, 77, 1600, 977}},
    {"wider than tall: full height, centred horizontally", 1920, 1009, 1600, 900, 1, {111, 54, 1809, 1009}},
    {"full-width height equal to the space below the bar", 1600, 954, 1600, 900, 1, {0, 54, 1600, 954}},
    {"rounded full-width height equal to the space", 801, 505, 1600, 900, 1, {0, 54, 801, 505}},
    {"centring truncates the half pixel", 1601, 1000, 1600, 900, 1, {0, 76, 1601, 977}},
    {"portrait picture", 1000, 554, 500, 1000, 1, {375, 54, 625, 554}},
    {"one row below the bar", 1920, 55, 1600, 900, 1, {959, 54, 961, 55}},
    {"no picture yet", 1920, 1009, 0, 0, 0, {}},
    {"no picture height", 1920, 1009, 1600, 0, 0, {}},
    {"client exactly as tall as the bar", 1920, 54, 1600, 900, 0, {}},
    {"client shorter than the bar", 1920, 20, 1600, 900, 0, {}},
};

TEST(ViewerLayout, FitsThePictureBelowTheBar) {
  for (const LayoutCase& c : layoutCases) {
    SCOPED_TRACE(c.name);
    // No expected rectangle has these values, so a call that reports a picture without writing the
    // rectangle fails the comparison.
    RECT image = {-1, -1, -1, -1};
    int shown = LayoutViewerPicture(c.clientWidth, c.clientHeight, c.frameWidth, c.frameHeight, &image);
    ASSERT_EQ(shown, c.shown);
    if (shown) {
      EXPECT_TRUE(EqualRect(&image, &c.image)) << RectText(image) << ", expected " << RectText(c.image);
    }
  }
}

struct FillCase {
  int x, y, width, height, corner;
};

const FillCase fillCases[] = {{10, 10, 5, 3, 0}, {0, 0, 40, 40, 0}, {3, 4, 30, 20, 10}, {5, 5, 10, 10, 10}};

TEST(FillRoundedRect, CoversExactlyWidthByHeight) {
  for (const FillCase& c : fillCases) {
    SCOPED_TRACE("fill (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " +
                 std::to_string(c.width) + ", " + std::to_string(c.height) + ", " + std::to_string(c.corner) +
                 ")");
    Screenshot shot = CaptureDrawing(40, 40, [&](HDC dc) {
      FillRoundedRect(dc, 0, 0, 40, 40, 0, ColorWhite);
      FillRoundedRect(dc, c.x, c.y, c.width, c.height, c.corner, ColorRed);
    });
    // The bounds start inside out, so the first red pixel sets all four. With nothing red, left
    // stays 40 and right -1, and the checks below fail.
    int filled = 0, left = 40, top = 40, right = -1, bottom = -1;
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 40; x++) {
        if (PixelAt(shot, x, y) != ColorRed) continue;
        filled++;
        left = x < left ? x : left;
        top = y < top ? y : top;
        right = x > right ? x : right;
        bottom = y > bottom ? y : bottom;
      }
    EXPECT_EQ(left, c.x);
    EXPECT_EQ(top, c.y);
    if (c.corner == 0) {
      // Right and bottom are the last pixels inside: x 10 with width 5 ends at 14. The count, 5 *
      // 3 = 15, also catches holes within the bounds.
      EXPECT_EQ(right, c.x + c.width - 1);
      EXPECT_EQ(bottom, c.y + c.height - 1);
      EXPECT_EQ(filled, c.width * c.height);
    } else {
      // Wine's RoundRect leaves out no edge for a null pen once the corners are
      // rounded, so there the fill reaches one pixel further right and down.
      EXPECT_TRUE(right == c.x + c.width - 1 || right == c.x + c.width) << right;
      EXPECT_TRUE(bottom == c.y + c.height - 1 || bottom == c.y + c.height) << bottom;
      EXPECT_NE(PixelAt(shot, c.x, c.y), ColorRed) << "a rounded corner is left out";
      ExpectColour(shot, c.x + c.width / 2, c.y + c.height / 2, ColorRed, 0, "centre");
    }
  }
}

struct ButtonCase {
  COLORREF base;
  int hovered;
  COLORREF fill;
};

const ButtonCase buttonCases[] = {
    {ColorTeal, 0, ColorTeal},  {ColorTeal, 1, ColorHover}, {ColorNavy, 0, ColorNavy},
    {ColorNavy, 1, ColorHover}, {ColorRed, 0, ColorRed},    {ColorRed, 1, ColorRedHover},
};

TEST(DrawButton, FillsInBaseOrHoverColourAndRegistersItself) {
  for (const ButtonCase& c : buttonCases) {
    SCOPED_TRACE(ColourText(c.base) + (c.hovered ? " hovered" : " plain"));
    ResetPaintState(Home);
    // The plain case hovers another button instead of none, so a button that lit up for just any
    // hover would fail.
    appState.hoverButton = c.hovered ? BtnCancel : BtnConnect;
    Screenshot shot = CaptureDrawing(240, 80, [&](HDC dc) {
      SetBkMode(dc, TRANSPARENT);
      FillRoundedRect(dc, 0, 0, 240, 80, 0, ColorCanvas);
      DrawButton(dc, BtnCancel, 10, 12, 200, 48, "Stop", c.base);
    });
    ExpectColour(shot, 16, 36, c.fill, 0, "button body");
    ExpectColour(shot, 10, 12, ColorCanvas, 0, "rounded corner");
    EXPECT_TRUE(RegionHolds(shot, RECT{10, 12, 210, 60}, ColorWhite, 16)) << "white label";
    ASSERT_EQ(appState.buttonCount, 1);
    EXPECT_EQ(appState.buttons[0].id, BtnCancel);
    RECT expected = {10, 12, 210, 60};
    EXPECT_TRUE(EqualRect(&appState.buttons[0].rect, &expected)) << RectText(appState.buttons[0].rect);
  }
}

struct HitListCase {
  int state;
  int width, height;
  int count;
  HitButton buttons[3];
};

// Entries are in the order of registration, not of the ids: the consent prompt gives 5, 6, 4. The
// bar's button keeps 14 pixels from the right edge, so it moves with the client width: 400 - 14 =
// 386 and 1920 - 14 = 1906. Home comes again at the end to check its two buttons after a
// one-button list.
const HitListCase hitListCases[] = {
    {Home, 760, 476, 2, {{{58, 318, 342, 366}, 1}, {{418, 318, 702, 366}, 2}}},
    {ConsentPrompt,
     760,
     476,
     3,
     {{{68, 245, 261, 297}, 5}, {{278, 245, 481, 297}, 6}, {{498, 245, 691, 297}, 4}}},
    {Connecting, 760, 476, 1, {{{280, 265, 480, 313}, 4}}},
    {InvitationShown, 760, 476, 2, {{{160, 310, 370, 358}, 3}, {{390, 310, 600, 358}, 4}}},
    {AwaitingApproval, 760, 476, 1, {{{280, 265, 480, 313}, 4}}},
    {Sharing, 400, 54, 1, {{{274, 9, 386, 45}, 4}}},
    {Viewing, 1920, 1009, 1, {{{1794, 9, 1906, 45}, 4}}},
    {Home, 760, 476, 2, {{{58, 318, 342, 366}, 1}, {{418, 318, 702, 366}, 2}}},
};

// Painted one after the other with nothing reset between: each paint starts a new list.
TEST(PaintScreen, RegistersExactlyTheButtonsOfTheScreenInOrder) {
  ResetPaintState(Home);
  for (const HitListCase& c : hitListCases) {
    SCOPED_TRACE("screen " + std::to_string(c.state));
    appState.screenState = c.state;
    CaptureDrawing(c.width, c.height, [&](HDC dc) { PaintScreen(dc, c.width, c.height); });
    // A wrong count ends the test here, before the loop could compare entries left from an earlier
    // screen.
    ASSERT_EQ(appState.buttonCount, c.count);
    for (int i = 0; i < c.count; i++) {
      EXPECT_EQ(appState.buttons[i].id, c.buttons[i].id) << "entry " << i;
      EXPECT_TRUE(EqualRect(&appState.buttons[i].rect, &c.buttons[i].rect))
          << "entry " << i << ": " << RectText(appState.buttons[i].rect);
    }
  }
}

TEST(PaintScreen, HandsTheDeviceContextBackUnchanged) {
  ResetPaintState(ConsentPrompt);
  CaptureDrawing(760, 476, [](HDC dc) {
    // Known values go into the context first. The text colour is an unusual one, so a paint that
    // restores some default instead of what it found fails.
    HGDIOBJ font = GetStockObject(SYSTEM_FONT);
    SelectObject(dc, font);
    SetBkMode(dc, OPAQUE);
    SetTextColor(dc, RGB(1, 2, 3));
    // These are whatever the context came with; equal handles afterwards show that the paint
    // selected the old objects back. GDI can't delete a pen or brush that is still selected.
    HGDIOBJ brush = GetCurrentObject(dc, OBJ_BRUSH), pen = GetCurrentObject(dc, OBJ_PEN);
    PaintScreen(dc, 760, 476);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  });
}

// RGB565 test colours and the 24-bit colours they are shown as (the low bits may be filled in).
const uint16_t pictureColours[3] = {0xF800, 0x07E0, 0x001F};
// Five red bits shifted up to eight give 248, and with the low bits filled in 255. The picture
// checks allow a distance of 8 to leave room for this.
const COLORREF shownColours[3] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};

// Neighbours differ in both directions: one column on adds 1 and one row down adds 2, modulo 3.
// Row 0 runs 0, 1, 2 and row 1 runs 2, 0, 1, so a row shifted by one pixel or swapped with the
// next shows wrong colours.
int PictureColourIndex(int column, int row) { return (column + 2 * row) % 3; }

// Size and pixels change under one hold of the lock, so a reader that takes it can't see a new
// size with old pixels. Rows are packed without padding, and a width or height of 0 writes no
// pixel. SRW locks aren't recursive, so the caller must not hold frameLock already.
void LoadPicture(int width, int height) {
  AcquireSRWLockExclusive(&appState.frameLock);
  appState.frameWidth = width;
  appState.frameHeight = height;
  for (int row = 0; row < height; row++)
    for (int column = 0; column < width; column++)
      appState.frameBuffer[row * width + column] = pictureColours[PictureColourIndex(column, row)];
  ReleaseSRWLockExclusive(&appState.frameLock);
}

struct PictureCase {
  int frameWidth, frameHeight;
};

// Each picture pixel is shown as a 100 x 100 block: the client is 100 pixels per column
// wide and 54 + 100 per row tall. Odd widths must come out as unsheared as even ones.
const PictureCase pictureCases[] = {{1, 1}, {3, 2}, {4, 2}, {5, 3}, {2, 5}};

TEST(ViewerPicture, ShowsEveryPixelWhereItBelongsWhateverTheWidth) {
  for (const PictureCase& c : pictureCases) {
    SCOPED_TRACE(std::to_string(c.frameWidth) + " x " + std::to_string(c.frameHeight));
    ResetPaintState(Viewing);
    LoadPicture(c.frameWidth, c.frameHeight);
    // The space below the bar has the picture's own proportions, so the picture fills it: 5 x 3
    // gives a client of 500 x 354 and the rectangle (0, 54, 500, 354).
    int width = 100 * c.frameWidth, height = 54 + 100 * c.frameHeight;
    Screenshot shot = CaptureDrawing(width, height, [&](HDC dc) { PaintScreen(dc, width, height); });
    RECT expected = {0, 54, width, height};
    EXPECT_TRUE(EqualRect(&appState.imageRect, &expected)) << RectText(appState.imageRect);
    for (int row = 0; row < c.frameHeight; row++)
      for (int column = 0; column < c.frameWidth; column++)
        for (int corner = 0; corner < 4; corner++) {
          // Bit 0 of corner picks left or right and bit 1 top or bottom, 5 pixels inside the
          // block. Points near the corners catch a slant that the centre would miss.
          int x = 100 * column + (corner % 2 ? 95 : 5), y = 54 + 100 * row + (corner / 2 ? 95 : 5);
          ExpectColour(shot, x, y, shownColours[PictureColourIndex(column, row)], 8, "picture pixel");
        }
  }
}

TEST(ViewerPicture, LeavesNavyStripsBesideAPictureThatSpansTheHeight) {
  ResetPaintState(Viewing);
  LoadPicture(1600, 900);
  Screenshot shot = CaptureDrawing(1920, 1009, [](HDC dc) { PaintScreen(dc, 1920, 1009); });
  // Same sizes as the second row of layoutCases. Right and bottom are exclusive, so columns 110
  // and 1809 are strip, while 111 and 1808 are picture.
  RECT expected = {111, 54, 1809, 1009};
  EXPECT_TRUE(EqualRect(&appState.imageRect, &expected)) << RectText(appState.imageRect);
  ExpectColour(shot, 5, 500, ColorNavy, 0, "left strip");
  ExpectColour(shot, 110, 1008, ColorNavy, 0, "left strip's last column");
  ExpectColour(shot, 1809, 60, ColorNavy, 0, "right strip's first column");
  ExpectColour(shot, 1915, 500, ColorNavy, 0, "right strip");
  ExpectColour(shot, 111, 54, shownColours[PictureColourIndex(0, 0)], 8, "picture's first pixel");
  ExpectColour(shot, 1808, 1008, shownColours[PictureColourIndex(1599, 899)], 8, "picture's last pixel");
  ExpectColour(shot, 23, 27, ColorMint, 0, "status dot");
  ExpectColour(shot, 1800, 27, ColorRed, 0, "Stop button");
}

struct NoPictureCase {
  const char* name;
  int frameWidth, frameHeight, height;
};

const NoPictureCase noPictureCases[] = {{"before the first frame", 0, 0, 1009},
                                        {"frame without height", 1600, 0, 1009},
                                        {"client no taller than the bar", 1600, 900, 54}};

TEST(ViewerPicture, WithNothingToShowKeepsTheLastPictureRectangle) {
  for (const NoPictureCase& c : noPictureCases) {
    SCOPED_TRACE(c.name);
    ResetPaintState(Viewing);
    LoadPicture(c.frameWidth, c.frameHeight);
    Screenshot shot = CaptureDrawing(1920, c.height, [&](HDC dc) { PaintScreen(dc, 1920, c.height); });
    // ResetPaintState set this rectangle for the case; a paint without a picture must leave it
    // alone rather than empty it.
    RECT unchanged = {1, 2, 3, 4};
    EXPECT_TRUE(EqualRect(&appState.imageRect, &unchanged)) << RectText(appState.imageRect);
    ExpectColour(shot, 5, 5, ColorNavy, 0, "bar");
    // A client of 54 rows is all bar, so there is nothing below it to look at.
    if (c.height > 54) {
      EXPECT_TRUE(RegionHolds(shot, RECT{760, 500, 1160, 560}, ColorMint, 24)) << "\"Receiving screen...\"";
      ExpectColour(shot, 5, 700, ColorNavy, 0, "below the bar");
    }
  }
}

}  // namespace
