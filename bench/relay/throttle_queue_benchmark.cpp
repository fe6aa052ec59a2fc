// Throttle queue cost when every capped end closes at once (Google Benchmark): N ends
// queued, then all taken out in a shuffled order, as a mass close reaches them in
// whatever order the poller reports. The complexity fit says how the cost grows with N.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "relay/tables/throttle_queue.h"

namespace {

std::vector<int32_t> ShuffledIndices(int32_t count) {
  std::vector<int32_t> order(count);
  for (int32_t i = 0; i < count; i++) order[i] = i;
  uint32_t state = 12345;
  for (int32_t i = count - 1; i > 0; i--) {
    state = state * 1103515245u + 12345u;
    int32_t j = (int32_t)((state >> 8) % (uint32_t)(i + 1));
    int32_t kept = order[i];
    order[i] = order[j];
    order[j] = kept;
  }
  return order;
}

void BM_CappedEndsCloseAtOnce(benchmark::State& state) {
  const int32_t ends = (int32_t)state.range(0);
  const std::vector<int32_t> closing = ShuffledIndices(ends);
  ThrottleQueue queue;
  if (!CreateThrottleQueue(&queue, (uint32_t)ends)) {
    state.SkipWithError("out of memory");
    return;
  }
  for (auto _ : state) {
    for (int32_t i = 0; i < ends; i++) PushThrottled(&queue, i);
    for (int32_t index : closing) RemoveThrottled(&queue, index);
    benchmark::DoNotOptimize(queue.count);
  }
  DestroyThrottleQueue(&queue);
  state.SetItemsProcessed(state.iterations() * ends);
  state.SetComplexityN(ends);
}

BENCHMARK(BM_CappedEndsCloseAtOnce)->RangeMultiplier(2)->Range(1250, 10000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
