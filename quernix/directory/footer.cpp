/*
 * Adds a versioned, checksummed footer to files as they are written, and checks and removes it
 * when they are opened. On the write side FooterWriter keeps a running crc and puts the footer
 * behind the body at termination. On the read side split_footer works backwards from the end of
 * the file: trailer, then JSON, then body. open_read_verified adds the comparison of the body with
 * the stored crc and uses a process-wide, mutex-guarded set of files already found to match, so
 * that bytes still in memory are not hashed twice.
 */
#include "quernix/directory/footer.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "quernix/common/json_record.h"
#include "quernix/common/vint.h"

namespace quernix {

// The key names must stay the ones read_version and read_footer_version ask for.
std::string Footer::to_json() const {
  return "{\"version\":{\"major\":" + std::to_string(version.major) +
         ",\"minor\":" + std::to_string(version.minor) +
         ",\"patch\":" + std::to_string(version.patch) +
         ",\"index_format_version\":" + std::to_string(version.index_format_version) +
         "},\"crc\":" + std::to_string(crc) + "}";
}

FooterWriter::FooterWriter(std::unique_ptr<TerminatingWrite> inner)
    : inner_(std::move(inner)), crc_(crc32(0L, Z_NULL, 0)) {}

IoResult<size_t> FooterWriter::write(std::span<const uint8_t> bytes) {
  // Once termination has started the crc is already fixed in the footer, so further bytes would
  // make the file contradict it.
  if (!inner_ || begun_) panic("write after terminate");
  auto n = inner_->write(bytes);
  if (!n) return n;
  // A short write is hashed only as far as it was accepted, since the caller offers the rest
  // again: of 10 bytes with 3 accepted, 3 are hashed now. The min keeps the hash within the buffer
  // whatever count comes back.
  size_t accepted = std::min(*n, bytes.size());
  crc_ = crc32(crc_, bytes.data(), static_cast<uInt>(accepted));
  return accepted;
}

IoResult<void> FooterWriter::flush() {
  if (!inner_ || begun_) panic("write after terminate");
  return inner_->flush();
}

// Shared by both ways of terminating; the check rejects a second footer.
IoResult<void> FooterWriter::write_footer() {
  if (!inner_ || begun_) panic("terminate called twice");
  Footer footer{current_version(), static_cast<uint32_t>(crc_)};
  std::string json = footer.to_json();
  std::vector<uint8_t> tail(json.begin(), json.end());
  append_u32_le(static_cast<uint32_t>(json.size()), tail);
  append_u32_le(kFooterMagic, tail);
  // Goes straight to the inner writer and not through write(), so the footer does not enter the
  // crc it carries.
  return inner_->write_all(tail);
}

IoResult<void> FooterWriter::terminate_ref() {
  auto written = write_footer();
  // Taken out before the result is checked, so this writer counts as terminated even after a
  // failure. If the footer could not be written, the inner writer is destroyed without being
  // terminated.
  auto inner = std::move(inner_);
  if (!written) return written;
  return inner->terminate_ref();
}

// First half of a termination in two steps: the footer is written here, and end_terminate must
// follow to complete the inner writer's part.
IoResult<void> FooterWriter::begin_terminate() {
  auto written = write_footer();
  // Set even when the footer failed, so later writes panic and end_terminate may still be called.
  begun_ = true;
  if (!written) {
    inner_.reset();
    return written;
  }
  return inner_->begin_terminate();
}

IoResult<void> FooterWriter::end_terminate() {
  if (!begun_) panic("terminate was not begun");
  // Nothing is left to finish when the footer failed, an error begin_terminate has already
  // returned, or when the inner writer was ended before.
  if (!inner_) return {};
  auto inner = std::move(inner_);
  return inner->end_terminate();
}

namespace {

using json::Record;
using json::Value;

// The limit of UINT32_MAX makes the callers' casts to 32 bits lossless.
json::Result<std::uint64_t> read_u32_value(const Value& v) {
  return json::read_uint(v, UINT32_MAX, "u32");
}

json::Result<Version> read_version(const Value& v) {
  auto r = Record::open(v, "struct Version", {"major", "minor", "patch", "index_format_version"},
                        "struct Version with 4 elements");
  if (!r) return std::unexpected(r.error());
  std::uint32_t parts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    // The index refers to the name list given to Record::open, whose order must match the fields
    // of Version in the return below.
    auto slot = r->require(i);
    if (!slot) return std::unexpected(slot.error());
    auto n = read_u32_value(**slot);
    if (!n) return std::unexpected(n.error());
    parts[i] = static_cast<std::uint32_t>(*n);
  }
  return Version{parts[0], parts[1], parts[2], parts[3]};
}

OpenReadError footer_refused(const std::filesystem::path& path, IoError e) {
  return OpenReadError::io(std::move(e), path);
}

}  // namespace

