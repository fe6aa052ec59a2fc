// Holds the test prefix's desktop for the whole test run. Wine's desktop
// process exits a few seconds after its last user; the next window a test opens
// then starts a new one, which inherits that test's output pipe and keeps the
// test "running" until it exits in turn. One idle user for the run avoids that.
#include "tests/support/message_window.h"

int main() {
  if (CreateMessageWindow("desktop keeper") == NULL) return 1;
  for (;;) Sleep(INFINITE);
}
