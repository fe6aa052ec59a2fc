// Where the session connects: the relay's host name and its service port.
// The program's values are fixed at build time; test programs link their own.
#pragma once

extern const char* RelayHost;
extern const char* RelayPort;