json::Result<Footer> read_footer_version(std::span<const std::uint8_t> json_bytes) {
  std::string_view text(reinterpret_cast<const char*>(json_bytes.data()), json_bytes.size());
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto r = Record::open(*parsed, "struct Footer", {"version", "crc"},
                        "struct Footer with 2 elements");
  if (!r) return std::unexpected(r.error());
  auto v = r->require(0);
  if (!v) return std::unexpected(v.error());
  auto version = read_version(**v);
  if (!version) return std::unexpected(version.error());
  auto c = r->require(1);
  if (!c) return std::unexpected(c.error());
  auto crc = read_u32_value(**c);
  if (!crc) return std::unexpected(crc.error());
  Footer footer;
  footer.version = *version;
  footer.crc = static_cast<std::uint32_t>(*crc);
  return footer;
}

// An empty result means the file is readable. The decision rests on index_format_version alone;
// major, minor and patch are not compared.
std::optional<Incompatibility> check_footer_compatibility(const Footer& footer) {
  auto format = footer.version.index_format_version;
  if (format >= 4 && format <= 6) return std::nullopt;
  return Incompatibility::index_mismatch(current_version(), footer.version);
}

// For 100 body bytes and 90 JSON bytes the file has 198: the trailer is read from 190 to 198,
// total is 98, the JSON lies at 100 to 190 and the body at 0 to 100.
std::expected<FooterSplit, OpenReadError> split_footer(const FileSlice& file,
                                                       const std::filesystem::path& path) {
  const size_t len = file.len();
  if (len < 4) {
    return std::unexpected(
        footer_refused(path, unexpected_eof("File corrupted. The file is smaller "
                                            "than 4 bytes (len=" +
                                            std::to_string(len) + ").")));
  }
  // Together with the check above, this keeps the unsigned len - 8 from wrapping around.
  if (len < 8) {
    return std::unexpected(footer_refused(
        path, unexpected_eof("File corrupted. The file is smaller than its 8 trailer bytes (len=" +
                             std::to_string(len) + ").")));
  }
  auto tail = file.read_bytes_slice(len - 8, len);
  if (!tail) return std::unexpected(footer_refused(path, tail.error()));
  uint32_t footer_len = load_u32_le(tail->data());
  uint32_t magic = load_u32_le(tail->data() + 4);
  // Tested before the length is used, because without the magic those four bytes need not be a
  // length at all.
  if (magic != kFooterMagic) {
    return std::unexpected(footer_refused(
        path, invalid_data("Footer magic byte mismatch. File corrupted or index was created "
                           "using old an quernix version which is not supported anymore. Please "
                           "use quernix 0.15 or above to recreate the index.")));
  }
  // Bounds the amount read and parsed below when the length field is damaged.
  if (footer_len > kMaxFooterLen) {
    return std::unexpected(footer_refused(
        path, invalid_data("Footer seems invalid as it suggests a footer len of " +
                           std::to_string(footer_len) +
                           ". File is corrupted, or the index was created with a different & old "
                           "version of quernix.")));
  }
  const size_t total = static_cast<size_t>(footer_len) + 8;
  // Keeps len - total from wrapping. Equality is allowed and means an empty body.
  if (len < total) {
    return std::unexpected(footer_refused(
        path, unexpected_eof("File corrupted. The file is smaller than it's footer bytes (len=" +
                             std::to_string(total) + ").")));
  }
  auto json_bytes = file.read_bytes_slice(len - total, len - 8);
  if (!json_bytes) return std::unexpected(footer_refused(path, json_bytes.error()));
  auto footer = read_footer_version(json_bytes->span());
  if (!footer)
    return std::unexpected(footer_refused(path, invalid_data(footer.error().to_string())));
  // Reported as an incompatibility and not as an I/O error, so callers can tell an unsupported
  // format from a damaged file.
  if (auto incompatible = check_footer_compatibility(*footer)) {
    return std::unexpected(OpenReadError::incompatible(std::move(*incompatible)));
  }
  return FooterSplit{file.slice(0, len - total), *footer};
}

