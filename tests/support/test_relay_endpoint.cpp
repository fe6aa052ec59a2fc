// The relay endpoint of test programs: loopback, with the port chosen at run
// time (each test starts its own relay on a free port and sets RelayPort).
// Until a test does, sessions go to port 1, where nothing listens, so they fail
// fast and never reach a relay another run may have on the program's own port.
#include "session/relay_endpoint.h"

const char* RelayHost = "127.0.0.1";
const char* RelayPort = "1";
