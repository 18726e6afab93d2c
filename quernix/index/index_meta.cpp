/*
 * Keeps the record of an index's committed state: it turns meta.json into segment records,
 * settings and schema, and back. Reading goes from bytes through a UTF-8 check and JSON parsing to
 * untracked records, which load_metas registers in an inventory; writing serializes, checks the
 * text and then replaces the file durably. The inventory holds weak references to live segment
 * records, and a record signs itself off when its last handle goes. Segment ids are random and
 * also give the segment files their names.
 */
#include "quernix/index/index_meta.h"

#include <sys/random.h>

#include <cstring>
#include "quernix/common/utf8.h"

#include "quernix/common/json_record.h"
#include "quernix/common/log.h"

namespace quernix {

namespace detail {
// One instance is shared by the inventory and by every record tracked in it. The mutex guards both
// the list and the live count.
struct InventoryShared {
  std::mutex mutex;
  std::vector<std::weak_ptr<TrackedSegmentMeta>> items;
  std::size_t live = 0;
  std::condition_variable changed;

  // Called with the mutex held: drops dead references once they are at least half the list.
  void purge_locked() {
    // With 3 live records, a list of 5 is left alone and a list of 6 is swept. Waiting for this
    // ratio keeps the cost of sweeping small per tracked record, while dead entries cannot pile up
    // without limit.
    if (items.empty() || items.size() < 2 * live) return;
    std::erase_if(items, [](const auto& w) { return w.expired(); });
  }
};

struct TrackedSegmentMeta {
  InnerSegmentMeta inner;
  // Keeps the mutex and the list alive for the destructor, even when the inventory itself has
  // already been destroyed.
  std::shared_ptr<InventoryShared> inventory;

