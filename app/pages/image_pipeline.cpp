/*
 * Turns the bytes of a raster image into a resized, rotated and re-encoded one with libvips. A
 * request passes the extension and size checks, is decoded into memory, transformed and then
 * encoded; one path saves the result, another encodes it for its size and adds a small JPEG to
 * display. Image shares ownership of the vips object, so steps that change nothing can hand back
 * the same pixels. Messages for failed vips calls come from its error buffer, which is emptied on
 * reading.
 */
#include "app/pages/image_pipeline.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/core.h>

#include "core/util/encoding.h"
#include "core/util/json.h"

namespace sorvel {
using core::PageError;
using core::PageResult;

namespace {

// call_once makes this fit for concurrent first calls. decode_image and encode_image run it
// themselves; resize_image and apply_image_transform rely on vips being started already.
void ensure_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("sorvel");
    // Operations are not reused across attachments; the cache only holds memory.
    vips_cache_set_max(0);
  });
}

// The text is copied before the buffer is cleared; without the clearing, the next failure would
// repeat this one's message.
std::string take_vips_error() {
  std::string e = vips_error_buffer();
  vips_error_clear();
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e.empty() ? "unknown error" : e;
}

// Takes over the caller's reference, so the pointer must not be unreferenced elsewhere. The last
// Image copy to go releases it.
Image wrap(VipsImage* p) { return Image{std::shared_ptr<VipsImage>(p, g_object_unref)}; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares lower-case names, so callers pass the extension through lower() first.
bool is_raster(std::string_view ext) {
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp" || ext == "gif";
}

// Fractions are cut off and the result is held between 1 and kMaxImageSide: 333.9 gives 333 and
// 0.4 gives 1, never an empty side. The first clamp comes before the cast because converting a
// double outside the integer's range is undefined.
std::uint32_t to_dim(double v) {
  v = std::clamp(v, 0.0, 4294967295.0);
  auto d = static_cast<std::uint64_t>(v);
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(d, 1, kMaxImageSide));
}

// 16-bit samples to 8-bit with the same channels.
PageResult<Image> to_8bit(const Image& in, std::string_view what) {
  if (!in.sixteen_bit()) return in;
  VipsImage *shifted = nullptr, *cast = nullptr;
  // Keeps the high byte of each sample: 65535 becomes 255 and 0x1234 becomes 0x12. The shift must
  // come before the cast, which would otherwise clip every value above 255.
  if (vips_rshift_const1(in.img.get(), &shifted, 8, nullptr) != 0)
    return std::unexpected(PageError::invalid_media(fmt::format("{}: {}", what, take_vips_error())));
  Image s = wrap(shifted);
  if (vips_cast_uchar(s.img.get(), &cast, nullptr) != 0)
    return std::unexpected(PageError::invalid_media(fmt::format("{}: {}", what, take_vips_error())));
  Image c = wrap(cast);
  // The interpretation is set to match 8-bit samples: grey for one or two bands, sRGB for more.
  c.img->Type = in.bands() <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  return c;
}

// Keeps the first `n` bands, so asking for 3 of an RGBA image drops its alpha. Asking for more
// bands than there are ends in an error.
PageResult<Image> take_bands(const Image& in, int n, std::string_view what) {
  if (in.bands() == n) return in;
  VipsImage* out = nullptr;
  if (vips_extract_band(in.img.get(), &out, 0, "n", n, nullptr) != 0)
    return std::unexpected(PageError::invalid_media(fmt::format("{}: {}", what, take_vips_error())));
  return wrap(out);
}

}  // namespace

int Image::width() const { return vips_image_get_width(img.get()); }
int Image::height() const { return vips_image_get_height(img.get()); }
int Image::bands() const { return vips_image_get_bands(img.get()); }
bool Image::sixteen_bit() const { return vips_image_get_format(img.get()) == VIPS_FORMAT_USHORT; }

