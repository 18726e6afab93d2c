#pragma once
// The attachment commands: storing bytes or a picked file (optionally transformed first) in a
// folder's `_media`, previews of a transform, reading as a data URL, sealing and unsealing,
// usage, the pages that refer to an attachment, and export outside the vault.
//
// A source file the user picked is opened once and judged by what was opened: it must lie in
// the home or temporary directory once links are resolved, and exactly that file is read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/pages/image_pipeline.h"
#include "app/pages/media.h"
#include "app/vault/vault_lock.h"
#include "app/vault/vault_state.h"
#include "core/util/file.h"

namespace sorvel::commands {

using core::PageResult;

// A source file opened for reading, with its resolved path and its size.
struct SourceFile {
  core::UniqueFd fd;
  std::filesystem::path resolved;
  std::uint64_t size = 0;
  bool regular = false;
  PageResult<std::string> read_all() const;  // from the start, at most `size` bytes more or less
};
// Opens `path` (links followed) and checks where it led; invalid media "cannot resolve path
// {}: {}" or "source path {} is outside allowed directories".
PageResult<SourceFile> open_source_file(std::string_view path);

struct MediaSaveOptions {
  std::uint64_t max_bytes = 0;
  std::optional<core::SecretBytes> key;
};
PageResult<MediaSaveOptions> media_save_options(const VaultState& vault, bool encrypt);

PageResult<SavedMedia> save_media(VaultState& vault, const VaultServices& services,
                                  std::string_view folder, std::string_view data,
                                  std::string_view extension, bool encrypt);
PageResult<SavedMedia> save_media_from_path(VaultState& vault, const VaultServices& services,
                                            std::string_view folder, std::string_view source,
                                            bool encrypt);
PageResult<std::string> stat_source_file(std::string_view source);  // JSON text

PageResult<ImagePreview> preview_image_transform_bytes(std::string_view data, std::string_view extension,
                                                       const ImageTransformParams& params);
PageResult<ImagePreview> preview_image_transform_file(std::string_view source,
                                                      const ImageTransformParams& params);
PageResult<SavedMedia> process_and_save_media_bytes(VaultState& vault, const VaultServices& services,
                                                    std::string_view folder, std::string_view data,
                                                    std::string_view extension,
                                                    const ImageTransformParams& params, bool encrypt);
PageResult<SavedMedia> process_and_save_media(VaultState& vault, const VaultServices& services,
                                              std::string_view folder, std::string_view source,
                                              const ImageTransformParams& params, bool encrypt);

// JSON text of the data URL record. SVG is answered only as an image data URL.
PageResult<std::string> read_media_data_url(VaultState& vault, std::string_view folder,
                                            std::string_view md_path, bool include_data);
PageResult<std::string> resolve_media_path(VaultState& vault, std::string_view folder,
                                           std::string_view md_path);
PageResult<void> delete_media(VaultState& vault, const VaultServices& services, std::string_view rel_path);
PageResult<SavedMedia> set_media_sealed(VaultState& vault, const VaultServices& services,
                                        std::string_view rel_path, bool encrypt);
PageResult<std::string> media_usage(VaultState& vault);  // JSON text
PageResult<std::string> media_references(VaultState& vault, std::string_view folder,
                                         std::string_view md_path);  // JSON text
PageResult<void> export_media(VaultState& vault, std::string_view rel_path, std::string_view dest);

}  // namespace sorvel::commands