  // Runs when the last handle to the record is released, and takes the inventory's mutex. The last
  // handle must therefore never be dropped while that mutex is held, or the thread would deadlock
  // on itself.
  ~TrackedSegmentMeta() {
    {
      std::lock_guard lock(inventory->mutex);
      inventory->purge_locked();
      inventory->live -= 1;
    }
    // Notifying after the lock is released lets a woken waiter take the mutex without blocking on
    // this thread.
    inventory->changed.notify_all();
  }
};
}  // namespace detail

namespace {

using json::Record;
using json::Value;

constexpr std::string_view kSegmentUpdaterTarget = "quernix::indexer::segment_updater";
constexpr std::string_view kIndexTarget = "quernix::index::index";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Passes an error on under another value type, since a failed result for one type cannot be
// returned as a result for a different one.
template <class T>
json::Result<T> fail(json::Error e) {
  return std::unexpected(std::move(e));
}

// The limit of UINT32_MAX is what makes the callers' casts to 32 bits lossless.
json::Result<std::uint64_t> read_u32_value(const Value& v) { return json::read_uint(v, UINT32_MAX, "u32"); }
json::Result<std::uint64_t> read_u64_value(const Value& v) { return json::read_uint(v, UINT64_MAX, "u64"); }

json::Result<DeleteMeta> read_deletes(const Value& v) {
  // The numbers given to require and get below are positions in this name list, so reordering the
  // names means renumbering the calls.
  auto r = Record::open(v, "struct DeleteMeta", {"num_deleted_docs", "opstamp"},
                        "struct DeleteMeta with 2 elements");
  if (!r) return fail<DeleteMeta>(r.error());
  auto n = r->require(0);
  if (!n) return fail<DeleteMeta>(n.error());
  auto num = read_u32_value(**n);
  if (!num) return fail<DeleteMeta>(num.error());
  auto o = r->require(1);
  if (!o) return fail<DeleteMeta>(o.error());
  auto opstamp = read_u64_value(**o);
  if (!opstamp) return fail<DeleteMeta>(opstamp.error());
  return DeleteMeta{static_cast<std::uint32_t>(*num), *opstamp};
}

json::Result<InnerSegmentMeta> read_segment(const Value& v) {
  auto r = Record::open(v, "struct InnerSegmentMeta", {"segment_id", "max_doc", "deletes"},
                        "struct InnerSegmentMeta with 3 elements");
  if (!r) return fail<InnerSegmentMeta>(r.error());
  InnerSegmentMeta meta;
  auto id_value = r->require(0);
  if (!id_value) return fail<InnerSegmentMeta>(id_value.error());
  auto id_text = json::read_string(**id_value);
  if (!id_text) return fail<InnerSegmentMeta>(id_text.error());
  auto id = SegmentId::parse(*id_text);
  if (!id) return fail<InnerSegmentMeta>(json::custom("UUID parsing failed: " + id.error()));
  meta.segment_id = *id;
  auto max_value = r->require(1);
  if (!max_value) return fail<InnerSegmentMeta>(max_value.error());
  auto max_doc = read_u32_value(**max_value);
  if (!max_doc) return fail<InnerSegmentMeta>(max_doc.error());
  meta.max_doc = static_cast<std::uint32_t>(*max_doc);
  // In an object the key may be absent or null, and both mean that the segment has no deletes.
  const Value* deletes = r->get(2);
  // An array tells its fields apart by position alone, so the third element must be there, though
  // it may still be null.
  if (r->from_array()) {
    auto d = r->require(2);
    if (!d) return fail<InnerSegmentMeta>(d.error());
  }
  if (deletes != nullptr && !deletes->is_null()) {
    auto d = read_deletes(*deletes);
    if (!d) return fail<InnerSegmentMeta>(d.error());
    // Readers compute max_doc - num_deleted_docs; a count above max_doc is damaged data.
    if (d->num_deleted_docs > meta.max_doc)
      return fail<InnerSegmentMeta>(json::custom(
          "invalid value: num_deleted_docs " + std::to_string(d->num_deleted_docs) +
          " is above max_doc " + std::to_string(meta.max_doc)));
    meta.deletes = *d;
  }
  return meta;
}

json::Result<IndexSortByField> read_sort_by_field(const Value& v) {
  auto r = Record::open(v, "struct IndexSortByField", {"field", "order"},
                        "struct IndexSortByField with 2 elements");
  if (!r) return fail<IndexSortByField>(r.error());
  auto f = r->require(0);
  if (!f) return fail<IndexSortByField>(f.error());
  auto field = json::read_string(**f);
  if (!field) return fail<IndexSortByField>(field.error());
  auto o = r->require(1);
  if (!o) return fail<IndexSortByField>(o.error());
  // The position found in this list is cast straight to Order, so the names must stay in the order
  // of the enum's values.
  static constexpr std::string_view kOrders[] = {"Asc", "Desc"};
  auto order = json::read_variant(**o, kOrders);
  if (!order) return fail<IndexSortByField>(order.error());
  return IndexSortByField{std::move(*field), static_cast<Order>(*order)};
}

json::Result<DocStoreCompression> read_compression(const Value& v) {
  std::string_view name;
  // A variant may be a plain string or an object with a single key. The name is looked at here
  // only to give zstd its own message; other names, known or not, are left to read_variant.
  if (v.kind == Value::Kind::String) name = v.text;
  if (v.is_object() && v.keys.size() == 1) name = v.keys[0];
  if (name.starts_with("zstd"))
    return fail<DocStoreCompression>(json::custom(
        "unsupported variant `zstd`, please enable Quernix's `zstd-compression` feature"));
  // As with the sort order, the index becomes the enum value, so this order is tied to
  // DocStoreCompression.
  static constexpr std::string_view kNames[] = {"none", "lz4"};
  auto idx = json::read_variant(v, kNames);
  if (!idx) return fail<DocStoreCompression>(idx.error());
  return static_cast<DocStoreCompression>(*idx);
}

// Settings that are absent keep the defaults of IndexSettings, so a file that lacks some of the
// keys still loads.
json::Result<IndexSettings> read_settings(const Value& v) {
  auto r = Record::open(v, "struct IndexSettings",
                        {"sort_by_field", "docstore_compression",
                         "docstore_compress_dedicated_thread", "docstore_blocksize"},
                        "struct IndexSettings with 4 elements");
  if (!r) return fail<IndexSettings>(r.error());
  IndexSettings s;
  if (r->from_array()) {
    auto present = r->require(0);
    if (!present) return fail<IndexSettings>(present.error());
  }
  if (const Value* sort = r->get(0); sort != nullptr && !sort->is_null()) {
    auto f = read_sort_by_field(*sort);
    if (!f) return fail<IndexSettings>(f.error());
    s.sort_by_field = std::move(*f);
  }
  // Only an absent value keeps the default here and below. A null is handed to the reader, unlike
  // for the sort field, where null means unsorted.
  if (const Value* c = r->get(1)) {
    auto comp = read_compression(*c);
    if (!comp) return fail<IndexSettings>(comp.error());
    s.docstore_compression = *comp;
  }
  if (const Value* t = r->get(2)) {
    auto b = json::read_bool(*t);
    if (!b) return fail<IndexSettings>(b.error());
    s.docstore_compress_dedicated_thread = *b;
  }
  if (const Value* bs = r->get(3)) {
    auto n = read_u64_value(*bs);
    if (!n) return fail<IndexSettings>(n.error());
    s.docstore_blocksize = *n;
  }
  return s;
}

// Writes the shape that read_segment accepts. The key for deletes is always present, as null when
// there are none, and the temporary doc store flag is not stored.
Value segment_json(const InnerSegmentMeta& s) {
  Value o = Value::object();
  o.add("segment_id", Value::of_string(s.segment_id.uuid_string()));
  o.add("max_doc", Value::of_uint(s.max_doc));
  if (s.deletes) {
    Value d = Value::object();
    d.add("num_deleted_docs", Value::of_uint(s.deletes->num_deleted_docs));
    d.add("opstamp", Value::of_uint(s.deletes->opstamp));
    o.add("deletes", std::move(d));
  } else {
    o.add("deletes", Value::null());
  }
  return o;
}

}  // namespace

SegmentId SegmentId::generate() {
  SegmentId id;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // continues from what it has until the id is full.
  std::size_t got = 0;
  while (got < id.bytes.size()) {
    ssize_t n = ::getrandom(id.bytes.data() + got, id.bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic("the system random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
  // These two lines set the version 4 and variant bits of a random UUID and leave the other bits
  // as drawn. For example, 0xA7 in byte 6 becomes 0x47, and 0xFF in byte 8 becomes 0xBF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

// Accepts 32 plain hex digits, the hyphenated form of 36 characters, and that form behind
// "urn:uuid:" or inside braces. Digits may be in either case. An empty text fails the length
// check.
std::expected<SegmentId, std::string> SegmentId::parse(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    if (body.size() != 36) return std::unexpected("invalid length: expected 36 characters after urn:uuid:");
  } else if (body.starts_with("{")) {
    if (body.size() != 38 || body.back() != '}')
      return std::unexpected("invalid braced form: expected {8-4-4-4-12}");
    body = body.substr(1, 36);
  } else if (body.size() != 32 && body.size() != 36) {
    return std::unexpected("invalid length: expected 32 or 36 characters, found " +
                           std::to_string(text.size()));
  }
  bool hyphenated = body.size() == 36;
  SegmentId id;
  // Counts digits rather than characters, because hyphens are skipped: the character at index 9 is
  // digit 8 and goes to the high half of byte 4. The length checks leave exactly 32 digits, so the
  // byte index ends at 15.
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::unexpected("invalid group separator at character " + std::to_string(i + 1));
      continue;
    }
    int h = hex_value(c);
    if (h < 0) return std::unexpected("invalid character at " + std::to_string(i + 1));
    auto& byte = id.bytes[nibble / 2];
    // The first digit of a pair overwrites the byte and the second is merged in: "4f" gives 0x40,
    // then 0x4F.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? h << 4 : byte | h);
    ++nibble;
  }
  return id;
}

// Always lower case, two digits per byte. relative_path builds file names from this text, so a
// change of format would cut existing segments off from their files.
std::string SegmentId::hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Cuts the 32 digits into groups of 8, 4, 4, 4 and 12. This is the form written to meta.json, and
// parse reads it back.
std::string SegmentId::uuid_string() const {
  std::string h = hex();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string SegmentId::debug() const { return "Seg(\"" + short_uuid_string() + "\")"; }

std::size_t SegmentIdHash::operator()(const SegmentId& id) const {
  // Ids are random: any eight of their bytes already hash well.
  std::uint64_t h = 0;
  std::memcpy(&h, id.bytes.data(), sizeof h);
  return static_cast<std::size_t>(h);
}

// An empty list gives "[]" in both layouts. The multi-line layout ends every id with a comma,
// including the last, while the single-line one puts commas only between ids.
std::string debug_segment_ids(std::span<const SegmentId> ids, bool multi_line) {
  std::string out = "[";
  if (multi_line) {
    if (!ids.empty()) out += "\n";
    for (const auto& id : ids) out += "    " + id.debug() + ",\n";
  } else {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out += ", ";
      out += ids[i].debug();
    }
  }
  out += "]";
  return out;
}

std::string DeleteMeta::debug() const {
  return "DeleteMeta { num_deleted_docs: " + std::to_string(num_deleted_docs) +
         ", opstamp: " + std::to_string(opstamp) + " }";
}

// Reads the temporary doc store flag through its pointer, so the record must carry one.
std::string InnerSegmentMeta::debug() const {
  return "InnerSegmentMeta { segment_id: " + segment_id.debug() +
         ", max_doc: " + std::to_string(max_doc) +
         ", deletes: " + (deletes ? "Some(" + deletes->debug() + ")" : std::string("None")) +
         ", include_temp_doc_store: " + (include_temp_doc_store->load() ? "true" : "false") + " }";
}

const InnerSegmentMeta& SegmentMeta::inner() const { return tracked_->inner; }

// The names are computed from the record without looking at the directory, so a listed file need
// not exist.
std::vector<std::string> SegmentMeta::list_files() const {
  std::vector<std::string> files;
  for (auto c : {SegmentComponent::Postings, SegmentComponent::Positions,
                 SegmentComponent::FastFields, SegmentComponent::FieldNorms,
                 SegmentComponent::Terms, SegmentComponent::Store}) {
    files.push_back(relative_path(c));
  }
  if (includes_temp_doc_store()) files.push_back(relative_path(SegmentComponent::TempStore));
  if (deletes()) files.push_back(relative_path(SegmentComponent::Delete));
  return files;
}

std::string SegmentMeta::relative_path(SegmentComponent component) const {
  std::string base = id().hex();
  switch (component) {
    case SegmentComponent::Postings: return base + ".idx";
    case SegmentComponent::Positions: return base + ".pos";
    case SegmentComponent::FastFields: return base + ".fast";
    case SegmentComponent::FieldNorms: return base + ".fieldnorm";
    case SegmentComponent::Terms: return base + ".term";
    case SegmentComponent::Store: return base + ".store";
    case SegmentComponent::TempStore: return base + ".store.temp";
    case SegmentComponent::Delete:
      // The opstamp in the name gives each newer set of deletes its own file instead of
      // overwriting the one an older commit refers to: opstamp 42 ends in ".42.del". A segment
      // without deletes uses 0.
      return base + "." + std::to_string(deletes() ? deletes()->opstamp : 0) + ".del";
  }
  return base;
}

SegmentMetaInventory::SegmentMetaInventory() : shared_(std::make_shared<detail::InventoryShared>()) {}

// Every call makes a new record, even for an id that is already tracked; the inventory does not
// merge duplicates.
SegmentMeta SegmentMetaInventory::track(InnerSegmentMeta meta) const {
  auto tracked = std::make_shared<detail::TrackedSegmentMeta>();
  tracked->inner = std::move(meta);
  tracked->inventory = shared_;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->purge_locked();
    // The list holds a weak reference, so being listed does not keep the record alive.
    shared_->items.push_back(tracked);
    shared_->live += 1;
  }
  shared_->changed.notify_all();
  return SegmentMeta(std::move(tracked));
}

std::vector<SegmentMeta> SegmentMetaInventory::all() const {
  // Declared before the lock so that, if an exception unwinds, the mutex is released before these
  // handles go. Dropping a last handle runs the record's destructor, which needs the same mutex.
  std::vector<SegmentMeta> out;
  std::lock_guard lock(shared_->mutex);
  shared_->purge_locked();
  // The sweep above may have been skipped, so the list can still hold expired references; those
  // fail to lock and are left out.
  for (const auto& w : shared_->items)
    if (auto s = w.lock()) out.push_back(SegmentMeta(std::move(s)));
  return out;
}

// A record counts until its destructor has taken the mutex, so the number can briefly exceed what
// all() returns.
std::size_t SegmentMetaInventory::live_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

std::string write_index_meta_json(const IndexSettings& settings,
                                  const std::vector<const InnerSegmentMeta*>& segments,
                                  const Schema& schema, Opstamp opstamp,
                                  const std::optional<std::string>& payload) {
  Value s = Value::object();
  if (settings.sort_by_field) {
    Value sort = Value::object();
    sort.add("field", Value::of_string(settings.sort_by_field->field));
    sort.add("order", Value::of_string(settings.sort_by_field->order == Order::Asc ? "Asc" : "Desc"));
    s.add("sort_by_field", std::move(sort));
  }
  s.add("docstore_compression",
        Value::of_string(settings.docstore_compression == DocStoreCompression::None ? "none" : "lz4"));
  // On reading, a missing key means the default, so only false is written. The value survives a
  // round trip only as long as the default is true.
  if (!settings.docstore_compress_dedicated_thread)
    s.add("docstore_compress_dedicated_thread", Value::of_bool(false));
  s.add("docstore_blocksize", Value::of_uint(settings.docstore_blocksize));

  Value segs = Value::array();
  for (const auto* seg : segments) segs.push(segment_json(*seg));

  Value top = Value::object();
  top.add("index_settings", std::move(s));
  top.add("segments", std::move(segs));
  top.add("schema", schema_to_json(schema));
  top.add("opstamp", Value::of_uint(opstamp));
  if (payload) top.add("payload", Value::of_string(*payload));
  return json::to_pretty(top);
}

// The pointers refer to records kept alive by the handles in meta, which outlive the call.
std::string write_index_meta_json(const IndexMeta& meta) {
  std::vector<const InnerSegmentMeta*> segments;
  for (const auto& s : meta.segments) segments.push_back(&s.inner());
  return write_index_meta_json(meta.index_settings, segments, meta.schema, meta.opstamp, meta.payload);
}

// Segments, schema and opstamp are required, while settings and payload may be missing. The first
// error rejects the whole text. Segments stay untracked here, so a text that fails halfway leaves
// nothing in an inventory.
json::Result<UntrackedIndexMeta> parse_index_meta(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail<UntrackedIndexMeta>(parsed.error());
  auto r = Record::open(*parsed, "struct UntrackedIndexMeta",
                        {"segments", "index_settings", "schema", "opstamp", "payload"},
                        "struct UntrackedIndexMeta with 5 elements");
  if (!r) return fail<UntrackedIndexMeta>(r.error());
  UntrackedIndexMeta meta;
  auto segs = r->require(0);
  if (!segs) return fail<UntrackedIndexMeta>(segs.error());
  if (!(*segs)->is_array()) return fail<UntrackedIndexMeta>(json::invalid_type(**segs, "a sequence"));
  for (const auto& item : (*segs)->items) {
    auto seg = read_segment(item);
    if (!seg) return fail<UntrackedIndexMeta>(seg.error());
    meta.segments.push_back(std::move(*seg));
  }
  if (const Value* settings = r->get(1)) {
    auto s = read_settings(*settings);
    if (!s) return fail<UntrackedIndexMeta>(s.error());
    meta.index_settings = std::move(*s);
  }
  auto schema_value = r->require(2);
  if (!schema_value) return fail<UntrackedIndexMeta>(schema_value.error());
  auto schema = read_schema_json(**schema_value);
  if (!schema) return fail<UntrackedIndexMeta>(schema.error());
  meta.schema = std::move(*schema);
  auto op = r->require(3);
  if (!op) return fail<UntrackedIndexMeta>(op.error());
  auto opstamp = read_u64_value(**op);
  if (!opstamp) return fail<UntrackedIndexMeta>(opstamp.error());
  meta.opstamp = *opstamp;
  // In array form the payload's place must be filled, with null standing for no payload.
  if (r->from_array()) {
    auto present = r->require(4);
    if (!present) return fail<UntrackedIndexMeta>(present.error());
  }
  if (const Value* p = r->get(4); p != nullptr && !p->is_null()) {
    auto payload = json::read_string(*p);
    if (!payload) return fail<UntrackedIndexMeta>(payload.error());
    meta.payload = std::move(*payload);
  }
  return meta;
}

Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory) {
  auto bytes = directory.atomic_read(std::filesystem::path(kMetaFilepath));
  if (!bytes) return std::unexpected(QuernixError::from(bytes.error()));
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_valid_utf8(text)) {
    log::error(kIndexTarget, "Meta data is not valid utf8.");
    return std::unexpected(QuernixError::data_corruption(
        std::filesystem::path(kMetaFilepath), "Meta file does not contain valid utf8 file."));
  }
  auto parsed = parse_index_meta(text);
  if (!parsed) {
    return std::unexpected(QuernixError::data_corruption(
        std::filesystem::path(kMetaFilepath), "Meta file cannot be deserialized. " +
                                                  parsed.error().to_string() +
                                                  ". Content: " + debug_quote(text)));
  }
  IndexMeta meta;
  meta.index_settings = std::move(parsed->index_settings);
  meta.schema = std::move(parsed->schema);
  meta.opstamp = parsed->opstamp;
  meta.payload = std::move(parsed->payload);
  // Registration waits until everything has parsed. Loading the same file twice gives two separate
  // sets of records.
  for (auto& seg : parsed->segments) meta.segments.push_back(inventory.track(std::move(seg)));
  return meta;
}

