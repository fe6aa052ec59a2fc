// Holders are ranked in lists by count, each in the order its holders reached that count;
// a count changes by one at a time, so the top rank is found again in one step when its
// last holder leaves it.
#include "relay/policy/hello_holders.h"

#include <cstdlib>

// Tracks which address holds how many unfinished hellos and picks the one to give up under
// pressure. Two kinds of linked list share the work: each holder chains its hello slots from
// oldest to newest, and holders with equal counts are chained in a rank. AddHeldHello and
// RemoveHeldHello take the holder out of its rank, change its count and put it back, so ranks and
// topCount stay in step. A slot must be added before it is removed, and nothing here takes a lock.
int CreateHelloHolders(HelloHolders* holders, uint32_t slots) {
  holders->maxCount = slots;
  holders->topCount = 0;
  holders->holders = (HelloHolder*)calloc(slots, sizeof(HelloHolder));
  holders->freeHolders = (int32_t*)calloc(slots, sizeof(int32_t));
  holders->holderOf = (int32_t*)calloc(slots, sizeof(int32_t));
  holders->next = (int32_t*)calloc(slots, sizeof(int32_t));
  holders->prev = (int32_t*)calloc(slots, sizeof(int32_t));
  // Ranks are indexed by the count itself, so 4 slots need indexes up to 4, for one address
  // holding them all.
  holders->rankHeads = (int32_t*)calloc(slots + 1, sizeof(int32_t));
  holders->rankTails = (int32_t*)calloc(slots + 1, sizeof(int32_t));
  if (holders->holders == nullptr || holders->freeHolders == nullptr || holders->holderOf == nullptr ||
      holders->next == nullptr || holders->prev == nullptr || holders->rankHeads == nullptr ||
      holders->rankTails == nullptr || !CreateKeyTable(&holders->byKey, slots))
    return 0;
  for (uint32_t i = 0; i < slots; i++) holders->freeHolders[i] = (int32_t)(slots - 1 - i);
  holders->freeCount = slots;
  // Index 0 is a real holder, so an empty rank is marked with -1.
  for (uint32_t i = 0; i <= slots; i++) holders->rankHeads[i] = holders->rankTails[i] = -1;
  return 1;
}

void DestroyHelloHolders(HelloHolders* holders) {
  DestroyKeyTable(&holders->byKey);
  free(holders->holders);
  free(holders->freeHolders);
  free(holders->holderOf);
  free(holders->next);
  free(holders->prev);
  free(holders->rankHeads);
  free(holders->rankTails);
}

// Must run while count still has its old value, since that selects the list to mend. If the only
// holder at 5 leaves and the next rank in use is 2, topCount falls to 2, and JoinRank raises it
// again as needed.
static void LeaveRank(HelloHolders* holders, int32_t index) {
  HelloHolder* holder = &holders->holders[index];
  if (holder->prevInRank >= 0)
    holders->holders[holder->prevInRank].nextInRank = holder->nextInRank;
  else
    holders->rankHeads[holder->count] = holder->nextInRank;
  if (holder->nextInRank >= 0)
    holders->holders[holder->nextInRank].prevInRank = holder->prevInRank;
  else
    holders->rankTails[holder->count] = holder->prevInRank;
  while (holders->topCount > 0 && holders->rankHeads[holders->topCount] < 0) holders->topCount--;
}

// Joins at the tail, so a rank's head is the holder that has been at that count longest.
static void JoinRank(HelloHolders* holders, int32_t index) {
  HelloHolder* holder = &holders->holders[index];
  holder->prevInRank = holders->rankTails[holder->count];
  holder->nextInRank = -1;
  if (holder->prevInRank >= 0)
    holders->holders[holder->prevInRank].nextInRank = index;
  else
    holders->rankHeads[holder->count] = index;
  holders->rankTails[holder->count] = index;
  if (holder->count > holders->topCount) holders->topCount = holder->count;
}

static int32_t HolderFor(HelloHolders* holders, const uint8_t key[16], uint64_t hash) {
  KeyTableSlot* found = FindKey(&holders->byKey, key, hash);
  if (found != nullptr) return (int32_t)found->value;
  // The stack cannot be empty here: there are as many holders as slots, and a holder in use has at
  // least one hello.
  int32_t index = holders->freeHolders[--holders->freeCount];
  InsertKey(&holders->byKey, key, hash, (uint32_t)index);
  HelloHolder* holder = &holders->holders[index];
  holder->count = 0;
  holder->oldest = holder->newest = -1;
  return index;
}

void AddHeldHello(HelloHolders* holders, int32_t slot, const uint8_t key[16], uint64_t hash) {
  int32_t index = HolderFor(holders, key, hash);
  HelloHolder* holder = &holders->holders[index];
  // A holder just made has count 0 and is in no rank yet, so there is nothing to leave.
  if (holder->count > 0) LeaveRank(holders, index);
  holders->holderOf[slot] = index;
  holders->prev[slot] = holder->newest;
  holders->next[slot] = -1;
  if (holder->newest >= 0)
    holders->next[holder->newest] = slot;
  else
    holder->oldest = slot;
  holder->newest = slot;
  holder->count++;
  JoinRank(holders, index);
}

// The holder is found through holderOf; the key is needed only to drop the table entry when the
// last hello goes.
void RemoveHeldHello(HelloHolders* holders, int32_t slot, const uint8_t key[16], uint64_t hash) {
  int32_t index = holders->holderOf[slot];
  HelloHolder* holder = &holders->holders[index];
  LeaveRank(holders, index);
  if (holders->prev[slot] >= 0)
    holders->next[holders->prev[slot]] = holders->next[slot];
  else
    holder->oldest = holders->next[slot];
  if (holders->next[slot] >= 0)
    holders->prev[holders->next[slot]] = holders->prev[slot];
  else
    holder->newest = holders->prev[slot];
  // An address going from 3 to 2 joins the tail of rank 2; one reaching 0 joins no rank, and its
  // key and holder are released.
  if (--holder->count > 0) return JoinRank(holders, index);
  KeyTableSlot* found = FindKey(&holders->byKey, key, hash);
  if (found != nullptr) RemoveKeySlot(&holders->byKey, found);
  holders->freeHolders[holders->freeCount++] = index;
}

int32_t OldestOfTopHolder(const HelloHolders* holders, int (*evictable)(const void* context, int32_t slot),
                          const void* context) {
  enum : int { StepsAtMost = 64 };
  // From here on topCount is at least 2, so the top rank has a head for the final fallback.
  if (holders->topCount < 2) return -1;
  int steps = 0;
  for (uint32_t count = holders->topCount; count >= 2 && steps < StepsAtMost; count--)
    for (int32_t index = holders->rankHeads[count]; index >= 0 && steps < StepsAtMost; steps++) {
      // Only a holder's oldest hello is tried. The step limit spans all ranks, so one call asks
      // about at most 64 holders however many there are.
      int32_t oldest = holders->holders[index].oldest;
      if (evictable(context, oldest)) return oldest;
      index = holders->holders[index].nextInRank;
    }
  return holders->holders[holders->rankHeads[holders->topCount]].oldest;
}
