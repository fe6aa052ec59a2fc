// The queues of ends waiting for bandwidth tokens. The plain queue against a deque: first
// in, first out, each slot at most once, and removal from anywhere. The turns by network
// against a model of networks taking turns: the turn queue's head is always the first
// asking end of the network whose turn it is, a network whose end leaves or is served
// goes to the back while it has others asking, and the counts of joined ends and busy
// networks follow every join and leave, under colliding hashes.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "fuzz/relay/fuzz_script.h"
#include "relay/tables/network_turns.h"
#include "relay/tables/throttle_queue.h"

namespace {

void RunQueueScript(Script* s) {
  ThrottleQueue queue;
  if (!CreateThrottleQueue(&queue, 6)) abort();
  std::deque<int32_t> model;
  while (More(s)) {
    uint8_t op = Next(s), arg = Next(s);
    int32_t index = arg % 6;
    bool queued = std::find(model.begin(), model.end(), index) != model.end();
    switch (op % 3) {
      case 0:
        if (!queued) {
          PushThrottled(&queue, index);
          model.push_back(index);
        }
        break;
      case 1:
        Require(PopThrottled(&queue) == (model.empty() ? -1 : model.front()));
        if (!model.empty()) model.pop_front();
        break;
      default:
        RemoveThrottled(&queue, index);
        if (queued) model.erase(std::find(model.begin(), model.end(), index));
        break;
    }
    Require(queue.count == model.size());
    Require(PeekThrottled(&queue) == (model.empty() ? -1 : model.front()));
  }
  DestroyThrottleQueue(&queue);
}

const int32_t Ends = 12, Networks = 5;

struct TurnsModel {
  std::vector<int> networkOf = std::vector<int>(Ends, -1);  // -1 while not joined
  std::vector<bool> asked = std::vector<bool>(Ends, false);
  std::deque<int> order;                                         // networks, whose turn first
  std::vector<std::deque<int32_t>> asking = std::vector<std::deque<int32_t>>(Networks);
};

void ModelLeave(TurnsModel* m, int32_t end) {
  int network = m->networkOf[end];
  if (network < 0) return;
  m->networkOf[end] = -1;
  if (!m->asked[end]) return;
  m->asked[end] = false;
  std::deque<int32_t>* asking = &m->asking[network];
  bool hadTurn = asking->front() == end;
  asking->erase(std::find(asking->begin(), asking->end(), end));
  if (!hadTurn) return;
  m->order.erase(std::find(m->order.begin(), m->order.end(), network));
  if (!asking->empty()) m->order.push_back(network);
}

void ModelAsk(TurnsModel* m, int32_t end) {
  int network = m->networkOf[end];
  m->asked[end] = true;
  if (m->asking[network].empty()) m->order.push_back(network);
  m->asking[network].push_back(end);
}

void CheckTurns(const TurnsModel& m, const NetworkTurns* turns, const ThrottleQueue* queue) {
  Require(queue->count == m.order.size());
  Require(PeekThrottled(queue) == (m.order.empty() ? -1 : m.asking[m.order.front()].front()));
  std::vector<bool> busy(Networks, false);
  uint32_t joined = 0;
  for (int network : m.networkOf) {
    if (network < 0) continue;
    joined++;
    busy[network] = true;
  }
  Require(JoinedEnds(turns) == joined);
  Require(BusyNetworks(turns) == (uint32_t)std::count(busy.begin(), busy.end(), true));
}

void RunTurnsScript(Script* s) {
  NetworkTurns turns;
  ThrottleQueue queue;
  if (!CreateNetworkTurns(&turns, Ends) || !CreateThrottleQueue(&queue, Ends)) abort();
  TurnsModel m;
  while (More(s)) {
    uint8_t op = Next(s), arg = Next(s);
    int32_t end = arg % Ends;
    int network = (arg / Ends) % Networks;
    uint8_t key[16] = {};
    key[15] = (uint8_t)network;
    switch (op % 4) {
      case 0:  // joins, as an end short of its own tokens does before it asks
        if (m.networkOf[end] >= 0) break;
        JoinNetworkTurns(&turns, end, key, (uint64_t)network % 2);
        m.networkOf[end] = network;
        break;
      case 1:  // asks for its turn
        if (m.networkOf[end] < 0 || m.asked[end]) break;
        QueueNetworkTurn(&turns, &queue, end);
        ModelAsk(&m, end);
        break;
      case 2:  // the head is served and leaves; it may join and ask again later
        if (m.order.empty()) break;
        end = PopThrottled(&queue);
        Require(end == m.asking[m.order.front()].front());
        LeaveNetworkTurns(&turns, &queue, end);
        ModelLeave(&m, end);
        break;
      default:  // closes wherever it waits
        LeaveNetworkTurns(&turns, &queue, end);
        ModelLeave(&m, end);
    }
    CheckTurns(m, &turns, &queue);
  }
  DestroyThrottleQueue(&queue);
  DestroyNetworkTurns(&turns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script = {data, size, 0};
  RunQueueScript(&script);
  script.at = 0;
  RunTurnsScript(&script);
  return 0;
}
