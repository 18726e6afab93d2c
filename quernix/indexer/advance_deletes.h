#pragma once

// Applying queued deletes to segments. A freshly written segment takes only the deletes issued
// after its documents (by their own opstamps); an existing segment takes every queued delete up
// to a target opstamp, and a grown set of deleted documents is written as a new deletes file,
// "<segment id>.<target opstamp>.del": N (u32 LE, the segment's max_doc), the alive bitset as
// u64 LE words (bit d mod 64 of word d / 64 set = document d alive, bits from N on clear), then
// the managed footer.

#include <memory>
#include <optional>
#include <vector>

#include "quernix/common/bitset.h"
#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/index/segment.h"
#include "quernix/indexer/segment_register.h"

namespace quernix {

// A delete removes only documents added before it: document d is cleared when its opstamp is
// lower than the delete's. The cursor ends after the last delete applied (deletes above the
// segment's highest document opstamp are left). None when nothing was deleted; the segment is
// opened only when the cursor has a delete.
Result<std::optional<BitSet>> apply_deletes_to_new_segment(const Segment& segment,
                                                           DeleteQueueCursor& cursor,
                                                           const std::vector<Opstamp>& doc_opstamps);

// Brings the entry's deletes up to the target opstamp; on success its meta names the current
// deletes file. A segment whose files do not match their checksums gets no new deletes file
// (DataCorruption). The cursor may have moved also when writing the file fails.
Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target);

// advance_deletes in two steps, so that a commit records the names of all its new deletes files
// in one ".managed.json" write before it creates them: the deletes applied (the cursor steps
// past them) and, when more documents are deleted than the meta says, the new meta with its
// alive bitset; then that file written, after which the entry's meta is the new one.
struct AdvancedDeletes {
  Segment with_deletes;  // the new meta, naming the deletes file
  BitSet alive;
};
Result<std::optional<AdvancedDeletes>> apply_queued_deletes(const Segment& segment, SegmentEntry& entry,
                                                            Opstamp target);
// With a group, the file's terminate only begins: it is complete once the group's wait returns.
Result<void> write_deletes_file(SegmentEntry& entry, const AdvancedDeletes& advanced,
                                std::shared_ptr<TerminateGroup> group = nullptr);

IoResult<void> write_alive_bitset(const BitSet& alive, WritePtr& out);

}  // namespace quernix
