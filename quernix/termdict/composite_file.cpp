/*
 * Packs many byte ranges into one file and finds them again by field and index. The writer notes
 * the output position at each announcement and writes these starts as deltas in close; open adds
 * the deltas up again and takes each range's end from the next start. Announcement order is
 * therefore file order, and bytes belong to the range announced last before them.
 */
#include "quernix/termdict/composite_file.h"

#include <string>

#include "quernix/common/vint.h"

namespace quernix {

IoResult<CompositeFile> CompositeFile::open(const FileSlice& body) {
  const size_t len = body.len();
  if (len < 4) return std::unexpected(invalid_data("Composite file is shorter than its footer length"));
  auto tail = body.read_bytes_slice(len - 4, len);
  if (!tail) return std::unexpected(tail.error());
  const uint64_t footer_len = load_u32_le(tail->data());
  if (footer_len > len - 4) {
    return std::unexpected(invalid_data("Composite file footer is longer than the file"));
  }
  const size_t footer_start = len - 4 - static_cast<size_t>(footer_len);
  auto footer = body.read_bytes_slice(footer_start, len - 4);
  if (!footer) return std::unexpected(footer.error());
  ByteSpan s = footer->span();
  const IoError cut = invalid_data("Reach end of buffer while reading VInt");
  auto n = VInt::read_u64(s);
  if (!n) return std::unexpected(cut);
  std::vector<std::pair<Key, uint64_t>> entries;
  uint64_t offset = 0;
  // The count is not used to reserve memory. Each round consumes at least 1 + 4 + 1 = 6 bytes, so
  // an excessive n runs into the cut error.
  for (uint64_t i = 0; i < *n; ++i) {
    auto delta = VInt::read_u64(s);
    if (!delta || s.size() < 4) return std::unexpected(cut);
    const Field field = load_u32_le(s.data());
    s = s.subspan(4);
    auto index = VInt::read_u64(s);
    if (!index) return std::unexpected(cut);
    // offset never exceeds footer_start, so the subtraction cannot wrap, and starts can only grow.
    if (*delta > footer_start - offset) {
      return std::unexpected(invalid_data("Composite file range runs past its footer"));
    }
    offset += *delta;
    entries.emplace_back(Key{field, *index}, offset);
  }
  std::map<Key, Range> ranges;
  for (size_t k = 0; k < entries.size(); ++k) {
    // Starts 0 and 40 with the footer at 100 give [0, 40) and [40, 100).
    const uint64_t end = k + 1 < entries.size() ? entries[k + 1].second : footer_start;
    ranges[entries[k].first] = Range{static_cast<size_t>(entries[k].second), static_cast<size_t>(end)};
  }
  return CompositeFile(body.slice_to(footer_start), std::move(ranges));
}

WritePtr& CompositeFileWriter::announce_field_with_index(Field field, std::uint64_t index) {
  const CompositeFile::Key addr{field, index};
  for (const Entry& e : offsets_) {
    if (e.addr == addr) panic("assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  }
  offsets_.push_back(Entry{addr, write_.written_bytes()});
  return write_;
}

IoResult<void> CompositeFileWriter::close() {
  std::vector<uint8_t> footer;
  VInt::write(offsets_.size(), footer);
  uint64_t previous = 0;
  for (const Entry& e : offsets_) {
    // Starts 0, 40, 40 are written as 0, 40, 0; the zero delta means the second range is empty.
    VInt::write(e.start - previous, footer);
    append_u32_le(e.addr.first, footer);
    VInt::write(e.addr.second, footer);
    previous = e.start;
  }
  // The size is taken before the append, so the length does not count its own four bytes, matching
  // open.
  append_u32_le(static_cast<uint32_t>(footer.size()), footer);
  if (auto r = write_.write_all(footer); !r) return r;
  if (auto r = write_.flush(); !r) return r;
  return write_.terminate();
}

std::optional<FileSlice> CompositeFile::open_read_with_idx(Field field, std::uint64_t idx) const {
  auto it = ranges_.find({field, idx});
  if (it == ranges_.end()) return std::nullopt;
  return data_.slice(it->second.start, it->second.end);
}

}  // namespace quernix
