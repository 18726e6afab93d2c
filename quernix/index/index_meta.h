#pragma once

// The index metadata file "meta.json": which segments make up the committed state, with the
// schema, the settings, the last commit's opstamp and payload. Written whole with the exact
// indented layout and read back strictly. Also the registry of live segment records.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/json.h"
#include "quernix/directory/directory.h"
#include "quernix/directory/footer.h"
#include "quernix/schema/schema.h"
#include "quernix/store/compression.h"

namespace quernix {

using Opstamp = std::uint64_t;

struct SegmentId {
  std::array<std::uint8_t, 16> bytes{};

  static SegmentId generate();  // random (version 4)
  // 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces or after "urn:uuid:";
  // either case. The error is the reason.
  static std::expected<SegmentId, std::string> parse(std::string_view text);
  std::string uuid_string() const;  // hyphenated, lowercase
  std::string hex() const;          // 32 lowercase digits: the file-name form
  std::string short_uuid_string() const { return hex().substr(0, 8); }
  std::string debug() const;  // Seg("0a1b2c3d"): the short form, as log lines show an id
  auto operator<=>(const SegmentId&) const = default;
};

struct SegmentIdHash {
  std::size_t operator()(const SegmentId& id) const;
};

// "[Seg(\"..\"), Seg(\"..\")]"; the multi-line form puts each id on an indented line of its own.
std::string debug_segment_ids(std::span<const SegmentId> ids, bool multi_line = false);

struct DeleteMeta {
  std::uint32_t num_deleted_docs = 0;  // never above the segment's max_doc
  Opstamp opstamp = 0;
  bool operator==(const DeleteMeta&) const = default;
  std::string debug() const;  // DeleteMeta { num_deleted_docs: 2, opstamp: 12 }
};

struct InnerSegmentMeta {
  SegmentId segment_id;
  std::uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  // Never stored; while set, the garbage collector keeps the segment's ".store.temp".
  std::shared_ptr<std::atomic<bool>> include_temp_doc_store =
      std::make_shared<std::atomic<bool>>(false);

  // InnerSegmentMeta { segment_id: Seg("0a1b2c3d"), max_doc: 3, deletes: None,
  // include_temp_doc_store: false }
  std::string debug() const;
};

enum class SegmentComponent { Postings, Positions, FastFields, FieldNorms, Terms, Store, TempStore, Delete };

class SegmentMetaInventory;

namespace detail {
struct InventoryShared;
struct TrackedSegmentMeta;
}  // namespace detail

// A shared handle on one registered segment record; releasing the last handle updates the
// inventory's live count.
class SegmentMeta {
 public:
  const InnerSegmentMeta& inner() const;
  const SegmentId& id() const { return inner().segment_id; }
  std::uint32_t max_doc() const { return inner().max_doc; }
  const std::optional<DeleteMeta>& deletes() const { return inner().deletes; }
  std::uint32_t num_deleted_docs() const { return deletes() ? deletes()->num_deleted_docs : 0; }
  std::uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  bool includes_temp_doc_store() const { return inner().include_temp_doc_store->load(); }
  // From now on the file list no longer names ".store.temp".
  void untrack_temp_docstore() const { inner().include_temp_doc_store->store(false); }
  std::string relative_path(SegmentComponent component) const;
  // The files this segment needs: every component, ".store.temp" while the flag is set and the
  // deletes file when the meta names one.
  std::vector<std::string> list_files() const;
  // Whether both handles refer to the same registered record.
  bool same_record(const SegmentMeta& other) const { return tracked_ == other.tracked_; }

 private:
  friend class SegmentMetaInventory;
  explicit SegmentMeta(std::shared_ptr<detail::TrackedSegmentMeta> t) : tracked_(std::move(t)) {}
  std::shared_ptr<detail::TrackedSegmentMeta> tracked_;
};

// The registry of the live segment records of one index. Copies share it.
class SegmentMetaInventory {
 public:
  SegmentMetaInventory();
  SegmentMeta track(InnerSegmentMeta meta) const;
  // The records some holder still keeps; purges dead references once they are at least half.
  std::vector<SegmentMeta> all() const;
  std::size_t live_count() const;

 private:
  std::shared_ptr<detail::InventoryShared> shared_;
};

enum class Order : std::uint8_t { Asc = 0, Desc = 1 };

struct IndexSortByField {
  std::string field;
  Order order = Order::Asc;
  bool operator==(const IndexSortByField&) const = default;
};

struct IndexSettings {
  std::optional<IndexSortByField> sort_by_field;
  DocStoreCompression docstore_compression = DocStoreCompression::Lz4;
  bool docstore_compress_dedicated_thread = true;
  std::uint64_t docstore_blocksize = 16384;
  bool operator==(const IndexSettings&) const = default;
};

struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;
  Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
};

// What the reader builds before any segment is registered.
struct UntrackedIndexMeta {
  std::vector<InnerSegmentMeta> segments;
  IndexSettings index_settings;
  Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
};

inline constexpr std::string_view kMetaFilepath = "meta.json";

// The text of meta.json without its final line feed.
std::string write_index_meta_json(const IndexSettings& settings,
                                  const std::vector<const InnerSegmentMeta*>& segments,
                                  const Schema& schema, Opstamp opstamp,
                                  const std::optional<std::string>& payload);
std::string write_index_meta_json(const IndexMeta& meta);

json::Result<UntrackedIndexMeta> parse_index_meta(std::string_view text);

// Reads meta.json and registers its segments (only once the whole text has been read).
Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory);
// Syncs the directory, replaces meta.json atomically, then syncs the directory again. `files`,
// when given, are new files whose terminate began: their data is synced before the replace too.
Result<void> save_metas(const IndexMeta& meta, const Directory& directory,
                        TerminateGroup* files = nullptr);

}  // namespace quernix
