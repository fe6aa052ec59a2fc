// The host on a link it judges too slow for the full size, with a calm
// screen: it probes the link by sending the start of the picture the viewer
// already has, and the full size follows once a probe comes back quickly.
// Waited out for real: the first frame is acknowledged 10 s late.
#include "screen/sharing_pace.h"
#include "session/message_catalog.h"
#include "tests/app/window_harness.h"
#include "tests/screen/stage_harness.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// A window over the whole screen painted with noise once: no tile of it
// compresses, so the full-size key frame is far too large for a slow link.
struct NoiseWindow {
  HWND window;
  std::vector<uint32_t> pixels;
  int cx, cy;
};

NoiseWindow noise;

LRESULT CALLBACK NoiseWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = noise.cx;
  info.bmiHeader.biHeight = -noise.cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  SetDIBitsToDevice(dc, 0, 0, noise.cx, noise.cy, 0, 0, 0, noise.cy, noise.pixels.data(), &info, DIB_RGB_COLORS);
  EndPaint(window, &paint);
  return 0;
}

void ShowNoise() {
  noise.cx = GetSystemMetrics(SM_CXSCREEN);
  noise.cy = GetSystemMetrics(SM_CYSCREEN);
  noise.pixels.resize((size_t)noise.cx * noise.cy);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint32_t& pixel : noise.pixels) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    pixel = (uint32_t)(state >> 40);
  }
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = NoiseWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "ProbeNoise";
  RegisterClassA(&windowClass);
  noise.window = CreateWindowExA(WS_EX_TOPMOST, "ProbeNoise", "", WS_POPUP | WS_VISIBLE, 0, 0, noise.cx, noise.cy,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  SetForegroundWindow(noise.window);
  PumpFor(500);
}

int FrameWidth(const Bytes& frame) { return frame[1] | frame[2] << 8; }

class HostLinkProbeTest : public StageTest {
 protected:
  // The next screen frame, keep-alives passed over; empty when the connection ended.
  Bytes Frame() {
    for (;;) {
      Bytes message = ReceiveFromStage();
      if (message.empty() || message[0] == MsgScreenFrame) return message;
    }
  }
};

TEST_F(HostLinkProbeTest, CalmScreenHeldAtHalfSizeProbesAndGetsTheFullSizeBack) {
  ShowNoise();
  ASSERT_NE(noise.window, (HWND) nullptr);
  CaptureSizes sizes = ComputeCaptureSizes(noise.cx, noise.cy);
  ASSERT_TRUE(sizes.mayUseHalf) << noise.cx << " x " << noise.cy;
  StartStage(HostStage, 1);
  // Nothing is known of the link yet: the full key frame is refused for the half size.
  Bytes first = Frame();
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(FrameWidth(first), sizes.halfWidth);
  // A slow link: about 70 kB/s by this frame, so the 2.9 MB full key frame stays refused.
  Sleep(10000);
  SendToStage(Signal(MsgFrameAck));
  Bytes probe = Frame();
  ASSERT_FALSE(probe.empty()) << "a probe follows the acknowledgement";
  EXPECT_EQ(FrameWidth(probe), sizes.halfWidth);
  EXPECT_GE(probe.size(), (size_t)ProbeFrameBytes + 1);
  EXPECT_LT(probe.size(), first.size());
  EXPECT_TRUE(std::equal(probe.begin(), probe.end(), first.begin()))
      << "the probe is the start of the picture the viewer holds";
  SendToStage(Signal(MsgFrameAck));
  Bytes full = Frame();
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(FrameWidth(full), sizes.fullWidth) << "the quick probe brings the full size back";
  RequestStop();
  std::vector<Bytes> rest;
  ReceiveUntilClosed(&rest);
  FinishStage();
  DestroyWindow(noise.window);
  PumpFor(100);
}

}  // namespace
