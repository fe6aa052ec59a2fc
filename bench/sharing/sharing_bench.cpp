// Screen sharing end to end: a host and a viewer (the program's own session
// code under Wine) through the real relay on loopback, the host's display
// showing a picture that moves on every capture, for a fixed time. Prints
// pictures per second into the viewer's frameBuffer, where each picture's
// time goes on both ends as a share of the 33 ms pace, the bytes per second
// on the wire, how often the half size and the window of 1 were in force,
// and both ends' private bytes over the run.
#include "tests/support/sharing_probe_driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr double PaceMilliseconds = 33.0;
constexpr int SealedOverhead = 28;  // length, tag: per sealed message

double Number(std::map<std::string, std::string>& figures, const char* key) {
  return std::atof(figures[key].c_str());
}

void PrintShare(const char* name, double milliseconds) {
  std::printf("    %-26s %7.3f ms = %5.1f %% of the 33 ms pace\n", name, milliseconds,
              100.0 * milliseconds / PaceMilliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  // "move": a desktop-like picture scrolling on; "noise": a new noise picture each time (the heaviest load).
  std::string picture = argc > 2 ? argv[2] : "move";
  SharingSession session;
  std::string error;
  if (!OpenSharingSession(&session, LUMAVANE_RELAY_PROGRAM, &error)) {
    std::fprintf(stderr, "sharing_bench: %s\n", error.c_str());
    CloseSharingSession(&session);
    return 1;
  }
  if (WaitForProbeLine(&session.viewer, "frame 1", 60000).empty()) {
    std::fprintf(stderr, "sharing_bench: no first frame\n");
    CloseSharingSession(&session);
    return 1;
  }
  WriteChildLine(&session.host, picture + " " + std::to_string(seconds * 1000));
  auto start = std::chrono::steady_clock::now();
  WaitForProbeLine(&session.host, "still", (seconds + 30) * 1000);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The last picture and its acknowledgement settle before the viewer stops.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::string hostLine, viewerLine;
  if (!FinishSharingSession(&session, &hostLine, &viewerLine, &error)) {
    std::fprintf(stderr, "sharing_bench: %s\n", error.c_str());
    CloseSharingSession(&session);
    return 1;
  }
  std::map<std::string, std::string> aes = ParseFigures(WaitForProbeLine(&session.host, "aes ", 30000));
  CloseSharingSession(&session);
  std::map<std::string, std::string> host = ParseFigures(hostLine);
  std::map<std::string, std::string> viewer = ParseFigures(viewerLine);

  double frames = Number(host, "frames");
  double viewerFrames = Number(viewer, "frames");
  double seal = Number(aes, "seal_ms");
  double open = Number(aes, "open_ms");
  double viewerThread = viewerFrames > 0 ? Number(viewer, "thread_ms") / viewerFrames : 0;
  std::printf("\nScreen sharing through lumavane-relay on loopback, %d x %d-pixel pictures, %.1f s of %s picture:\n",
              std::atoi(host["width"].c_str()), std::atoi(host["height"].c_str()), elapsed,
              picture == "move" ? "moving" : "noise");
  // Frames after the picture stopped moving are at most a few; counted in.
  std::printf("  pictures into the viewer's frameBuffer  %6.1f per second   target >= 25  %s\n",
              viewerFrames / elapsed, viewerFrames / elapsed >= 25 ? "met" : "MISSED");
  std::printf("  host: %d captures, %d frames sent (%d key frames), per picture:\n", (int)Number(host, "captures"),
              (int)frames, (int)Number(host, "keyframes"));
  PrintShare("capture (screen read and scale)", Number(host, "capture_ms"));
  PrintShare("cursor and GdiFlush", Number(host, "cursor_ms"));
  PrintShare("encode", Number(host, "encode_ms"));
  PrintShare("seal (AES-GCM, measured)", seal);
  PrintShare("send (seal and send less seal)", Number(host, "send_ms") - seal);
  PrintShare("copy into frameBuffer", Number(host, "copy_ms"));
  std::printf("  viewer: %d frames decoded and acknowledged, per picture:\n", (int)viewerFrames);
  PrintShare("open (AES-GCM, measured)", open);
  PrintShare("open+decode+ack, thread CPU", viewerThread);
  PrintShare("paint per frame (1920 x 1080 window)", Number(viewer, "paint_ms"));
  // CPU of the capture-and-send thread and of the viewer's receive thread with
  // its paints, as shares of one core over the run; the X server's own work
  // for the screen reads is not in it.
  std::printf("  CPU, %% of one core: host capture-and-send thread %.1f %%, viewer receive thread and paint %.1f %%\n",
              100.0 * Number(host, "thread_ms") / (1000.0 * elapsed),
              100.0 * (Number(viewer, "thread_ms") + Number(viewer, "paint_ms") * viewerFrames) / (1000.0 * elapsed));
  double bytes = Number(host, "bytes") + SealedOverhead * frames;
  std::printf("  on the wire: %.2f MB/s of frames (%.0f bytes per frame on average)\n", bytes / elapsed / 1e6,
              frames > 0 ? bytes / frames : 0);
  std::printf("  half size: %.1f %% of frames; window of 1: %.1f %% of frames; %d waits with the window full\n",
              frames > 0 ? 100.0 * Number(host, "half") / frames : 0,
              frames > 0 ? 100.0 * Number(host, "window1") / frames : 0, (int)Number(host, "fullwaits"));
  std::printf("  private bytes, 3 s into the session -> end: host %s -> %s, viewer %s -> %s\n",
              host["private_start"].c_str(), host["private_end"].c_str(), viewer["private_start"].c_str(),
              viewer["private_end"].c_str());
  std::printf("  every frame acknowledged once: %s (host %d sent, viewer %d decoded, %s unacknowledged at the end)\n",
              frames == viewerFrames && host["unacked"] == "0" ? "yes" : "NO", (int)frames, (int)viewerFrames,
              host["unacked"].c_str());
  std::printf("  pictures equal at the end: %s\n", host["hash"] == viewer["hash"] ? "yes" : "NO");
  return 0;
}
