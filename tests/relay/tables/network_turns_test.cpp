// Turns by network against a model: the turn queue holds one end per network, in order,
// and a network's next end takes the place of the one that leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "relay/tables/network_turns.h"

namespace {

// Applies random joins, services and departures to the real turn tables and to a model made of
// plain deques, and after each step requires the same head, queue length and counts from both. The
// model keeps one end per network in turns and that network's other ends in waiting, with inTurns
// naming the one that is queued. ModelLeave removes an end from whichever place it holds and
// promotes the next waiting one.
struct Model {
  std::vector<int> joined;  // per end: its network, or -1
  std::deque<int> turns;
  std::vector<std::deque<int>> waiting;
  std::vector<int> inTurns, ends;
};

void Erase(std::deque<int>* queue, int value) {
  queue->erase(std::remove(queue->begin(), queue->end(), value), queue->end());
}

void ModelLeave(Model* model, int end) {
  int network = model->joined[end];
  if (network < 0) return;
  model->joined[end] = -1;
  model->ends[network]--;
  // An end that was only waiting leaves the turn order as it is; only the queued end opens a place
  // for a successor.
  if (model->inTurns[network] != end) return Erase(&model->waiting[network], end);
  Erase(&model->turns, end);
  model->inTurns[network] = -1;
  if (model->waiting[network].empty()) return;
  model->inTurns[network] = model->waiting[network].front();
  model->waiting[network].pop_front();
  // The successor goes to the tail, not into the freed place: with turns 3, 1 and end 8 waiting
  // behind 3, the departure of 3 gives 1, 8.
  model->turns.push_back(model->inTurns[network]);
}

TEST(RelayNetworkTurns, OneEndPerNetworkTakesItsTurnInOrder) {
  const int endCount = 64, networkCount = 5;
  NetworkTurns turns;
  ThrottleQueue queue;
  ASSERT_TRUE(CreateNetworkTurns(&turns, endCount));
  ASSERT_TRUE(CreateThrottleQueue(&queue, endCount));
  Model model = {std::vector<int>(endCount, -1),
                 {},
                 std::vector<std::deque<int>>(networkCount),
                 std::vector<int>(networkCount, -1),
                 std::vector<int>(networkCount, 0)};
  std::mt19937 random(27);
  for (int step = 0; step < 20000; step++) {
    int end = (int)(random() % endCount), network = end % networkCount;
    uint8_t key[16] = {};
    key[0] = (uint8_t)network;
    switch (random() % 3) {
      case 0:  // joins and asks for its turn
        if (model.joined[end] >= 0) break;
        // Networks 0, 2 and 4 share hash 0, and 1 and 3 share hash 1, so only the key bytes tell
        // them apart.
        JoinNetworkTurns(&turns, end, key, (uint64_t)network % 2);  // colliding hashes
        QueueNetworkTurn(&turns, &queue, end);
        model.joined[end] = network;
        model.ends[network]++;
        if (model.inTurns[network] >= 0) {
          model.waiting[network].push_back(end);
        } else {
          model.inTurns[network] = end;
          model.turns.push_back(end);
        }
        break;
      case 1:  // the head is served
        if (model.turns.empty()) break;
        end = PopThrottled(&queue);
        ASSERT_EQ(model.turns.front(), end);
        // The pop has already taken this end out of the queue, so here leaving must work for an
        // end that is joined but no longer queued.
        LeaveNetworkTurns(&turns, &queue, end);
        ModelLeave(&model, end);
        break;
      default:  // closes wherever it waits
        // The end may not be joined at all; the model then stays as it was, and the checks below
        // hold the tables to the same.
        LeaveNetworkTurns(&turns, &queue, end);
        ModelLeave(&model, end);
    }
    ASSERT_EQ(model.turns.empty() ? -1 : model.turns.front(), PeekThrottled(&queue)) << "step " << step;
    ASSERT_EQ(model.turns.size(), queue.count) << "step " << step;
    uint32_t busy =
        (uint32_t)std::count_if(model.ends.begin(), model.ends.end(), [](int n) { return n > 0; });
    ASSERT_EQ(busy, BusyNetworks(&turns)) << "step " << step;
    ASSERT_EQ((uint32_t)std::count_if(model.joined.begin(), model.joined.end(), [](int n) { return n >= 0; }),
              JoinedEnds(&turns))
        << "step " << step;
  }
  DestroyThrottleQueue(&queue);
  DestroyNetworkTurns(&turns);
}

}  // namespace
