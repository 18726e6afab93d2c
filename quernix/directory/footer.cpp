#include "quernix/directory/footer.h"

#include <zlib.h>

#include "quernix/common/json_record.h"
#include "quernix/common/vint.h"

namespace quernix {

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
  if (!inner_) panic("write after terminate");
  auto n = inner_->write(bytes);
  if (!n) return n;
  size_t accepted = std::min(*n, bytes.size());
  crc_ = crc32(crc_, bytes.data(), static_cast<uInt>(accepted));
  return accepted;
}

IoResult<void> FooterWriter::flush() {
  if (!inner_) panic("write after terminate");
  return inner_->flush();
}

IoResult<void> FooterWriter::terminate_ref() {
  if (!inner_) panic("terminate called twice");
  auto inner = std::move(inner_);
  Footer footer{current_version(), static_cast<uint32_t>(crc_)};
  std::string json = footer.to_json();
  std::vector<uint8_t> tail(json.begin(), json.end());
  append_u32_le(static_cast<uint32_t>(json.size()), tail);
  append_u32_le(kFooterMagic, tail);
  if (auto r = inner->write_all(tail); !r) return r;
  return inner->terminate_ref();
}

namespace {

using json::Record;
using json::Value;

json::Result<std::uint64_t> read_u32_value(const Value& v) {
  return json::read_uint(v, UINT32_MAX, "u32");
}

json::Result<Version> read_version(const Value& v) {
  auto r = Record::open(v, "struct Version", {"major", "minor", "patch", "index_format_version"},
                        "struct Version with 4 elements");
  if (!r) return std::unexpected(r.error());
  std::uint32_t parts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto slot = r->require(i);
    if (!slot) return std::unexpected(slot.error());
    auto n = read_u32_value(**slot);
    if (!n) return std::unexpected(n.error());
    parts[i] = static_cast<std::uint32_t>(*n);
  }
  return Version{parts[0], parts[1], parts[2], parts[3]};
}

OpenReadError refused(const std::filesystem::path& path, IoError e) {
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

std::optional<Incompatibility> check_footer_compatibility(const Footer& footer) {
  auto format = footer.version.index_format_version;
  if (format >= 4 && format <= 6) return std::nullopt;
  return Incompatibility::index_mismatch(current_version(), footer.version);
}

std::expected<FileSlice, OpenReadError> strip_and_check_footer(const FileSlice& file,
                                                               const std::filesystem::path& path) {
  const size_t len = file.len();
  if (len < 4) {
    return std::unexpected(refused(path, unexpected_eof("File corrupted. The file is smaller "
                                                        "than 4 bytes (len=" +
                                                        std::to_string(len) + ").")));
  }
  if (len < 8) {
    return std::unexpected(refused(
        path, unexpected_eof("File corrupted. The file is smaller than its 8 trailer bytes (len=" +
                             std::to_string(len) + ").")));
  }
  auto tail = file.read_bytes_slice(len - 8, len);
  if (!tail) return std::unexpected(refused(path, tail.error()));
  uint32_t footer_len = load_u32_le(tail->data());
  uint32_t magic = load_u32_le(tail->data() + 4);
  if (magic != kFooterMagic) {
    return std::unexpected(refused(
        path, invalid_data("Footer magic byte mismatch. File corrupted or index was created "
                           "using old an quernix version which is not supported anymore. Please "
                           "use quernix 0.15 or above to recreate the index.")));
  }
  if (footer_len > kMaxFooterLen) {
    return std::unexpected(refused(
        path, invalid_data("Footer seems invalid as it suggests a footer len of " +
                           std::to_string(footer_len) +
                           ". File is corrupted, or the index was created with a different & old "
                           "version of quernix.")));
  }
  const size_t total = static_cast<size_t>(footer_len) + 8;
  if (len < total) {
    return std::unexpected(refused(
        path, unexpected_eof("File corrupted. The file is smaller than it's footer bytes (len=" +
                             std::to_string(total) + ").")));
  }
  auto json_bytes = file.read_bytes_slice(len - total, len - 8);
  if (!json_bytes) return std::unexpected(refused(path, json_bytes.error()));
  auto footer = read_footer_version(json_bytes->span());
  if (!footer) return std::unexpected(refused(path, invalid_data(footer.error().to_string())));
  if (auto incompatible = check_footer_compatibility(*footer)) {
    return std::unexpected(OpenReadError::incompatible(std::move(*incompatible)));
  }
  return file.slice(0, len - total);
}

std::expected<FileSlice, OpenReadError> open_read_checked(const Directory& inner,
                                                          const std::filesystem::path& path) {
  auto file = inner.open_read(path);
  if (!file) return std::unexpected(file.error());
  return strip_and_check_footer(*file, path);
}

}  // namespace quernix
