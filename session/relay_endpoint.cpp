// The program's relay endpoint, fixed when the program is built.
#include "session/relay_endpoint.h"

#ifndef LUMAVANE_RELAY_HOST
#define LUMAVANE_RELAY_HOST "localhost"
#endif

const char* RelayHost = LUMAVANE_RELAY_HOST;
const char* RelayPort = "21127";
