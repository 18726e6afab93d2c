#pragma once
// Fieldnorm ids: the length of a field in one document (its token count, or its number of values)
// stored as one byte, an index into a fixed table of 256 strictly increasing lengths. Ids 0-39
// are exact; above, the step between lengths doubles every 8 ids. Writers and readers (BM25
// length normalisation, block maxima) share this one table.

#include <array>
#include <cmath>
#include <cstdint>

namespace quernix {

inline constexpr std::array<uint32_t, 256> FIELD_NORMS_TABLE = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t id = 0; id < 256; ++id) {
    if (id < 40) {
      t[id] = id;
    } else {
      const uint32_t k = id - 40;
      t[id] = ((8 + k % 8) << (k / 8 + 1)) + 24;
    }
  }
  return t;
}();

inline constexpr uint32_t id_to_fieldnorm(uint8_t id) { return FIELD_NORMS_TABLE[id]; }

// The largest id whose length does not exceed `fieldnorm`: a bisection without data branches.
inline constexpr uint8_t fieldnorm_to_id(uint32_t fieldnorm) {
  uint32_t index = fieldnorm >= FIELD_NORMS_TABLE[128] ? 128 : 0;
  for (uint32_t step = 64; step > 0; step /= 2) {
    index += FIELD_NORMS_TABLE[index + step] <= fieldnorm ? step : 0;
  }
  return static_cast<uint8_t>(index);
}

// The average field length that BM25 divides by, as the writer's block maxima and the searches
// both use it: a field without tokens, or without documents, has no positive finite average and
// its lengths are then taken as they are.
inline float bm25_usable_average(float average) {
  return average > 0 && std::isfinite(average) ? average : 1.0f;
}

}  // namespace quernix
