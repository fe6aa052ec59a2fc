// The log buffer against a string of what should come out: whole lines only, in order,
// and every line that did not fit counted as dropped.
#include <cstdint>
#include <string>

#include "fuzz/relay/fuzz_script.h"
#include "relay/log/log_buffer.h"

namespace {

void RunLogScript(Script* s) {
  char ring[64];
  LogBuffer buffer;
  InitLogBuffer(&buffer, ring, sizeof(ring));
  std::string kept, out;
  uint64_t dropped = 0;
  while (More(s)) {
    uint8_t op = Next(s), arg = Next(s);
    if (op % 3 == 0) {
      std::string line(arg % 40, (char)('a' + op % 26));
      line += '\n';
      if (AppendLogLine(&buffer, line.data(), (uint32_t)line.size()))
        kept += line;
      else
        dropped++;
    } else {
      const char* data = nullptr;
      uint32_t n = LogBufferSpan(&buffer, &data);
      uint32_t take = n == 0 ? 0 : arg % (n + 1);
      out.append(data, take);
      ConsumeLogBytes(&buffer, take);
    }
    Require(buffer.length <= buffer.size && buffer.droppedTotal == dropped);
    Require(kept.compare(0, out.size(), out) == 0 && kept.size() - out.size() == buffer.length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script = {data, size, 0};
  RunLogScript(&script);
  return 0;
}
