// The input of the relay's fuzz targets read as a script: one byte at a time, zeros once
// it runs out, and a check that aborts so that libFuzzer reports the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct Script {
  const uint8_t* data;
  size_t size, at;
};

inline int More(const Script* s) { return s->at < s->size; }
inline uint8_t Next(Script* s) { return s->at < s->size ? s->data[s->at++] : 0; }

inline void Require(bool condition) {
  if (!condition) abort();
}