// Accepts an array of exactly six values in the order of kKeys, or an object with those names.
// ["png",null,null,50,90,80] means PNG at 50 percent, turned by 90, quality 80. Width, height and
// percent may be null; format, rotation and quality must be present. Anything malformed gives
// nullopt.
std::optional<ImageTransformParams> ImageTransformParams::from_json(std::string_view json) {
  auto doc = core::parse_json(json);
  if (!doc) return std::nullopt;
  // These point into `doc` or at kNull, so they hold only while `doc` lives.
  const nlohmann::json* v[6] = {};
  static constexpr const char* kKeys[6] = {"format", "width", "height", "percent", "rotation", "quality"};
  static const nlohmann::json kNull;
  if (doc->is_array()) {
    if (doc->size() != 6) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) v[i] = &(*doc)[i];
  } else if (doc->is_object()) {
    for (std::size_t i = 0; i < 6; ++i) {
      auto it = doc->find(kKeys[i]);
      // A missing key reads as null, so objects and arrays share the checks below. Unknown keys
      // are ignored.
      v[i] = it == doc->end() ? &kNull : &*it;
    }
  } else {
    return std::nullopt;
  }
  auto u32 = [](const nlohmann::json& j) -> std::optional<std::uint32_t> {
    // Negative numbers and fractions, even 50.0, are refused. The range is checked before
    // narrowing, or 4294967296 would wrap to 0.
    if (!j.is_number_unsigned() || j.get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(j.get<std::uint64_t>());
  };
  ImageTransformParams p;
  if (!v[0]->is_string()) return std::nullopt;
  p.format = v[0]->get<std::string>();
  std::optional<std::uint32_t>* opts[3] = {&p.width, &p.height, &p.percent};
  for (int i = 0; i < 3; ++i) {
    if (v[i + 1]->is_null()) continue;
    auto x = u32(*v[i + 1]);
    if (!x) return std::nullopt;
    *opts[i] = *x;
  }
  auto rot = u32(*v[4]);
  auto q = u32(*v[5]);
  if (!rot || !q) return std::nullopt;
  p.rotation = *rot;
  p.quality = *q;
  return p;
}

// The bytes decide the format, not the file's extension. "fail" makes damaged data an error
// instead of a partly filled picture, and since no page count is asked for, an animated image
// yields its first frame.
PageResult<Image> decode_image(std::string_view bytes) {
  ensure_vips();
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  std::string_view name = loader ? loader : "";
  // The list limits input to PNG, JPEG, WebP and GIF, though vips may have loaders for more. GIF
  // has two names because vips can read it through different loaders.
  if (name != "VipsForeignLoadPngBuffer" && name != "VipsForeignLoadJpegBuffer" &&
      name != "VipsForeignLoadWebpBuffer" && name != "VipsForeignLoadNsgifBuffer" &&
      name != "VipsForeignLoadGifBuffer") {
    vips_error_clear();
    return std::unexpected(PageError::invalid_media("failed to decode image: unsupported image format"));
  }
  // Only the header is read here.
  VipsImage* header = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                 VIPS_ACCESS_RANDOM, "fail", TRUE, nullptr);
  if (!header)
    return std::unexpected(PageError::invalid_media("failed to decode image: " + take_vips_error()));
  Image lazy = wrap(header);
  // A small file can claim an enormous canvas: refuse before a pixel is decoded.
  std::uint64_t pixels = static_cast<std::uint64_t>(lazy.width()) * static_cast<std::uint64_t>(lazy.height());
  // The product is taken in 64 bits, since 100000 x 100000 would overflow an int and could slip
  // under the limit.
  if (pixels > kMaxImagePixels)
    return std::unexpected(PageError::invalid_media(fmt::format(
        "image too large: {}x{} pixels (max {})", lazy.width(), lazy.height(), kMaxImagePixels)));
  // Decodes every pixel now. The lazy image still reads from `bytes`, which belongs to the caller,
  // while the copy can outlive it; damage in the pixel data shows up here too.
  VipsImage* mem = vips_image_copy_memory(lazy.img.get());
  if (!mem)
    return std::unexpected(PageError::invalid_media("failed to decode image: " + take_vips_error()));
  return wrap(mem);
}

