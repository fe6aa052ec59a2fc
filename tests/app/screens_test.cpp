// Screenshots of every screen of the real window, checked at points inside
// every card, button, dot and backdrop, and each button in its hover colour.
// The pictures stay in the build tree (screenshots/) for people to look at.
#include "app/main_window.h"
#include "app/palette.h"
#include "session/app_state.h"
#include "tests/app/window_harness.h"
#include "tests/support/window_screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace {

// Compares captures of the real window with tables of points and colours. screenCases drives
// ScreenTest, which opens a window for each test and walks it to the case's state; the hover test
// then moves the pointer onto one button after another and off again. ViewerScreenTest covers the
// viewer before and after its first picture. The tests pump the message queue themselves, so a
// change has to be pumped through before it is captured.
struct HoverProbe {
  int button;
  int x, y;
  COLORREF base, hover;
};

// name becomes part of the test's name and of the screenshots' names, so it must be unique and
// made of letters, digits and underscores. A negative x or y in a probe counts from the right or
// bottom edge.
struct ScreenCase {
  const char* name;
  int state;
  std::vector<ProbePoint> probes;
  std::vector<HoverProbe> hovers;
};

const std::vector<ProbePoint> cardFrame = {
    {"canvas, top left", 10, 10, ColorCanvas},    {"canvas, right of the cards", 745, 250, ColorCanvas},
    {"canvas, footer", 300, 465, ColorCanvas},    {"logo tile", 36, 42, ColorMint},
    {"logo mark, top stroke", 52, 34, ColorTeal}, {"logo mark, bottom stroke", 52, 50, ColorTeal},
    {"status dot", 41, 434, ColorTeal},
};

const std::vector<ProbePoint> whiteCard = {
    {"card, top left", 45, 100, ColorWhite},
    {"card, bottom right", 715, 380, ColorWhite},
    {"outside the card's rounded corner", 33, 87, ColorCanvas},
};

