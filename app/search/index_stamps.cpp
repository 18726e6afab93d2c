/*
 * Holds a table of page files by path beside a second map from page id to path, and moves it to
 * and from a checksummed binary file. Loading checks the length, the magic, the checksum and then
 * each field, and fills the table through the same call that records newly indexed pages. Saving
 * copies the fresh entries into a buffer under the lock and writes that buffer with the lock
 * released. Doubtful files stay in the table as stale entries or wait in a retry set, which the
 * next pass takes. The flags byte on disk must be cleared before the index changes.
 */
#include "app/search/index_stamps.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <utility>

#include "core/util/file.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

// The file: this magic, one byte of flags, the count of entries (8 bytes), each entry as its
// path and page id (4 bytes of length, then the bytes) and its size, modification time and
// inode (8 bytes each), then the CRC-32 of everything before it but the flags (4 bytes);
// numbers little-endian. The flags stay out of the checksum so that the first index write after
// an opening can clear them in place. Our own format: the table is read at every open, and one
// pass over bytes is the cheapest reading of it.
constexpr std::string_view kStampsMagic = "SVIXSTP1";
constexpr std::uint64_t kCompleteFlag = 1;  // written by a closing after which nothing was indexed
constexpr std::size_t kFlagsAt = kStampsMagic.size();
constexpr std::size_t kStampsFrame = kStampsMagic.size() + 1 + 8 + 4;

// The value 258 in 4 bytes becomes 02 01 00 00; bits above the given width are dropped.
void stamps_put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void stamps_put_text(std::string& out, std::string_view s) {
  stamps_put_le(out, s.size(), 4);
  out += s;
}

// Of the file's bytes before the checksum, the flags left out.
std::uint32_t stamps_crc(std::string_view bytes) {
  auto crc = crc32(0, nullptr, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), kFlagsAt);
  // The input must hold at least the magic and the flags byte, or this length would wrap. Both
  // callers meet that: the frame without its checksum is 17 bytes.
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data() + kFlagsAt + 1),
                bytes.size() - kFlagsAt - 1);
  return static_cast<std::uint32_t>(crc);
}

