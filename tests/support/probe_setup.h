// Test support (Windows): what every session probe does before its session:
// the windows the session code expects, and the invitation minted (host) or
// taken from the edit box the way the program takes a paste (viewer).
#pragma once

// A message-only main window with the invitation edit box under it. 0 on failure.
int CreateProbeWindows();

// Host (role 1): mints an invitation and prints "invitation CODE". Viewer:
// puts code into the edit box and parses it as the program does. 0 on failure.
int PrepareInvitation(int role, const char* code);