// a is a copy, so the shared lists stay as they are. Both lists have to be defined above
// screenCases: objects at namespace scope in one file are initialised in order, and the table
// joins them while it is being built.
std::vector<ProbePoint> Join(std::vector<ProbePoint> a, const std::vector<ProbePoint>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const HoverProbe sessionCancel = {BtnCancel, 288, 289, ColorNavy, ColorHover};
// The viewer's width depends on the screen, so its Stop button is placed from the right: -120 is
// column 1800 in a client 1920 wide.
const HoverProbe barStop = {BtnCancel, -120, 27, ColorRed, ColorRedHover};

// The colours are compared exactly, so a point has to lie on a flat fill, clear of text and edges.
// The viewer's points below the bar are navy because no frame has been loaded at that stage.
const ScreenCase screenCases[] = {
    {"Home",
     Home,
     Join(cardFrame, {{"host card", 45, 300, ColorNavy},
                      {"viewer card", 405, 300, ColorWhite},
                      {"outside the host card's corner", 33, 87, ColorCanvas},
                      {"edit box backdrop", 422, 250, ColorCanvas},
                      {"edit box", 680, 267, ColorCanvas},
                      {"Create invitation", 66, 342, ColorTeal},
                      {"Connect", 426, 342, ColorNavy}}),
     {{BtnCreateInvitation, 66, 342, ColorTeal, ColorHover}, {BtnConnect, 426, 342, ColorNavy, ColorHover}}},
    {"Connecting",
     Connecting,
     Join(Join(cardFrame, whiteCard), {{"Cancel", 288, 289, ColorNavy}}),
     {sessionCancel}},
    {"InvitationShown",
     InvitationShown,
     Join(Join(cardFrame, whiteCard), {{"code backdrop", 95, 246, ColorCanvas},
                                       {"Copy invitation", 168, 334, ColorTeal},
                                       {"Cancel", 398, 334, ColorNavy}}),
     {{BtnCopyInvitation, 168, 334, ColorTeal, ColorHover}, {BtnCancel, 398, 334, ColorNavy, ColorHover}}},
    {"AwaitingApproval",
     AwaitingApproval,
     Join(Join(cardFrame, whiteCard), {{"Cancel", 288, 289, ColorNavy}}),
     {sessionCancel}},
    {"ConsentPrompt",
     ConsentPrompt,
     Join(Join(cardFrame, whiteCard), {{"View only", 76, 271, ColorTeal},
                                       {"Allow control", 286, 271, ColorNavy},
                                       {"Decline", 506, 271, ColorRed}}),
     {{BtnViewOnly, 76, 271, ColorTeal, ColorHover},
      {BtnAllowControl, 286, 271, ColorNavy, ColorHover},
      {BtnCancel, 506, 271, ColorRed, ColorRedHover}}},
    {"Sharing",
     Sharing,
     {{"bar, left", 5, 5, ColorNavy},
      {"bar, above the text", 250, 3, ColorNavy},
      {"bar, bottom right", 395, 50, ColorNavy},
      {"status dot", 23, 27, ColorAlert},
      {"Stop", 280, 27, ColorRed}},
     {{BtnCancel, 280, 27, ColorRed, ColorRedHover}}},
    {"Viewing",
     Viewing,
     {{"bar, left", 5, 5, ColorNavy},
      {"status dot", 23, 27, ColorMint},
      {"Stop", -120, 27, ColorRed},
      {"below the bar", 5, 100, ColorNavy},
      {"bottom right", -5, -5, ColorNavy}},
     {barStop}},
};

std::string ScreenName(const testing::TestParamInfo<ScreenCase>& info) { return info.param.name; }
void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

POINT Resolve(const Screenshot& shot, int x, int y) {
  return POINT{x < 0 ? shot.width + x : x, y < 0 ? shot.height + y : y};
}

void ExpectProbe(const Screenshot& shot, const char* element, int x, int y, COLORREF expected) {
  POINT p = Resolve(shot, x, y);
  COLORREF actual = PixelAt(shot, p.x, p.y);
  EXPECT_EQ(actual, expected) << element << " at (" << p.x << ", " << p.y << "): " << ColourText(actual)
                              << ", expected " << ColourText(expected);
}

// A real pointer move through the X server, so hover arrives as the user's would.
void MovePointerTo(int clientX, int clientY) {
  POINT p = {clientX, clientY};
  // SetCursorPos takes screen coordinates, while the probes are relative to the client area.
  ClientToScreen(appState.mainWindow, &p);
  SetCursorPos(p.x, p.y);
}

class ScreenTest : public testing::TestWithParam<ScreenCase> {
 protected:
  void SetUp() override {
    OpenMainWindow();
    WalkTo(GetParam().state);
    PumpMessages();
  }
  void TearDown() override { CloseMainWindow(); }
};

TEST_P(ScreenTest, ShowsThePaletteColours) {
  // In the wrong state many probes would fail at once, so the test stops here at the real cause.
  ASSERT_EQ(appState.screenState, GetParam().state);
  Screenshot shot = CaptureClientArea(appState.mainWindow);
  EXPECT_FALSE(SaveScreenshot(shot, std::string("screen-") + GetParam().name).empty());
  for (const ProbePoint& probe : GetParam().probes)
    ExpectProbe(shot, probe.element, probe.x, probe.y, probe.colour);
}

TEST_P(ScreenTest, HoverRecoloursTheButtonUnderThePointerOnly) {
  for (const HoverProbe& h : GetParam().hovers) {
    SCOPED_TRACE("button " + std::to_string(h.button));
    // Taken for its size, which Resolve needs to turn negative coordinates into pixels.
    Screenshot before = CaptureClientArea(appState.mainWindow);
    POINT body = Resolve(before, h.x, h.y);
    MovePointerTo(body.x, body.y);
    ASSERT_TRUE(PumpUntil([&] { return appState.hoverButton == h.button; }));
    // PumpUntil can return as soon as hoverButton has changed, when the repaint may still be
    // queued.
    PumpMessages();
    Screenshot hovered = CaptureClientArea(appState.mainWindow);
    SaveScreenshot(hovered, std::string("hover-") + GetParam().name + "-" + std::to_string(h.button));
    ExpectProbe(hovered, "hovered button", body.x, body.y, h.hover);
    for (const HoverProbe& other : GetParam().hovers)
      if (other.button != h.button) ExpectProbe(hovered, "other button", other.x, other.y, other.base);
    // Off every button: the bar's or the canvas' top left corner.
    MovePointerTo(5, 5);
    // The pointer has to be off the button before its base colour can be checked and the next
    // button has its turn.
    ASSERT_TRUE(PumpUntil([] { return appState.hoverButton == 0; }));
    PumpMessages();
    ExpectProbe(CaptureClientArea(appState.mainWindow), "button after the pointer left", body.x, body.y,
                h.base);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, ScreenTest, testing::ValuesIn(screenCases), ScreenName);

class ViewerScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    OpenMainWindow();
    WalkTo(Viewing);
  }
  void TearDown() override { CloseMainWindow(); }
};

