// Little-endian numbers in byte layouts that are written to files: the
// low byte first, whatever the host's order.
#pragma once

#include <cstdint>

namespace common {

// Writes `value` into the 8 bytes at `at`, low byte first.
inline void PutLe64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 8 bytes at `at`, low byte first.
inline uint64_t GetLe64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

}  // namespace common
