// lumavane-probe: window, render, fixture, input or held, for the end-to-end driver.
#include "probe.h"

#include <cstring>

// Picks one of five modes by exact argument count and mode word, and returns what that mode's
// function returns as the exit code. A known word with too few or too many arguments matches
// nothing and falls through to the usage text and exit code 64, like an unknown word.
static int PrintUsage() {
  fprintf(stderr,
          "usage: lumavane-probe window CLASS\n"
          "       lumavane-probe render < JOBS\n"
          "       lumavane-probe fixture TITLE FIRST-TEXT SECOND-TEXT CLIPBOARD-TEXT\n"
          "       lumavane-probe input LOG-FILE [moving]\n"
          "       lumavane-probe held\n");
  return 64;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "window") == 0) return ReportWindow(argv[2]);
  if (argc == 2 && strcmp(argv[1], "render") == 0) return RenderTextJobs(stdin);
  if (argc == 6 && strcmp(argv[1], "fixture") == 0)
    return RunFixtureWindow(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 3 && strcmp(argv[1], "input") == 0) return RunInputProbe(argv[2], false);
  // The optional last word must be exactly "moving"; another word there ends in the usage text,
  // not in a plain input run.
  if (argc == 4 && strcmp(argv[1], "input") == 0 && strcmp(argv[3], "moving") == 0)
    return RunInputProbe(argv[2], true);
  if (argc == 2 && strcmp(argv[1], "held") == 0) return ReportHeldInput();
  return PrintUsage();
}
