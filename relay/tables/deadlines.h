// Deadline lists: every connection waits in at most one list (hello, held room, idle
// pair, closing), each with one fixed time-out, so appending at the tail keeps every
// list sorted and the head is always the next to expire.
#pragma once
#include <cstdint>

enum DeadlineListId : uint8_t {
  NoDeadline,
  HelloDeadline,
  RoomDeadline,
  IdleDeadline,
  LingerDeadline,
  DeadlineListCount
};

struct DeadlineLink {
  int32_t prev, next;
  uint64_t at;  // ms on the monotonic clock
  uint8_t list;
};

struct DeadlineList {
  int32_t head, tail;
};

struct DeadlineLists {
  DeadlineLink* links;  // one per connection slot
  DeadlineList lists[DeadlineListCount];
};

// links must have one entry per index that will be used.
void InitDeadlineLists(DeadlineLists* lists, DeadlineLink* links, uint32_t count);

// Puts `index` at the tail of `list` with deadline `at`, leaving any list it was in.
void SetDeadline(DeadlineLists* lists, uint8_t list, int32_t index, uint64_t at);
void ClearDeadline(DeadlineLists* lists, int32_t index);

// The index at the head of `list` when its deadline is at or before `now`, else -1.
int32_t ExpiredDeadline(const DeadlineLists* lists, uint8_t list, uint64_t now);

// The earliest deadline over all lists, or UINT64_MAX when every list is empty.
uint64_t NextDeadline(const DeadlineLists* lists);
