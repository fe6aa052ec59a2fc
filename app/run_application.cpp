// Program start-up and the message loop.
#include "app/application.h"

int RunApplication(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
