// The sharing stages the session hands over to once approval is done, until the
// host's capture loop and the viewer's receive loop exist: each session ends at
// the hand-over with its stage's end sentence. This file goes away when screen/
// defines RunHostSharingStage and RunViewerReceiveStage; nothing else lives here,
// so a test program may define both itself to stop at the hand-over.
#include "session/end_reasons.h"
#include "session/session.h"

const char* RunHostSharingStage(int) { return EndSharingStopped; }

const char* RunViewerReceiveStage() { return EndViewerSessionEnded; }
