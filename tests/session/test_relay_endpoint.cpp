// Test programs connect to a relay of their own: each test points RelayPort at a
// listener it opened on a free loopback port.
#include "session/relay_endpoint.h"

const char* RelayHost = "127.0.0.1";
const char* RelayPort = "21127";
