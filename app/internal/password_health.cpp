#include "app/internal/password_health.h"

#include <algorithm>
#include <optional>

#include "app/internal/record_store.h"
#include "app/pages/secret.h"
#include "core/util/encoding.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

struct HealthHistory {
  std::vector<PasswordHealthSnapshot> snapshots;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct PasswordHealthHistory",
                                      {core::field<&HealthHistory::snapshots>("snapshots")}};
    return s;
  }
};

}  // namespace

const core::RecordSchema& PasswordHealthSnapshot::record_schema() {
  using core::field;
  using S = PasswordHealthSnapshot;
  static const core::RecordSchema s{
      "struct PasswordHealthSnapshot",
      {field<&S::timestamp>("timestamp"), field<&S::score>("score"),
       field<&S::total_credentials>("total_credentials"), field<&S::weak_count>("weak_count"),
       field<&S::reused_count>("reused_count"), field<&S::old_count>("old_count"),
       field<&S::compromised_count>("compromised_count"),
       field<&S::weak_credentials>("weak_credentials"),
       field<&S::reused_credentials>("reused_credentials"),
       field<&S::compromised_credentials>("compromised_credentials")}};
  return s;
}

std::vector<PasswordHealthSnapshot> load_health_history(const fs::path& root, core::ByteView key) {
  return load_store<HealthHistory>(root, kPasswordHealthFile, StoreKind::Sealed, key).snapshots;
}

core::IoResult<void> append_health_snapshot(const fs::path& root, core::ByteView key,
                                            const PasswordHealthSnapshot& snapshot) {
  return change_store<HealthHistory>(root, kPasswordHealthFile, StoreKind::Sealed, key,
                                     [&snapshot](HealthHistory& history) {
                                       history.snapshots.push_back(snapshot);
                                       keep_newest(history.snapshots, kMaxHealthSnapshots);
                                     });
}

namespace {

// The history's compact text around its snapshots, as write_json_value and dump_compact give it.
constexpr std::string_view kHistoryHead = R"({"snapshots":[)";
constexpr std::string_view kHistoryTail = "]}";

}  // namespace

struct HealthSnapshotAppend::State {
  fs::path path;
  core::ByteView key;
  bool keep_aside = false;
  // What the new text keeps of the old history, its snapshots joined by commas: a part of the
  // opened file when the file is the one this process wrote last, else the text of the records
  // read. Released once it is written.
  core::SecretBytes opened;
  std::string built;
  std::string_view kept;
  std::vector<std::pair<std::size_t, std::size_t>> elements;  // in the new text
  std::string room;  // the remembered file's storage, for the new file's text
  std::optional<SealedStoreWriter> writer;
};