namespace {

// meta.json is read back only when it is valid UTF-8, so a text that is not would leave an
// index that no longer opens. Every byte outside its strings is ASCII and strings keep their
// bytes, so checking the whole text covers every string; the payload and the field names, the
// texts that come from callers, are named in the error.
IoResult<void> check_meta_texts(const IndexMeta& meta, std::string_view text) {
  if (is_valid_utf8(text)) return {};
  auto refuse = [](std::string what) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput,
                                           "meta.json cannot hold " + what + ": not valid UTF-8"));
  };
  // From here on the text is known to be invalid, and the remaining checks only find which part to
  // name in the error.
  if (meta.payload && !is_valid_utf8(*meta.payload)) return refuse("the commit payload");
  for (const auto& entry : meta.schema.fields())
    if (!is_valid_utf8(entry.name))
      return refuse("the field name " + debug_quote(utf8_lossy(entry.name)));
  return refuse("a text of the schema or settings");
}

}  // namespace

// The order of steps protects the previous commit: serialize, check, write atomically, then sync
// the folder. An error from the final sync arrives after the replacement, so a caller can see a
// failure while the new meta.json is already in place.
Result<void> save_metas(const IndexMeta& meta, const Directory& directory, TerminateGroup* files) {
  log::info(kSegmentUpdaterTarget, "save metas");
  std::string text;
  text.reserve(128);
  text += write_index_meta_json(meta);
  // Checked before anything is written, so a refused text leaves the existing meta.json as it was.
  if (auto checked = check_meta_texts(meta, text); !checked)
    return std::unexpected(QuernixError::io(checked.error()));
  text.push_back('\n');
  // The new files' names and data are durable before meta.json names them.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = directory.sync_directory_and_atomic_write(std::filesystem::path(kMetaFilepath),
                                                               bytes, files);
      !written)
    return std::unexpected(QuernixError::io(written.error()));
  // The rename is durable only once the folder is synced; until then a power loss could bring
  // back the previous commit after this one was reported, and after garbage collection removed
  // files that the previous commit needs.
  if (auto synced = directory.sync_directory(); !synced)
    return std::unexpected(QuernixError::io(synced.error()));
  // The text written, without its line feed: the same JSON, not serialized a second time.
  log::debug(kSegmentUpdaterTarget,
             "Saved metas " + debug_quote(std::string_view(text).substr(0, text.size() - 1)));
  return {};
}

}  // namespace quernix
