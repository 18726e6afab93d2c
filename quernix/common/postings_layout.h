#pragma once
// Layout constants of a segment's postings (".idx") and positions (".pos"), shared by the
// postings serializer and the postings readers.
//
// A field's ".idx" slice starts with the field's token count (u64 little-endian); term-info
// postings offsets count from the byte after it. Per term: [skip length VInt, skip entries]
// when doc_freq >= 128, full blocks of 128 bit-packed doc ids (strict deltas) each followed
// by its term frequencies minus one, then the tail as VInts (doc deltas, then frequencies).
// A skip entry per full block: last doc id (u32 LE), doc byte (width | strict flag), and with
// frequencies the frequency width, with positions the block's position count (u32 LE), then the
// block maximum (fieldnorm id, term frequency capped at 255).
// ".pos" per term: VInt block count k, k width bytes, k plain blocks of 128 position deltas,
// then the remaining deltas as VInts.

#include <cstddef>
#include <cstdint>

#include "quernix/common/block_packer.h"

namespace quernix::postings {

inline constexpr size_t kBlockSize = kBlockLen;
inline constexpr size_t kTotalNumTokensLen = 8;

inline constexpr size_t kSkipEntryDocsLen = 5;
inline constexpr size_t kSkipEntryFreqsLen = 8;
inline constexpr size_t kSkipEntryPositionsLen = 12;

inline constexpr uint8_t kStrictDeltaFlag = 0x40;  // in the doc byte of a skip entry
inline constexpr uint8_t kDocWidthMask = 0x3F;
// A block-max term frequency of this byte stands for every frequency from it upwards.
inline constexpr uint8_t kBlockMaxTfCap = 255;

// value[-1] of a term's first block of strict deltas, so that its first stored value is the
// first doc id itself.
inline constexpr uint32_t kFirstBlockPrevious = 0xFFFFFFFF;

}  // namespace quernix::postings
