// Gives the memory of freed pending buffers back to the system after a stall ends.
#pragma once

struct RelayServer;

// Called once per loop turn: cheap unless the bytes held have fallen far below their peak.
void ReturnFreedBufferMemory(RelayServer* server);
