// The relay endpoint of test programs: loopback, with the port chosen at run
// time (each test starts its own relay on a free port and sets RelayPort).
#include "session/relay_endpoint.h"

const char* RelayHost = "127.0.0.1";
const char* RelayPort = "21127";