TEST_F(ViewerScreenTest, ShowsReceivingScreenBelowTheBarBeforeTheFirstPicture) {
  Screenshot shot = CaptureClientArea(appState.mainWindow);
  // An empty rectangle means that no picture has been painted yet; the next test waits for it to
  // change.
  EXPECT_TRUE(IsRectEmpty(&appState.imageRect));
  RECT middle = {shot.width / 2 - 200, (54 + shot.height) / 2 - 30, shot.width / 2 + 200,
                 (54 + shot.height) / 2 + 30};
  EXPECT_TRUE(RegionHolds(shot, middle, ColorMint, 24))
      << "\"Receiving screen...\" in the middle below the bar";
  EXPECT_TRUE(RegionHolds(shot, RECT{40, 0, 300, 54}, ColorWhite, 24)) << "status text in the bar";
}

// Four quadrants of distinct RGB565 colours, shown scaled and centred below the bar.
TEST_F(ViewerScreenTest, ShowsTheFirstPictureScaledAndCentredBelowTheBar) {
  const uint16_t quadrant[4] = {0xF800, 0x07E0, 0x001F, 0xFFE0};
  const COLORREF shown[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)};
  AcquireSRWLockExclusive(&appState.frameLock);
  appState.frameWidth = 1600;
  appState.frameHeight = 900;
  // The index is 0 and 1 for the upper left and right quadrants, 2 and 3 for the lower ones.
  for (int y = 0; y < 900; y++)
    for (int x = 0; x < 1600; x++) appState.frameBuffer[y * 1600 + x] = quadrant[(y >= 450) * 2 + (x >= 800)];
  ReleaseSRWLockExclusive(&appState.frameLock);
  // Posted after the frame is complete and the lock released, so the window can take the lock when
  // it handles the message.
  PostMessageA(appState.mainWindow, WM_APP_FRAME, 0, 0);
  ASSERT_TRUE(PumpUntil([] { return !IsRectEmpty(&appState.imageRect); }));
  PumpMessages();
  Screenshot shot = CaptureClientArea(appState.mainWindow);
  SaveScreenshot(shot, "screen-Viewing-picture");
  const RECT image = appState.imageRect;
  EXPECT_GE(image.top, 54);
  EXPECT_LE(image.bottom, shot.height);
  // An odd number of spare pixels can't be halved, so the two sides may differ by one: 45 spare
  // rows split into 22 and 23.
  EXPECT_LE(abs(image.left - (shot.width - image.right)), 1) << "centred horizontally";
  EXPECT_LE(abs((image.top - 54) - (shot.height - image.bottom)), 1) << "centred vertically";
  // The picture must touch two opposite edges; a smaller one could be centred as well without
  // being scaled to fit.
  EXPECT_TRUE((image.left == 0 && image.right == shot.width) ||
              (image.top == 54 && image.bottom == shot.height));
  int w = image.right - image.left, h = image.bottom - image.top;
  for (int q = 0; q < 4; q++) {
    // The middle of each quadrant, far from the borders where scaling may mix colours: a picture
    // 1698 wide is read 424 and 1273 columns from its left edge.
    int x = image.left + w / 4 + (q % 2) * w / 2, y = image.top + h / 4 + (q / 2) * h / 2;
    COLORREF actual = PixelAt(shot, x, y);
    EXPECT_LE(ColourDistance(actual, shown[q]), 8) << "quadrant " << q << ": " << ColourText(actual);
  }
  int middleY = (image.top + image.bottom) / 2;
  // Which strips exist depends on the window's proportions. Where there is one above, the picture
  // spans the full width and its left is 0, so w / 2 is its middle column.
  if (image.left > 0) ExpectProbe(shot, "strip left of the picture", image.left - 1, middleY, ColorNavy);
  if (image.top > 54) ExpectProbe(shot, "strip above the picture", w / 2, image.top - 1, ColorNavy);
  ExpectProbe(shot, "status dot", 23, 27, ColorMint);
  ExpectProbe(shot, "Stop", -120, 27, ColorRed);
}

}  // namespace
