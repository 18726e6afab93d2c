#pragma once
// A store file's replacement written in steps, for a change whose new text is known only in
// part when it starts: the bytes go to the same "<name>.tmp" sibling that write_internal_file
// uses (0600, an old one removed first), are synced by `finish`, and replace the store only by
// `commit`'s rename. Destroyed uncommitted, it removes its temporary file, so a failure at any
// step leaves the store as it was; a crash leaves at most the ".tmp" file, which the next write
// removes. Errors read "I/O error: {}" as write_internal_file's do. One thread at a time.
//
// The sealed form writes "enc:v1:" and the Base64 of nonce | ciphertext | tag as the JSON text
// is fed: the file is byte for byte what seal_internal_text gives for the whole text under the
// nonce drawn at `create`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/aead.h"
#include "core/util/file.h"

namespace sorvel {

// "I/O error: " and the operating system's text of `err`.
core::IoError store_io_error(int err);

class StoreFileWriter {
 public:
  static core::IoResult<StoreFileWriter> create(const std::filesystem::path& store_path);
  StoreFileWriter(StoreFileWriter&& other) noexcept;
  StoreFileWriter& operator=(StoreFileWriter&&) noexcept = delete;
  ~StoreFileWriter();

  core::IoResult<void> write(std::string_view bytes);
  // Waits until what is written so far is on disk, so that `finish` has only the rest to sync.
  core::IoResult<void> sync_written();
  // Syncs and closes the file; nothing may be written after it.
  core::IoResult<void> finish();
  // Renames the finished file over the store.
  core::IoResult<void> commit();
  const std::filesystem::path& store_path() const { return store_; }

 private:
  StoreFileWriter(std::filesystem::path store, std::filesystem::path temp, core::UniqueFd fd)
      : store_(std::move(store)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  std::filesystem::path store_;
  std::filesystem::path temp_;  // empty once committed or moved from
  core::UniqueFd fd_;
};

class SealedStoreWriter {
 public:
  // `buffer`: a string whose room the sealed text may take (its content is dropped).
  static core::IoResult<SealedStoreWriter> create(const std::filesystem::path& store_path,
                                                  core::ByteView master_key,
                                                  std::string buffer = {});

  // Room for the sealed text of a JSON text of about this size, so that it is not moved as it
  // grows.
  void reserve(std::size_t json_size);
  // Seals the next piece of the JSON text and writes what of it fills whole Base64 groups.
  core::IoResult<void> append(std::string_view json_piece);
  // Writes what is sealed so far and waits until it is on disk.
  core::IoResult<void> sync_written();
  // The tag and the last group, then StoreFileWriter::finish.
  core::IoResult<void> finish();
  core::IoResult<void> commit() { return file_.commit(); }
  StoreFileWriter& file() { return file_; }
  // The sealed text made so far: the whole file once finished.
  std::string_view text() const { return text_; }
  std::string take_text() { return std::move(text_); }

 private:
  SealedStoreWriter(StoreFileWriter file, core::StreamingSeal seal)
      : file_(std::move(file)), seal_(std::move(seal)) {}
  core::IoResult<void> encode(core::ByteView sealed, bool last);
  core::IoResult<void> flush();

  StoreFileWriter file_;
  core::StreamingSeal seal_;
  std::string text_;
  std::size_t written_ = 0;     // of text_, to the file so far
  std::uint8_t carry_[2] = {};  // sealed bytes short of a whole group, encoded with the next
  std::size_t carried_ = 0;
  std::vector<std::uint8_t> scratch_;  // a piece's ciphertext (no plain text is kept in it)
};

// Puts two finished files in place as one: the first store's current file keeps a second name
// ("<name>.previous") until the second store's file is in place, and is put back when that
// cannot be. Either both stores change or neither does. A crash between the two renames leaves
// the ".previous" name, which the next pair commit removes first.
// With `replaced`, the files the stores held are kept open in it: their blocks are freed when the
// caller closes them, not in the renames (freeing a file of a few megabytes takes milliseconds).
core::IoResult<void> commit_store_pair(StoreFileWriter& first, StoreFileWriter& second,
                                       std::vector<core::UniqueFd>* replaced = nullptr);

}  // namespace sorvel
