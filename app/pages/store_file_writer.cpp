#include "app/pages/store_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/pages/internal_store.h"
#include "app/pages/secret.h"
#include "core/util/encoding.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

core::IoError io_error(core::IoError e) { return core::IoError{e.code, "I/O error: " + e.message}; }

// A piece's ciphertext is made and encoded this much at a time, so that a large text needs no
// second buffer of its size.
constexpr std::size_t kSealChunk = 3 * 64 * 1024;

}  // namespace

core::IoError store_io_error(int err) { return io_error(core::IoError::from_errno(err)); }

core::IoResult<StoreFileWriter> StoreFileWriter::create(const fs::path& store_path) {
  fs::path temp = store_path;
  temp += ".tmp";
  auto fd = core::create_private_temp(temp);
  if (!fd) return std::unexpected(io_error(std::move(fd.error())));
  return StoreFileWriter(store_path, std::move(temp), std::move(*fd));
}

StoreFileWriter::StoreFileWriter(StoreFileWriter&& other) noexcept
    : store_(std::move(other.store_)),
      temp_(std::exchange(other.temp_, fs::path())),
      fd_(std::move(other.fd_)) {}

StoreFileWriter::~StoreFileWriter() {
  fd_.reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

core::IoResult<void> StoreFileWriter::write(std::string_view bytes) {
  if (!fd_.valid()) return std::unexpected(io_error(core::IoError{EBADF, "file already closed"}));
  if (auto w = core::write_all(fd_.get(), core::as_bytes(bytes)); !w)
    return std::unexpected(io_error(std::move(w.error())));
  return {};
}

core::IoResult<void> StoreFileWriter::sync_written() {
  if (!fd_.valid()) return std::unexpected(io_error(core::IoError{EBADF, "file already closed"}));
  while (::fdatasync(fd_.get()) != 0)
    if (errno != EINTR) return std::unexpected(store_io_error(errno));
  return {};
}

core::IoResult<void> StoreFileWriter::finish() {
  if (!fd_.valid()) return std::unexpected(io_error(core::IoError{EBADF, "file already closed"}));
  if (auto s = core::sync_all(fd_.get()); !s) return std::unexpected(io_error(std::move(s.error())));
  // A close error after a successful sync can still mean lost data on network file systems.
  if (::close(fd_.release()) != 0) return std::unexpected(store_io_error(errno));
  return {};
}

core::IoResult<void> StoreFileWriter::commit() {
  if (fd_.valid() || temp_.empty())
    return std::unexpected(io_error(core::IoError{EINVAL, "file not finished"}));
  if (::rename(temp_.c_str(), store_.c_str()) != 0) return std::unexpected(store_io_error(errno));
  temp_.clear();
  return {};
}

core::IoResult<SealedStoreWriter> SealedStoreWriter::create(const fs::path& store_path,
                                                            core::ByteView key,
                                                            std::string buffer) {
  auto seal = core::StreamingSeal::begin(key);
  if (!seal) return std::unexpected(core::IoError{0, seal.error().message()});
  auto file = StoreFileWriter::create(store_path);
  if (!file) return std::unexpected(std::move(file.error()));
  SealedStoreWriter w(std::move(*file), std::move(*seal));
  w.text_ = std::move(buffer);
  w.text_.assign(kSealedPrefix);
  if (auto e = w.encode(w.seal_.nonce(), false); !e) return std::unexpected(std::move(e.error()));
  return w;
}

core::IoResult<void> SealedStoreWriter::encode(core::ByteView sealed, bool last) {
  // The carried bytes and the head of `sealed` first make one group; the rest of the whole
  // groups are encoded where they lie, and what is left over is carried.
  if (carried_ > 0 && carried_ + sealed.size() >= 3) {
    std::uint8_t group[3];
    std::memcpy(group, carry_, carried_);
    const std::size_t take = 3 - carried_;
    std::memcpy(group + carried_, sealed.data(), take);
    sealed = sealed.subspan(take);
    carried_ = 0;
    text_.resize(text_.size() + 4);
    core::base64_encode_into(group, text_.data() + text_.size() - 4);
  }
  if (carried_ == 0) {
    const std::size_t whole = last ? sealed.size() : sealed.size() / 3 * 3;
    const std::size_t at = text_.size();
    text_.resize(at + core::base64_encoded_size(whole));
    core::base64_encode_into(sealed.first(whole), text_.data() + at);
    sealed = sealed.subspan(whole);
  }
  std::memcpy(carry_ + carried_, sealed.data(), sealed.size());
  carried_ += sealed.size();
  if (last && carried_ > 0) {
    const std::size_t at = text_.size();
    text_.resize(at + 4);
    core::base64_encode_into({carry_, carried_}, text_.data() + at);
    carried_ = 0;
  }
  // Small pieces gather before they are written, so that a text fed in many pieces is written
  // in few calls.
  return text_.size() - written_ >= kSealChunk ? flush() : core::IoResult<void>{};
}

core::IoResult<void> SealedStoreWriter::flush() {
  // From the first byte not yet written: the first call writes the prefix too.
  auto w = file_.write(std::string_view(text_).substr(written_));
  written_ = text_.size();
  return w;
}

void SealedStoreWriter::reserve(std::size_t json_size) {
  text_.reserve(kSealedPrefix.size() +
                core::base64_encoded_size(core::kNonceLen + json_size + core::kTagLen));
}

core::IoResult<void> SealedStoreWriter::append(std::string_view piece) {
  // Grown to the largest piece up to a chunk: small pieces need no large buffer.
  if (scratch_.size() < std::min(kSealChunk, piece.size()))
    scratch_.resize(std::min(kSealChunk, piece.size()));
  while (!piece.empty()) {
    const std::size_t n = std::min(piece.size(), scratch_.size());
    if (auto s = seal_.update(core::as_bytes(piece.substr(0, n)), scratch_.data()); !s)
      return std::unexpected(core::IoError{0, s.error().message()});
    if (auto e = encode({scratch_.data(), n}, false); !e) return e;
    piece.remove_prefix(n);
  }
  return {};
}

core::IoResult<void> SealedStoreWriter::sync_written() {
  if (auto w = flush(); !w) return w;
  return file_.sync_written();
}

core::IoResult<void> SealedStoreWriter::finish() {
  auto tag = seal_.finish();
  if (!tag) return std::unexpected(core::IoError{0, tag.error().message()});
  if (auto e = encode(*tag, true); !e) return e;
  if (auto w = flush(); !w) return w;
  return file_.finish();
}

core::IoResult<void> commit_store_pair(StoreFileWriter& first, StoreFileWriter& second,
                                       std::vector<core::UniqueFd>* replaced) {
  const fs::path& target = first.store_path();
  const fs::path previous = target.string() + ".previous";
  std::error_code ec;
  fs::remove(previous, ec);
  const bool had_file = is_internal_store_file(target);
  if (replaced) {
    // Only what is read-only opened and never read: a file that cannot be held is freed in the
    // renames as it would be without.
    for (const fs::path* path : {&target, &second.store_path()}) {
      const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd >= 0) replaced->emplace_back(fd);
    }
  }
  if (had_file && ::link(target.c_str(), previous.c_str()) != 0)
    return std::unexpected(store_io_error(errno));
  if (auto c = first.commit(); !c) {
    if (had_file) fs::remove(previous, ec);
    return c;
  }
  if (auto c = second.commit(); !c) {
    if (had_file)
      fs::rename(previous, target, ec);
    else
      fs::remove(target, ec);
    return c;
  }
  if (had_file) fs::remove(previous, ec);
  return {};
}

}  // namespace sorvel
