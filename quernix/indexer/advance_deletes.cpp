/*
 * Runs queued deletes as queries over a segment's reader and clears the matching bits in an alive
 * bitset. For a new segment the bitset goes back to the caller; for an existing one it is combined
 * with the earlier deletes and, if more documents are gone, written as a deletes file before the
 * entry takes the new meta. Both paths step the cursor after a delete has run completely and stop
 * at the first one above the target, which relies on the queue being in ascending opstamp order.
 */
#include "quernix/indexer/advance_deletes.h"

#include <algorithm>
#include <bit>

#include "quernix/common/vint.h"
#include "quernix/query/weight.h"
#include "quernix/reader/segment_reader.h"
#include "quernix/reader/segment_reader_cache.h"

namespace quernix {

namespace {

// Runs the delete's weight over the reader and hands each matching document to on_doc.
template <class F>
Result<void> for_each_deleted(const QueuedDelete& op, const SegmentReader& reader, F on_doc) {
  return op.target->for_each_no_score(reader, [&](std::span<const std::uint32_t> docs) {
    for (std::uint32_t d : docs) on_doc(d);
  });
}

}  // namespace

Result<std::optional<BitSet>> apply_deletes_to_new_segment(const Segment& segment,
                                                           DeleteQueueCursor& cursor,
                                                           const std::vector<Opstamp>& doc_opstamps) {
  if (!cursor.has_current()) return std::optional<BitSet>();
  if (doc_opstamps.empty()) panic("Empty DocOpstamp is forbidden");
  const Opstamp target = *std::max_element(doc_opstamps.begin(), doc_opstamps.end());
  auto reader = segment.index().segment_readers().open(segment);
  if (!reader) return std::unexpected(reader.error());
  BitSet alive = BitSet::with_max_value_and_full(reader->max_doc());
  bool changed = false;
  while (const QueuedDelete* op = cursor.current()) {
    // This delete is newer than every document of the segment. It stays current in the caller's
    // cursor, to be applied when the segment is next advanced.
    if (op->opstamp > target) break;
    auto r = for_each_deleted(*op, *reader, [&](std::uint32_t d) {
      // With document opstamps {3, 7}, a delete at 5 that matches both clears document 0 (3 < 5)
      // and keeps document 1, which was added after it.
      if (d < doc_opstamps.size() && doc_opstamps[d] < op->opstamp) {
        alive.remove(d);
        changed = true;
      }
    });
    if (!r) return std::unexpected(r.error());
    cursor.step();
  }
  if (!changed) return std::optional<BitSet>();
  return std::optional<BitSet>(std::move(alive));
}

Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target) {
  auto advanced = apply_queued_deletes(segment, entry, target);
  if (!advanced) return std::unexpected(advanced.error());
  if (!*advanced) return {};
  return write_deletes_file(entry, **advanced);
}

Result<std::optional<AdvancedDeletes>> apply_queued_deletes(const Segment& segment, SegmentEntry& entry,
                                                            Opstamp target) {
  const SegmentMeta& meta = entry.meta;
  if (meta.deletes() && meta.deletes()->opstamp == target) return std::nullopt;
  // A bitset left in the entry counts as work even when the queue has nothing, since its deletes
  // may not be in a file yet.
  if (!entry.alive_bitset && !entry.delete_cursor.has_current()) return std::nullopt;
  // The segment's readers are most often open already, in the searcher or for a commit before.
  auto reader = segment.index().segment_readers().open(segment);
  if (!reader) return std::unexpected(reader.error());
  const std::uint32_t max_doc = reader->max_doc();
  // Works on a copy, so the entry's own bitset is unchanged whether this succeeds or fails.
  BitSet alive = entry.alive_bitset ? *entry.alive_bitset : BitSet::with_max_value_and_full(max_doc);
  const std::uint32_t deleted_before = meta.num_deleted_docs();
  while (const QueuedDelete* op = entry.delete_cursor.current()) {
    if (op->opstamp > target) break;
    auto r = for_each_deleted(*op, *reader, [&](std::uint32_t d) { alive.remove(d); });
    if (!r) return std::unexpected(r.error());
    entry.delete_cursor.step();
  }
  // Keeps only documents alive on both sides. If the reader's file had document 1 deleted and the
  // queue now removes document 4, both end up cleared; without this step document 1 would come
  // back.
  if (const AliveBitSet* previous = reader->alive_bitset())
    alive.intersect_update(BitSetView(previous->words(), previous->size_in_bits()));
  const std::uint32_t alive_count = static_cast<std::uint32_t>(alive.len());
  // The clamp keeps the unsigned subtraction from wrapping below zero.
  const std::uint32_t deleted_now = max_doc - std::min(alive_count, max_doc);
  // With 10 documents and 2 deleted before, 7 alive gives 3 and goes on, while 8 alive gives 2 and
  // needs no new file. The cursor has moved past the applied deletes either way.
  if (deleted_now <= deleted_before) return std::nullopt;
  // The new deletes file gets a valid checksum: what it was computed from must be sound.
  if (auto sound = segment.verify_checksums(); !sound) return std::unexpected(sound.error());
  return AdvancedDeletes{segment.with_delete_meta(deleted_now, target), std::move(alive)};
}

Result<void> write_deletes_file(SegmentEntry& entry, const AdvancedDeletes& advanced,
                                std::shared_ptr<TerminateGroup> group) {
  auto out = advanced.with_deletes.open_write(SegmentComponent::Delete);
  if (!out) return std::unexpected(out.error());
  // Must be set before the bitset is written, because write_alive_bitset terminates the file
  // itself.
  if (group) out->terminate_in(std::move(group));
  if (auto w = write_alive_bitset(advanced.alive, *out); !w) return std::unexpected(QuernixError::io(w.error()));
  // Done last: when opening or writing fails, the entry still names its previous deletes file.
  entry.meta = advanced.with_deletes.meta();
  return {};
}

IoResult<void> write_alive_bitset(const BitSet& alive, WritePtr& out) {
  std::vector<std::uint8_t> bytes;
  // The exact size: 70 documents take two words, so 4 + 2 * 8 = 20 bytes.
  bytes.reserve(4 + alive.words().size() * 8);
  append_u32_le(alive.max_value(), bytes);
  for (std::uint64_t w : alive.words()) append_u64_le(w, bytes);
  if (auto r = out.write_all(bytes); !r) return r;
  if (auto r = out.flush(); !r) return r;
  return out.terminate();
}

}  // namespace quernix
