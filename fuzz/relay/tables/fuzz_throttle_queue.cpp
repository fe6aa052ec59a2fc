// The throttle queue against a deque: first in, first out, each slot at most once, and
// removal from anywhere.
#include <algorithm>
#include <cstdint>
#include <deque>

#include "fuzz/relay/fuzz_script.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script = {data, size, 0};
  RunQueueScript(&script);
  return 0;
}
