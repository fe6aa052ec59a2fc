// The session thread's last stages, the screen's part of a session: the host's
// capture and send loop and the viewer's receive loop. Each returns null when
// it hands over, else the reason the session ends with.
#pragma once

// Host: the capture and send loop, entered once Sharing was posted.
const char* RunHostSharingStage(int controlAllowed);
// Viewer: the receive loop, entered once Viewing was posted.
const char* RunViewerReceiveStage();