// Maps an extension to the format name encode_image knows; whatever is not listed becomes "png".
std::string image_format_ext(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return "jpeg";
  if (ext == "webp") return "webp";
  if (ext == "gif") return "gif";
  return "png";
}

// Scales the axes independently, so proportions are the caller's concern. Both targets must be at
// least 1, which to_dim and the preview's max() see to.
PageResult<Image> resize_image(const Image& image, std::uint32_t tw, std::uint32_t th,
                               Resample filter) {
  const double w = image.width(), h = image.height();
  VipsImage* out = nullptr;
  if (vips_resize(image.img.get(), &out, tw / w, "vscale", th / h, "kernel",
                  filter == Resample::Lanczos3 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR,
                  nullptr) != 0)
    return std::unexpected(PageError::invalid_media("failed to resize image: " + take_vips_error()));
  Image cur = wrap(out);
  // Rounding inside the resampler can miss the target by a pixel: pad or crop to it.
  if (cur.width() != static_cast<int>(tw) || cur.height() != static_cast<int>(th)) {
    // Copying the edge pixels outward avoids a black line where the result came out a pixel short.
    VipsImage* fixed = nullptr;
    if (vips_embed(cur.img.get(), &fixed, 0, 0, static_cast<int>(tw), static_cast<int>(th),
                   "extend", VIPS_EXTEND_COPY, nullptr) != 0)
      return std::unexpected(PageError::invalid_media("failed to resize image: " + take_vips_error()));
    cur = wrap(fixed);
  }
  return cur;
}

// Percent wins over width and height. Two sides given stretch the image to fit; one side given
// keeps the proportions. Sizing comes before rotation, so the requested sides describe the
// unrotated picture: 400x200 turned by 90 comes out as 200x400.
PageResult<TransformedImage> apply_image_transform(const Image& image,
                                                   const ImageTransformParams& p,
                                                   std::string_view ext) {
  const double w = image.width(), h = image.height();
  std::uint32_t tw, th;
  if (p.percent) {
    // Percent is held to 10 to 100, so it never enlarges: 1000x600 at 50 gives 500x300, and 200
    // counts as 100.
    double f = std::clamp<std::uint32_t>(*p.percent, 10, 100) / 100.0;
    tw = to_dim(w * f);
    th = to_dim(h * f);
  } else if (p.width && p.height) {
    tw = to_dim(*p.width);
    th = to_dim(*p.height);
  } else if (p.width) {
    tw = to_dim(*p.width);
    // For a 1000x600 image and width 250 this is 600 * 0.25 = 150. A width of 2000 would enlarge
    // it to 2000x1200, side limit permitting.
    th = to_dim(h * (*p.width / w));
  } else if (p.height) {
    th = to_dim(*p.height);
    tw = to_dim(w * (*p.height / h));
  } else {
    // Even with no size asked for, a side longer than kMaxImageSide is reduced to it.
    tw = to_dim(w);
    th = to_dim(h);
  }
  Image cur = image;
  if (tw != static_cast<std::uint32_t>(w) || th != static_cast<std::uint32_t>(h)) {
    auto resized = resize_image(cur, tw, th, Resample::Lanczos3);
    if (!resized) return std::unexpected(resized.error());
    cur = std::move(*resized);
  }
  // Any other rotation value, 45 for example, leaves the image unrotated without an error.
  VipsAngle angle = p.rotation == 90    ? VIPS_ANGLE_D90
                    : p.rotation == 180 ? VIPS_ANGLE_D180
                    : p.rotation == 270 ? VIPS_ANGLE_D270
                                        : VIPS_ANGLE_D0;
  if (angle != VIPS_ANGLE_D0) {
    VipsImage* out = nullptr;
    if (vips_rot(cur.img.get(), &out, angle, nullptr) != 0)
      return std::unexpected(PageError::invalid_media("failed to rotate image: " + take_vips_error()));
    cur = wrap(out);
  }
  // A format other than "original" passes through unchecked; encode_image refuses the ones it does
  // not know.
  std::string format = p.format == "original" ? image_format_ext(ext) : p.format;
  return TransformedImage{std::move(cur), std::move(format)};
}

