// Room matching over the fixed key table. Only hosts create rooms, so the table holds
// at most one entry per open connection.
#include "relay/state/rooms.h"

#include "relay/wire/hello.h"

// Matches hosts and viewers through one table entry per room, whose value is the host's connection
// index, with the top bit set once a viewer has joined. JoinRoom looks the entry up once and
// passes it to the host or viewer half; LeaveRoom removes it. Connection indices must stay below
// 0x80000000 to leave that bit free.
static const uint32_t RoomPairedBit = 0x80000000u;

int CreateRoomTable(RoomTable* rooms, uint32_t maxRooms) {
  rooms->waiting = 0;
  rooms->paired = 0;
  return CreateKeyTable(&rooms->table, maxRooms);
}

void DestroyRoomTable(RoomTable* rooms) { DestroyKeyTable(&rooms->table); }

static RoomVerdict JoinRoomAsHost(RoomTable* rooms, KeyTableSlot* slot, const uint8_t* roomId, uint64_t hash,
                                  uint32_t conn) {
  if (slot != nullptr) return RoomSecondHost;
  // The key is known to be absent here, so null can only mean a full table.
  if (InsertKey(&rooms->table, roomId, hash, conn) == nullptr) return RoomTableFull;
  rooms->waiting++;
  return RoomHeld;
}

static RoomVerdict JoinRoomAsViewer(RoomTable* rooms, KeyTableSlot* slot, uint32_t* host) {
  if (slot == nullptr) return RoomNoHost;
  if (slot->value & RoomPairedBit) return RoomAlreadyPaired;
  *host = slot->value;
  // Host 5 is now stored as 0x80000005; *host was read before, so the caller gets the bare index.
  slot->value |= RoomPairedBit;
  rooms->waiting--;
  rooms->paired++;
  return RoomPaired;
}

RoomVerdict JoinRoom(RoomTable* rooms, const uint8_t* roomId, uint64_t hash, uint8_t role, uint32_t conn,
                     uint32_t* host) {
  KeyTableSlot* slot = FindKey(&rooms->table, roomId, hash);
  if (role == RelayRoleHost) return JoinRoomAsHost(rooms, slot, roomId, hash, conn);
  return JoinRoomAsViewer(rooms, slot, host);
}

void LeaveRoom(RoomTable* rooms, const uint8_t* roomId, uint64_t hash, uint32_t host) {
  KeyTableSlot* slot = FindKey(&rooms->table, roomId, hash);
  // The holder is compared without the paired bit, so a viewer or refused second host naming this
  // room cannot free it.
  if (slot == nullptr || (slot->value & ~RoomPairedBit) != host) return;
  if (slot->value & RoomPairedBit)
    rooms->paired--;
  else
    rooms->waiting--;
  RemoveKeySlot(&rooms->table, slot);
}
