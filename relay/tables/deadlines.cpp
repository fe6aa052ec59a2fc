// Intrusive doubly linked lists over connection indices: O(1) to add, move and remove.
#include "relay/tables/deadlines.h"

// Threads connection indices into one list per kind of time-out, using a link array the caller
// provides. SetDeadline moves an index to a list's tail, while the two queries look only at heads,
// so they are right only if deadlines are added to each list in non-decreasing order.
void InitDeadlineLists(DeadlineLists* lists, DeadlineLink* links, uint32_t count) {
  lists->links = links;
  for (uint32_t i = 0; i < count; i++) links[i] = DeadlineLink{-1, -1, 0, NoDeadline};
  for (DeadlineList& list : lists->lists) list = DeadlineList{-1, -1};
}

void ClearDeadline(DeadlineLists* lists, int32_t index) {
  DeadlineLink* link = &lists->links[index];
  if (link->list == NoDeadline) return;
  DeadlineList* list = &lists->lists[link->list];
  if (link->prev >= 0)
    lists->links[link->prev].next = link->next;
  else
    list->head = link->next;
  if (link->next >= 0)
    lists->links[link->next].prev = link->prev;
  else
    list->tail = link->prev;
  *link = DeadlineLink{-1, -1, 0, NoDeadline};
}

void SetDeadline(DeadlineLists* lists, uint8_t list, int32_t index, uint64_t at) {
  // Clearing comes before the tail is read; otherwise an index that is already the tail would be
  // linked to itself.
  ClearDeadline(lists, index);
  DeadlineList* target = &lists->lists[list];
  DeadlineLink* link = &lists->links[index];
  *link = DeadlineLink{target->tail, -1, at, list};
  if (target->tail >= 0)
    lists->links[target->tail].next = index;
  else
    target->head = index;
  target->tail = index;
}

// A deadline equal to now has expired. The entry stays at the head, so a caller that loops must
// clear or move it to get the next one.
int32_t ExpiredDeadline(const DeadlineLists* lists, uint8_t list, uint64_t now) {
  int32_t head = lists->lists[list].head;
  if (head < 0 || lists->links[head].at > now) return -1;
  return head;
}

uint64_t NextDeadline(const DeadlineLists* lists) {
  uint64_t next = UINT64_MAX;
  for (uint8_t id = HelloDeadline; id < DeadlineListCount; id++) {
    int32_t head = lists->lists[id].head;
    if (head >= 0 && lists->links[head].at < next) next = lists->links[head].at;
  }
  return next;
}
