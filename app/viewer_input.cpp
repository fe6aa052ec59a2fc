// The viewer's mouse and keyboard capture. Until input forwarding is built
// the window takes no viewer input: every message goes on to DefWindowProcA
// and losing the focus queues nothing.
#include "app/viewer_input.h"

int CaptureViewerMouse(UINT, POINT, WPARAM) { return 0; }

int CaptureViewerKey(UINT, WPARAM, LPARAM) { return 0; }

void CaptureViewerFocusLoss() {}
