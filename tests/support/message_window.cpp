// The message-only window of test programs.
#include "tests/support/message_window.h"

HWND CreateMessageWindow(const char* title) {
  return CreateWindowExA(0, "STATIC", title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}