std::expected<FileSlice, OpenReadError> strip_and_check_footer(const FileSlice& file,
                                                               const std::filesystem::path& path) {
  auto split = split_footer(file, path);
  if (!split) return std::unexpected(split.error());
  return std::move(split->body);
}

std::expected<FileSlice, OpenReadError> open_read_checked(const Directory& inner,
                                                          const std::filesystem::path& path) {
  auto file = inner.open_read(path);
  if (!file) return std::unexpected(file.error());
  return strip_and_check_footer(*file, path);
}

namespace {

// The files found to match their crc, by the buffer or map that holds their bytes. An entry
// holds only a weak reference: once the bytes are released it can never match again (a new
// buffer has a new owner), and such entries are swept as the set grows.
class SoundFiles {
 public:
  // The owner and range of a whole file as the directory handed it out; none for other handles.
  struct Key {
    // A strong reference: while the key exists the bytes cannot be released, so the entry inserted
    // from it refers to the buffer that was hashed.
    std::shared_ptr<const void> owner;
    const uint8_t* data;
    size_t len;
  };
  // Without a key the file is still verified, but it is hashed on each such open. A partial slice
  // gets none, because a match is recorded for the whole file with its footer.
  static std::optional<Key> key_of(const FileSlice& file) {
    const auto* handle = dynamic_cast<const OwnedBytesHandle*>(file.handle().get());
    if (!handle || file.start() != 0 || file.len() != handle->len()) return std::nullopt;
    const OwnedBytes& bytes = handle->bytes();
    // Null owners would count as one and the same in the map, mixing up unrelated buffers.
    if (!bytes.owner()) return std::nullopt;
    return Key{bytes.owner(), bytes.data(), bytes.size()};
  }

  bool contains(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = sound_.find(key.owner);
    // The same owner is not enough: the range must match too, as one owner may stand behind
    // different ranges.
    return it != sound_.end() && it->second.first == key.data && it->second.second == key.len;
  }

  void insert(const Key& key) {
    std::lock_guard lock(mutex_);
    if (sound_.size() >= sweep_at_) {
      std::erase_if(sound_, [](const auto& entry) { return entry.first.expired(); });
      // The next sweep waits until the set has doubled, which spreads the cost over many inserts.
      // With 50 entries left the limit becomes 100, with 10 left it stays at 64.
      sweep_at_ = std::max<size_t>(64, 2 * sound_.size());
    }
    sound_.insert_or_assign(std::weak_ptr<const void>(key.owner),
                            std::pair(key.data, key.len));
  }

 private:
  mutable std::mutex mutex_;
  // owner_less orders by the shared control block, so an entry keeps its place after its bytes
  // expire, and a shared_ptr can be looked up directly.
  std::map<std::weak_ptr<const void>, std::pair<const uint8_t*, size_t>, std::owner_less<>>
      sound_;
  size_t sweep_at_ = 64;
};

// Never destroyed: a reload on the watcher's thread may still open files while the process ends.
SoundFiles& sound_files() {
  static SoundFiles* files = new SoundFiles();
  return *files;
}

}  // namespace

// The footer is checked in both modes; the mode decides only whether the body is hashed.
Result<FileSlice> open_read_verified(const Directory& inner, const std::filesystem::path& path,
                                     ChecksumCheck when) {
  auto file = inner.open_read(path);
  if (!file) return std::unexpected(QuernixError::from(file.error()));
  auto split = split_footer(*file, path);
  if (!split) return std::unexpected(QuernixError::from(split.error()));
  // Reading a mapped body here would pull the whole file in, so this mode returns it with its crc
  // uncompared.
  if (when == ChecksumCheck::InMemory && !file->in_memory()) return std::move(split->body);
  const auto key = SoundFiles::key_of(*file);
  if (key && sound_files().contains(*key)) return std::move(split->body);
  auto body = split->body.read_bytes();
  if (!body) return std::unexpected(QuernixError::from(OpenReadError::io(body.error(), path)));
  // crc32_z takes a size_t length, so a body of more than 4 GiB is hashed in one call.
  const auto crc = static_cast<uint32_t>(crc32_z(crc32_z(0L, Z_NULL, 0), body->data(), body->size()));
  if (crc != split->footer.crc) {
    return std::unexpected(QuernixError::data_corruption(
        path, "the file's checksum " + std::to_string(crc) + " is not the " +
                  std::to_string(split->footer.crc) + " of its footer"));
  }
  // Reached only after a match, so a corrupt file is never remembered and fails again on the next
  // verified open.
  if (key) sound_files().insert(*key);
  return std::move(split->body);
}

}  // namespace quernix
