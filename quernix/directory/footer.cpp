#include "quernix/directory/footer.h"

#include <zlib.h>

#include <nlohmann/json.hpp>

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

OpenReadError corrupted(const std::filesystem::path& path, std::string message) {
  return OpenReadError::io(invalid_data(std::move(message)), path);
}

std::optional<Version> parse_version(const nlohmann::json& v) {
  auto field = [&](const char* key) -> std::optional<uint32_t> {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
    uint64_t x = it->get<uint64_t>();
    if (x > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(x);
  };
  auto major = field("major"), minor = field("minor"), patch = field("patch"),
       format = field("index_format_version");
  if (!major || !minor || !patch || !format) return std::nullopt;
  return Version{*major, *minor, *patch, *format};
}

}  // namespace

std::expected<FileSlice, OpenReadError> strip_and_check_footer(const FileSlice& file,
                                                               const std::filesystem::path& path) {
  const size_t len = file.len();
  if (len < 8) {
    return std::unexpected(OpenReadError::io(unexpected_eof("failed to fill whole buffer"), path));
  }
  auto tail = file.read_bytes_slice(len - 8, len);
  if (!tail) return std::unexpected(OpenReadError::io(tail.error(), path));
  uint32_t footer_len = load_u32_le(tail->data());
  uint32_t magic = load_u32_le(tail->data() + 4);
  if (magic != kFooterMagic) {
    return std::unexpected(corrupted(
        path,
        "Footer magic byte mismatch. File corrupted or index was created using old an quernix "
        "version which is not supported anymore. Please use quernix 0.15 or above to recreate "
        "the index."));
  }
  if (footer_len > kMaxFooterLen) {
    return std::unexpected(corrupted(
        path, "Footer seems invalid as it suggests a footer len of " + std::to_string(footer_len) +
                  ". File is corrupted, or the index was created with a different & old version "
                  "of quernix."));
  }
  const size_t total = static_cast<size_t>(footer_len) + 8;
  if (len < total) {
    return std::unexpected(corrupted(path, "File corrupted. The file is smaller than it's footer "
                                           "bytes (len=" + std::to_string(total) + ")."));
  }
  auto json_bytes = file.read_bytes_slice(len - total, len - 8);
  if (!json_bytes) return std::unexpected(OpenReadError::io(json_bytes.error(), path));
  nlohmann::json parsed = nlohmann::json::parse(json_bytes->as_string_view(), nullptr, false);
  std::optional<Version> version;
  if (parsed.is_object()) {
    auto v = parsed.find("version");
    auto crc = parsed.find("crc");
    if (v != parsed.end() && v->is_object() && crc != parsed.end() &&
        crc->is_number_unsigned() && crc->get<uint64_t>() <= 0xFFFFFFFFull) {
      version = parse_version(*v);
    }
  }
  if (!version) {
    return std::unexpected(corrupted(path, "Footer JSON of " + debug_path(path) +
                                               " cannot be deserialized."));
  }
  if (version->index_format_version < 4 || version->index_format_version > 6) {
    return std::unexpected(
        OpenReadError::incompatible(IndexIncompatibility{current_version(), *version}));
  }
  return file.slice(0, len - total);
}

}  // namespace quernix