class StampsReader {
 public:
  explicit StampsReader(std::string_view bytes) : bytes_(bytes) {}
  bool number(std::uint64_t& v, int bytes) {
    // The position never passes the end, so the subtraction cannot wrap, and a short read fails
    // with the position unmoved.
    if (bytes_.size() - at_ < static_cast<std::size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    at_ += static_cast<std::size_t>(bytes);
    return true;
  }
  bool text(std::string& s) {
    std::uint64_t n = 0;
    if (!number(n, 4) || bytes_.size() - at_ < n) return false;
    s.assign(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// With "notes" this accepts "notes" and "notes/a.md" but not "notes-old/a.md", as the next
// character must be a slash. An empty folder matches every path.
bool stamped_below(std::string_view path, std::string_view rel) {
  return rel.empty() || path == rel ||
         (path.size() > rel.size() && path.starts_with(rel) && path[rel.size()] == '/');
}

}  // namespace

std::optional<PageStamp> page_stamp(const fs::path& path) {
  auto stamp = core::file_stamp(path);
  if (!stamp) return std::nullopt;
  return PageStamp::of(*stamp);
}

std::unique_ptr<IndexStamps> IndexStamps::load(const fs::path& file) {
  auto table = std::make_unique<IndexStamps>(file);
  auto bytes = core::read_whole_file(file);
  if (!bytes || bytes->size() < kStampsFrame || !bytes->starts_with(kStampsMagic)) return table;
  std::string_view all(*bytes);
  const std::string_view body = all.substr(0, all.size() - 4);
  std::uint64_t crc = 0;
  if (!StampsReader(all.substr(body.size())).number(crc, 4) || crc != stamps_crc(body))
    return table;
  StampsReader in(body.substr(kStampsMagic.size()));
  std::uint64_t flags = 0, count = 0;
  if (!in.number(flags, 1) || !in.number(count, 8)) return table;
  // A count that is too large does no harm: nothing is reserved from it, and the first read past
  // the end stops the loop.
  for (std::uint64_t i = 0; i < count; ++i) {
    IndexedFile f;
    std::uint64_t mtime = 0;
    if (!in.text(f.path) || !in.text(f.page_id) || !in.number(f.stamp.size, 8) ||
        !in.number(mtime, 8) || !in.number(f.stamp.ino, 8)) {
      // The table already holds the entries read so far, so a new empty one is returned instead of
      // a partial one.
      return std::make_unique<IndexStamps>(file);
    }
    f.stamp.mtime_ns = static_cast<std::int64_t>(mtime);
    table->indexed(std::move(f));
  }
  if (!in.at_end()) return std::make_unique<IndexStamps>(file);
  // Filling the table through indexed() raised this, though nothing differs from the file yet.
  table->unsaved_ = false;
  table->complete_ = table->on_disk_complete_ = (flags & kCompleteFlag) != 0;
  return table;
}

void IndexStamps::distrust(const fs::path& file) {
  // Without O_CREAT a missing file is not created. With O_NOFOLLOW a link in its place fails to
  // open, and the removal below then takes the link, not its target.
  const core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  const char none = 0;
  // The sync makes the cleared byte durable before the caller goes on to change the index.
  if (fd.valid() && ::pwrite(fd.get(), &none, 1, kFlagsAt) == 1 && ::fdatasync(fd.get()) == 0)
    return;
  // A file that would go on saying "complete" must not stay.
  std::error_code ec;
  fs::remove(file, ec);
}

void IndexStamps::mark_in_use() {
  std::lock_guard lock(mutex_);
  // After the first change the flag is already down, so later calls cost no disk write.
  if (!on_disk_complete_) return;
  on_disk_complete_ = false;
  distrust(file_);
}

core::IoResult<void> IndexStamps::save(bool closing) {
  if (file_.empty()) return {};
  std::string out;
  {
    std::lock_guard lock(mutex_);
    std::size_t size = kStampsFrame;
    std::uint64_t count = 0;
    for (const auto& [path, e] : files_) {
      if (e.stale) continue;
      // The 32 bytes are two 4-byte lengths and three 8-byte numbers: a 4-byte path with a 2-byte
      // id takes 38.
      size += 32 + path.size() + e.page_id.size();
      ++count;
    }
    out.reserve(size);
    out += kStampsMagic;
    stamps_put_le(out, closing && complete_ ? kCompleteFlag : 0, 1);
    stamps_put_le(out, count, 8);
    for (const auto& [path, e] : files_) {
      if (e.stale) continue;
      stamps_put_text(out, path);
      stamps_put_text(out, e.page_id);
      stamps_put_le(out, e.stamp.size, 8);
      stamps_put_le(out, static_cast<std::uint64_t>(e.stamp.mtime_ns), 8);
      stamps_put_le(out, e.stamp.ino, 8);
    }
    // Cleared while the snapshot is still locked, so a change that arrives during the write raises
    // it again and is not lost.
    unsaved_ = false;
  }
  stamps_put_le(out, stamps_crc(out), 4);
  auto written = core::atomic_write(file_, out);
  std::lock_guard lock(mutex_);
  if (!written) {
    unsaved_ = true;
    return written;
  }
  on_disk_complete_ = out[kFlagsAt] != 0;
  return written;
}

void IndexStamps::erase_locked(std::map<std::string, Entry, std::less<>>::iterator it) {
  // The id may by now belong to another path, or be the empty one of an entry made by doubt(), so
  // it is dropped only if it still points here.
  if (auto id = path_of_id_.find(it->second.page_id);
      id != path_of_id_.end() && id->second == it->first)
    path_of_id_.erase(id);
  files_.erase(it);
}

bool IndexStamps::saved_complete() const {
  std::lock_guard lock(mutex_);
  return on_disk_complete_ && !unsaved_;
}

void IndexStamps::doubt_completeness() {
  std::lock_guard lock(mutex_);
  complete_ = on_disk_complete_ = false;
}

bool IndexStamps::complete() const {
  std::lock_guard lock(mutex_);
  return complete_;
}

void IndexStamps::set_complete() {
  std::lock_guard lock(mutex_);
  complete_ = true;
}

void IndexStamps::indexed(IndexedFile file) {
  std::lock_guard lock(mutex_);
  unsaved_ = true;
  // If a page moved from "a.md" to "b.md" with its id, the entry for "a.md" goes here.
  if (auto held = path_of_id_.find(file.page_id);
      held != path_of_id_.end() && held->second != file.path)
    if (auto other = files_.find(held->second); other != files_.end()) erase_locked(other);
  // The old entry must go first: emplace leaves an existing key as it is, and the file's former id
  // would stay mapped.
  if (auto it = files_.find(file.path); it != files_.end()) erase_locked(it);
  path_of_id_[file.page_id] = file.path;
  files_.emplace(std::move(file.path), Entry{std::move(file.page_id), file.stamp, false});
}

void IndexStamps::doubt(std::string_view path) {
  std::lock_guard lock(mutex_);
  unsaved_ = true;
  if (auto it = files_.find(path); it != files_.end())
    it->second.stale = true;
  else
    files_.emplace(std::string(path), Entry{{}, {}, true});
  retries_.emplace(path);
}

void IndexStamps::forget_id(std::string_view page_id) {
  std::lock_guard lock(mutex_);
  auto held = path_of_id_.find(std::string(page_id));
  if (held == path_of_id_.end()) return;
  unsaved_ = true;
  retries_.insert(held->second);
  // The entry stays, marked stale, so visits still report the file, but a save leaves it out.
  if (auto it = files_.find(held->second); it != files_.end()) it->second.stale = true;
}

void IndexStamps::gone(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto it = files_.find(path); it != files_.end()) {
    unsaved_ = true;
    erase_locked(it);
  }
}

void IndexStamps::retry(std::string path) {
  std::lock_guard lock(mutex_);
  retries_.insert(std::move(path));
}

void IndexStamps::visit_under(
    std::string_view rel,
    const std::function<void(std::string_view, const PageStamp&, bool)>& visit) const {
  std::lock_guard lock(mutex_);
  auto it = rel.empty() ? files_.begin() : files_.lower_bound(rel);
  // Names such as "notes-old" sort between "notes" and "notes/a.md", so the loop runs over the
  // whole shared prefix and skips them instead of stopping there.
  for (; it != files_.end() && (rel.empty() || it->first.starts_with(rel)); ++it)
    if (stamped_below(it->first, rel)) visit(it->first, it->second.stamp, it->second.stale);
}

std::set<std::string> IndexStamps::take_retries() {
  std::lock_guard lock(mutex_);
  // Emptied under the same lock, so a path added later waits for the following pass.
  return std::exchange(retries_, {});
}

bool IndexStamps::unsaved() const {
  std::lock_guard lock(mutex_);
  return unsaved_;
}

std::size_t IndexStamps::size() const {
  std::lock_guard lock(mutex_);
  // Counts stale entries too, so it can exceed the number a save writes.
  return files_.size();
}

}  // namespace sorvel