namespace {

using HealthState = HealthSnapshotAppend::State;

// The file is the one this process wrote last: its snapshots are where it wrote them, read as
// records when they were written. Only the newest kMaxHealthSnapshots − 1 are kept.
bool take_remembered(HealthState& st, std::string_view file, StoreMemo& memo) {
  const std::string_view encoded = file.substr(kSealedPrefix.size());
  st.opened = core::SecretBytes(encoded.size());
  auto n = core::base64_decode_into(encoded, st.opened.data());
  if (!n || !core::decrypt_nonce_prefixed_in_place(st.key, {st.opened.data(), *n})) return false;
  const std::string_view text(reinterpret_cast<const char*>(st.opened.data()) + core::kNonceLen,
                              *n - core::kNonceLen - core::kTagLen);
  // The remembered bytes' storage takes the new file's text, so that remembering the new file
  // frees no buffer of this size on the caller's thread. Should the scan fail, the next one
  // reads the file as records.
  st.room = std::move(memo.file);
  const auto all = std::move(memo.elements);
  memo = StoreMemo{};
  const std::size_t drop =
      all.size() >= kMaxHealthSnapshots ? all.size() - (kMaxHealthSnapshots - 1) : 0;
  if (drop == all.size()) return true;
  const std::size_t from = all[drop].first, to = all.back().first + all.back().second;
  if (to > text.size() || from > to) return false;
  st.kept = text.substr(from, to - from);
  for (std::size_t i = drop; i < all.size(); ++i)
    st.elements.emplace_back(kHistoryHead.size() + all[i].first - from, all[i].second);
  return true;
}

// Any other file, read as load_health_history reads it.
bool read_history(HealthState& st, std::string file) {
  auto history = parse_store<HealthHistory>(open_internal_text(std::move(file), st.key));
  if (!history) return false;
  keep_newest(history->snapshots, kMaxHealthSnapshots - 1);
  for (const PasswordHealthSnapshot& snapshot : history->snapshots) {
    if (!st.built.empty()) st.built += ',';
    const std::string json = core::dump_compact(core::write_json_value(snapshot));
    st.elements.emplace_back(kHistoryHead.size() + st.built.size(), json.size());
    st.built += json;
  }
  st.kept = st.built;
  return true;
}

core::IoResult<void> write_kept(HealthState& st) {
  auto writer = SealedStoreWriter::create(st.path, st.key, std::move(st.room));
  if (!writer) return std::unexpected(std::move(writer.error()));
  // Room for the new snapshot, about as large as the last one.
  writer->reserve(kHistoryHead.size() + st.kept.size() +
                  st.kept.size() / std::max<std::size_t>(st.elements.size(), 1) + 4096);
  std::string_view pieces[] = {kHistoryHead, st.kept, st.kept.empty() ? "" : ","};
  for (std::string_view piece : pieces)
    if (auto w = writer->append(piece); !w) return w;
  st.writer.emplace(std::move(*writer));
  return {};
}

}  // namespace

HealthSnapshotAppend::HealthSnapshotAppend(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
HealthSnapshotAppend::HealthSnapshotAppend(HealthSnapshotAppend&&) noexcept = default;
HealthSnapshotAppend::~HealthSnapshotAppend() = default;

HealthSnapshotAppend HealthSnapshotAppend::begin(const fs::path& root, core::ByteView key) {
  auto st = std::make_unique<State>();
  st->path = internal_store_path(root, kPasswordHealthFile);
  st->key = key;
  bool read = false;
  if (auto file = core::read_whole_file(st->path)) {
    StoreMemo& memo = internal_store_memo(st->path);
    read = !memo.file.empty() && *file == memo.file ? take_remembered(*st, *file, memo)
                                                    : read_history(*st, std::move(*file));
  }
  if (!read) {
    st->kept = {};
    st->elements.clear();
    st->keep_aside = is_internal_store_file(st->path);
  }
  // Written ahead only where the folder already is: a scan that fails leaves nothing behind,
  // and a failure here is met again, and reported, by `finish`.
  std::error_code ec;
  if (fs::is_directory(st->path.parent_path(), ec)) {
    if (write_kept(*st) && st->writer->sync_written()) {
      st->kept = {};
      st->opened = core::SecretBytes();
      st->built.clear();
    } else {
      st->writer.reset();
    }
  }
  return HealthSnapshotAppend(std::move(st));
}

bool HealthSnapshotAppend::keeps_current_aside() const { return state_->keep_aside; }

core::IoResult<SealedStoreWriter*> HealthSnapshotAppend::finish(
    const PasswordHealthSnapshot& snapshot) {
  State& st = *state_;
  if (!st.writer)
    if (auto w = write_kept(st); !w) return std::unexpected(std::move(w.error()));
  const std::string json = core::dump_compact(core::write_json_value(snapshot));
  const std::size_t at = st.elements.empty()
                             ? kHistoryHead.size()
                             : st.elements.back().first + st.elements.back().second + 1;
  st.elements.emplace_back(at, json.size());
  for (std::string_view piece : {std::string_view(json), kHistoryTail})
    if (auto w = st.writer->append(piece); !w) return std::unexpected(std::move(w.error()));
  if (auto f = st.writer->finish(); !f) return std::unexpected(std::move(f.error()));
  return &*st.writer;
}

void HealthSnapshotAppend::remember() {
  State& st = *state_;
  if (!st.writer) return;
  StoreMemo& memo = internal_store_memo(st.path);
  memo.file = st.writer->take_text();
  memo.elements = std::move(st.elements);
}

}  // namespace sorvel
