#pragma once
// Composite files: one byte range per (field, index) in a segment's ".term", ".idx", ".pos" and
// ".fieldnorm" files. Layout: the ranges back to back | footer: VInt n, then per range in
// announcement order VInt(start - previous start), field (u32 LE), VInt(index) | footer length
// (u32 LE). A range ends where the next announced one starts, the last at the footer.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"
#include "quernix/directory/directory.h"
#include "quernix/schema/schema.h"

namespace quernix {

class CompositeFile {
 public:
  struct Range {
    std::size_t start = 0, end = 0;  // within `data`
  };
  using Key = std::pair<Field, std::uint64_t>;  // field, index within the field

  CompositeFile() = default;
  // The caller keeps every range within `data` (open checks this against the file).
  CompositeFile(FileSlice data, std::map<Key, Range> ranges)
      : data_(std::move(data)), ranges_(std::move(ranges)) {}

  // Reads the footer of a composite file body. A body shorter than 4 bytes, a footer longer than
  // the body, a footer cut inside a number and ranges that run backwards or past the footer
  // are invalid data; a repeated (field, index) keeps its later range.
  static IoResult<CompositeFile> open(const FileSlice& body);
  static CompositeFile empty() { return CompositeFile(); }

  // The field's slice of the data, or nothing when the file has no entry for it.
  std::optional<FileSlice> open_read_with_idx(Field field, std::uint64_t idx = 0) const;

 private:
  FileSlice data_;
  std::map<Key, Range> ranges_;
};

// Writes a composite file: announce a range, write its bytes through the returned writer, and so
// on; close writes the footer and terminates the file.
class CompositeFileWriter {
 public:
  explicit CompositeFileWriter(WritePtr write) : write_(std::move(write)) {}
  CompositeFileWriter(CompositeFileWriter&&) noexcept = default;
  CompositeFileWriter& operator=(CompositeFileWriter&&) noexcept = default;

  WritePtr& announce_field(Field field) { return announce_field_with_index(field, 0); }
  // Each (field, index) is announced once per file (a second time is a fault of the caller).
  WritePtr& announce_field_with_index(Field field, std::uint64_t index);
  // Bytes written to the file so far: the start of the range announced next.
  std::uint64_t written_bytes() const { return write_.written_bytes(); }
  // Footer, its length, then buffer flush, file flush and terminate; the first error is returned.
  IoResult<void> close();

 private:
  struct Entry {
    CompositeFile::Key addr;
    std::uint64_t start;
  };
  WritePtr write_;
  std::vector<Entry> offsets_;
};

}  // namespace quernix
