// Process entry: the runtime calls WinMain, which hands over to RunApplication.
#include "app/application.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  return RunApplication(instance, previous, commandLine, showCommand);
}
