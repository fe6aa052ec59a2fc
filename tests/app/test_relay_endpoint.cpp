// The window tests' relay: a loopback port where nothing listens, so that a
// session started by a test fails fast and never reaches a real relay.
#include "session/relay_endpoint.h"

const char* RelayHost = "127.0.0.1";
const char* RelayPort = "1";
