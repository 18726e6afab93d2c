#pragma once
// Resizing (Lanczos3), quarter-turn rotation and re-encoding of an image before it is saved as
// an attachment. Sources are limited to 64 MiB encoded and 100 megapixels decoded (checked from
// the header, before any pixel is decoded); targets to 8192 x 8192.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/pages/media.h"

struct _VipsImage;

namespace sorvel {

inline constexpr std::uint64_t kMaxImageSourceBytes = 67108864;
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;
inline constexpr std::uint32_t kMaxImageSide = 8192;

struct ImageTransformParams {
  std::string format;  // "png", "jpeg", "jpg", "webp", "gif" or "original"
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> percent;
  std::uint32_t rotation = 0;
  std::uint32_t quality = 85;

  // A JSON object of the six keys (width, height, percent optional or null) or an array of the
  // six values in order.
  static std::optional<ImageTransformParams> from_json(std::string_view json);
};

// A decoded image (shared, immutable once made).
struct Image {
  std::shared_ptr<_VipsImage> img;
  int width() const;
  int height() const;
  int bands() const;
  bool sixteen_bit() const;
};

core::PageResult<Image> decode_image(std::string_view bytes);
enum class Resample { Lanczos3, Triangle };
// Exactly `width` x `height`.
core::PageResult<Image> resize_image(const Image& image, std::uint32_t width, std::uint32_t height,
                                     Resample filter);
std::string image_format_ext(std::string_view lower_ext);
struct TransformedImage {
  Image image;
  std::string format;
};
core::PageResult<TransformedImage> apply_image_transform(const Image& image,
                                                         const ImageTransformParams& params,
                                                         std::string_view lower_ext);
core::PageResult<std::string> encode_image(const Image& image, std::string_view format,
                                           std::uint32_t quality);

// What a transform would give, with a JPEG preview at most 400 pixels wide.
struct ImagePreview {
  std::uint32_t original_width = 0, original_height = 0;
  std::uint64_t original_size = 0;
  std::string original_format;  // of the source's extension
  std::uint32_t output_width = 0, output_height = 0;
  std::uint64_t output_size = 0;  // the transformed picture encoded as asked
  std::string preview_data_url;
  std::string to_json() const;
};
core::PageResult<ImagePreview> build_image_preview(std::string_view bytes,
                                                   std::string_view extension,
                                                   const ImageTransformParams& params);

// Check, decode, transform, encode and save through save_media_bytes.
core::PageResult<SavedMedia> transform_image_file(const std::filesystem::path& root,
                                                  std::string_view folder,
                                                  std::string_view bytes,
                                                  std::string_view extension,
                                                  const ImageTransformParams& params,
                                                  std::uint64_t limit_bytes, bool seal,
                                                  OptionalKey master_key);
// The same run without the save (for previews): the encoded bytes and their extension.
core::PageResult<std::pair<std::string, std::string>> preview_image_transform(
    std::string_view bytes, std::string_view extension, const ImageTransformParams& params);

}  // namespace sorvel
