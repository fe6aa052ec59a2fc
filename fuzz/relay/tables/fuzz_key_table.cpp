// The relay's key table against std::map, with weak hashes so that probe runs collide
// and wrap.
#include <cstdint>
#include <cstring>
#include <map>

#include "fuzz/relay/fuzz_script.h"
#include "relay/tables/key_table.h"

namespace {

// Keys hash into a few neighbouring home slots near the end of the table, so probe
// runs collide and wrap, and every removal has to shift its run back.
void RunKeyTableScript(Script* s) {
  KeyTable table;
  if (!CreateKeyTable(&table, 12)) abort();
  std::map<uint8_t, uint32_t> model;
  uint8_t key[KeyTableKeyLength] = {};
  uint8_t homes = Next(s) % 8 + 1;
  while (More(s)) {
    uint8_t op = Next(s), n = Next(s) % 40;
    uint64_t hash = (uint64_t)(n % homes) * 3 + 27;
    key[0] = n;
    KeyTableSlot* slot = FindKey(&table, key, hash);
    auto found = model.find(n);
    Require((slot != nullptr) == (found != model.end()));
    if (found != model.end()) {
      Require(slot->value == found->second);
      if (op & 1) {
        RemoveKeySlot(&table, slot);
        model.erase(found);
      }
    } else {
      KeyTableSlot* added = InsertKey(&table, key, hash, op);
      Require((added != nullptr) == (model.size() < 12));
      if (added != nullptr) model[n] = op;
    }
    Require(table.count == model.size());
  }
  DestroyKeyTable(&table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script = {data, size, 0};
  if (size > 0) RunKeyTableScript(&script);
  return 0;
}
