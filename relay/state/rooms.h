// Rooms: a room is held by one waiting host and pairs with the first viewer that
// names it; after that it stays taken until the pair ends.
#pragma once
#include <cstdint>

#include "relay/tables/key_table.h"

enum RoomVerdict : uint8_t {
  RoomHeld,           // a host now holds the room and waits
  RoomPaired,         // a viewer met the waiting host
  RoomSecondHost,     // a host for a room that is already held or paired
  RoomNoHost,         // a viewer for a room that nobody holds
  RoomAlreadyPaired,  // a viewer for a room whose pair is running
  RoomTableFull,
};

struct RoomTable {
  KeyTable table;  // room id -> host connection, with RoomPairedBit once paired
  uint32_t waiting;
  uint32_t paired;
};

int CreateRoomTable(RoomTable* rooms, uint32_t maxRooms);
void DestroyRoomTable(RoomTable* rooms);

// Lets connection `conn` join the room in `role`; on RoomPaired, *host is the waiting host.
RoomVerdict JoinRoom(RoomTable* rooms, const uint8_t* roomId, uint64_t hash, uint8_t role, uint32_t conn,
                     uint32_t* host);

// Frees the room when `host` holds it, waiting or paired; any other connection is ignored.
void LeaveRoom(RoomTable* rooms, const uint8_t* roomId, uint64_t hash, uint32_t host);
