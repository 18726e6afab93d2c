#pragma once
// Attachments beside pages: "<folder>/_media/<16 hex digits of SHA-256>.<ext>", plain or sealed
// under the master key, checked against their extension, size and content before anything is
// written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/pages/page_error.h"

namespace sorvel {

inline constexpr std::uint64_t kMaxAttachmentBytes = 26214400;  // 25 MiB

struct SavedMedia {
  std::string rel_path;
  std::string md_path;
  std::string abs_path;
  std::uint64_t size = 0;
  bool sealed = false;
  std::string to_json() const;
};

struct MediaBytes {
  std::string bytes;  // plaintext
  bool sealed = false;
};

using OptionalKey = std::optional<std::span<const std::uint8_t>>;

core::PageResult<SavedMedia> save_media_bytes(const std::filesystem::path& root,
                                              std::string_view folder, std::string_view bytes,
                                              std::string_view extension,
                                              std::uint64_t limit_bytes, bool seal,
                                              OptionalKey master_key);
core::PageResult<MediaBytes> read_media_bytes(const std::filesystem::path& file,
                                              OptionalKey master_key);
core::PageResult<std::filesystem::path> resolve_media_file_path(const std::filesystem::path& root,
                                                                std::string_view folder,
                                                                std::string_view reference);
core::PageResult<std::filesystem::path> resolve_media_checked(const std::filesystem::path& root,
                                                              std::string_view rel_path);

// "{:.1} MB", "{} B" or "{:.1} KB".
std::string media_size_text(std::uint64_t size);

}  // namespace sorvel