// `quality` affects JPEG alone, where it is held to 1 to 100. PNG keeps 16-bit samples, while JPEG
// and WebP are reduced to 8 bits first.
PageResult<std::string> encode_image(const Image& image, std::string_view format,
                                     std::uint32_t quality) {
  ensure_vips();
  void* buf = nullptr;
  std::size_t len = 0;
  int rc = 0;
  std::string what;
  if (format == "jpg" || format == "jpeg") {
    what = "JPEG encode failed";
    auto eight = to_8bit(image, what);
    if (!eight) return std::unexpected(eight.error());
    // JPEG has no alpha, so it is cut off without blending: two bands become one, and four become
    // three.
    auto bands = take_bands(*eight, eight->bands() <= 2 ? 1 : 3, what);
    if (!bands) return std::unexpected(bands.error());
    int q = static_cast<int>(std::clamp<std::uint32_t>(quality, 1, 100));
    rc = vips_jpegsave_buffer(bands->img.get(), &buf, &len, "Q", q, nullptr);
  } else if (format == "png") {
    what = "PNG encode failed";
    rc = vips_pngsave_buffer(image.img.get(), &buf, &len, "filter", VIPS_FOREIGN_PNG_FILTER_ALL,
                             nullptr);
  } else if (format == "gif") {
    what = "GIF encode failed";
    Image in = image;
    // GIF output takes 8-bit RGB or RGBA; grey and 16-bit images are refused, not converted.
    if (in.sixteen_bit() || (in.bands() != 3 && in.bands() != 4))
      return std::unexpected(PageError::invalid_media(what + ": unsupported color type"));
    // Adds an alpha band of 255, fully opaque, so the saver gets four bands either way.
    if (in.bands() == 3) {
      VipsImage* out = nullptr;
      if (vips_bandjoin_const1(in.img.get(), &out, 255, nullptr) != 0)
        return std::unexpected(PageError::invalid_media(what + ": " + take_vips_error()));
      in = wrap(out);
    }
    rc = vips_gifsave_buffer(in.img.get(), &buf, &len, nullptr);
  } else if (format == "webp") {
    what = "WebP encode failed";
    auto eight = to_8bit(image, what);
    if (!eight) return std::unexpected(eight.error());
    rc = vips_webpsave_buffer(eight->img.get(), &buf, &len, "lossless", TRUE, nullptr);
  } else {
    return std::unexpected(PageError::invalid_media("unsupported output format: " + std::string(format)));
  }
  if (rc != 0 || !buf) {
    g_free(buf);
    return std::unexpected(PageError::invalid_media(what + ": " + take_vips_error()));
  }
  // The buffer was allocated by vips through GLib, so it is copied out and released with g_free.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// Returns the encoded bytes with the extension they should be stored under. Extension and size are
// checked first, so refused input never reaches the decoder.
PageResult<std::pair<std::string, std::string>> preview_image_transform(
    std::string_view bytes, std::string_view extension, const ImageTransformParams& params) {
  std::string ext = lower(extension);
  if (!is_raster(ext))
    return std::unexpected(PageError::invalid_media("cannot transform ." + ext + " files"));
  if (bytes.size() > kMaxImageSourceBytes)
    return std::unexpected(PageError::invalid_media(
        fmt::format("source image too large: {} bytes (max {})", bytes.size(), kMaxImageSourceBytes)));
  auto image = decode_image(bytes);
  if (!image) return std::unexpected(image.error());
  auto t = apply_image_transform(*image, params, ext);
  if (!t) return std::unexpected(t.error());
  auto encoded = encode_image(t->image, t->format, params.quality);
  if (!encoded) return std::unexpected(encoded.error());
  // encode_image calls the format "jpeg" while files use "jpg"; the other names serve as both.
  std::string out_ext = t->format == "jpeg" ? "jpg" : t->format;
  return std::pair{std::move(*encoded), std::move(out_ext)};
}

// Strings go in without escaping. That holds for what build_image_preview fills in: a fixed format
// name and a base64 data URL, neither of which contains quotes or backslashes.
std::string ImagePreview::to_json() const {
  return fmt::format(
      "{{\"original_width\":{},\"original_height\":{},\"original_size\":{},"
      "\"original_format\":\"{}\",\"output_width\":{},\"output_height\":{},"
      "\"output_size\":{},\"preview_data_url\":\"{}\"}}",
      original_width, original_height, original_size, original_format, output_width,
      output_height, output_size, preview_data_url);
}

// Reports the sizes before and after the transform and builds a picture to show, saving nothing.
PageResult<ImagePreview> build_image_preview(std::string_view bytes, std::string_view extension,
                                             const ImageTransformParams& params) {
  std::string ext = lower(extension);
  if (!is_raster(ext))
    return std::unexpected(PageError::invalid_media(
        "cannot transform ." + ext + " files \xE2\x80\x94 only raster images (PNG, JPEG, WebP, GIF)"));
  if (bytes.size() > kMaxImageSourceBytes)
    return std::unexpected(PageError::invalid_media(
        fmt::format("source image too large: {} bytes (max {})", bytes.size(), kMaxImageSourceBytes)));
  auto image = decode_image(bytes);
  if (!image) return std::unexpected(image.error());
  ImagePreview out;
  out.original_width = static_cast<std::uint32_t>(image->width());
  out.original_height = static_cast<std::uint32_t>(image->height());
  out.original_size = bytes.size();
  out.original_format = image_format_ext(ext);
  auto t = apply_image_transform(*image, params, ext);
  if (!t) return std::unexpected(t.error());
  out.output_width = static_cast<std::uint32_t>(t->image.width());
  out.output_height = static_cast<std::uint32_t>(t->image.height());
  {
    // The full result is encoded just to learn its size; the block frees those bytes before the
    // preview is made.
    auto encoded = encode_image(t->image, t->format, params.quality);
    if (!encoded) return std::unexpected(encoded.error());
    out.output_size = encoded->size();
  }
  Image shown = t->image;
  // Wider images are reduced to 400 across and smaller ones are left alone: 1600x900 gives
  // 400x225. For 10000x5 the height rounds to 0, so max() raises it to 1.
  if (shown.width() > 400) {
    const auto h = static_cast<std::uint32_t>(
        std::max<long long>(1, std::llround(shown.height() * 400.0 / shown.width())));
    auto resized = resize_image(shown, 400, h, Resample::Triangle);
    if (!resized) return std::unexpected(resized.error());
    shown = std::move(*resized);
  }
  // The shown picture is a JPEG whatever the output format is, so transparency is missing from it
  // and its size is unrelated to output_size.
  auto jpeg = encode_image(shown, "jpeg", 70);
  if (!jpeg) return std::unexpected(jpeg.error());
  out.preview_data_url = "data:image/jpeg;base64," + core::base64_encode(*jpeg);
  return out;
}

PageResult<SavedMedia> transform_image_file(const std::filesystem::path& root,
                                            std::string_view folder, std::string_view bytes,
                                            std::string_view extension,
                                            const ImageTransformParams& params,
                                            std::uint64_t limit_bytes, bool seal,
                                            OptionalKey master_key) {
  auto r = preview_image_transform(bytes, extension, params);
  if (!r) return std::unexpected(r.error());
  // Saves under the extension of the result, not the source's: a PNG converted to WebP is stored
  // as "webp". The size limit goes along with the encoded bytes.
  return save_media_bytes(root, folder, r->first, r->second, limit_bytes, seal, master_key);
}

}  // namespace sorvel
