/*
 * Checks the image pipeline from decoding to saving, on small PNGs built in memory, by comparing
 * output sizes, band counts, extensions and exact error texts. Most cases decode a picture, set a
 * few fields on a parameter object and look at what the transform or the encoder gives back. The
 * header-only PNG exercises the pixel limit without allocating a large picture. The last test goes
 * through a temporary vault and reads the saved file back.
 */
#include "app/pages/image_pipeline.h"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include "app/pages/test_image.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

using testing::make_png;

// A valid PNG that claims a huge canvas but carries almost no pixel data.
std::string huge_png(std::uint32_t w, std::uint32_t h) {
  // A PNG chunk is length, type, data and CRC, with both numbers big-endian. The length counts the
  // data alone, while the CRC covers type and data.
  auto chunk = [](std::string type, const std::string& data) {
    std::string out;
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((data.size() >> s) & 0xFF);
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    out += body;
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((crc >> s) & 0xFF);
    return out;
  };
  std::string ihdr;
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr += static_cast<char>((v >> s) & 0xFF);
  // The explicit length of 5 keeps the zero bytes; built from the bare literal, the string would
  // stop after two bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  // One 60000-pixel RGB row needs 180001 bytes with its filter byte, so these 100 cannot fill even
  // the first row.
  std::string raw(100, '\0');
  uLongf len = compressBound(static_cast<uLong>(raw.size()));
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  // `compress` has replaced the upper bound in `len` with the real size; the unused tail must not
  // enter the chunk.
  z.resize(len);
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

ImageTransformParams params(std::string format) {
  ImageTransformParams p;
  p.format = std::move(format);
  return p;
}

TEST(ImagePipeline, TargetSizes) {
  auto img = decode_image(make_png(400, 300, 3));
  ASSERT_TRUE(img) << img.error().message();
  auto tall = decode_image(make_png(300, 400, 3));
  auto square = decode_image(make_png(100, 100, 3));
  // Percent is held to 10..100: 5 gives 40x30 from 400x300. One given side sets the other by
  // ratio, both together ignore it, and sides are held to 1..8192. Resizing comes before rotation:
  // width 150 gives 150x112, which a 90 degree turn makes 112x150. A 45 degree turn changes
  // nothing.
  struct Case {
    const Image* src;
    std::optional<std::uint32_t> w, h, pct;
    std::uint32_t rot;
    int ew, eh;
  } cases[] = {
      {&*img, {}, {}, 50, 0, 200, 150},  {&*img, {}, {}, 5, 0, 40, 30},
      {&*img, {}, {}, 150, 0, 400, 300}, {&*img, 100, {}, {}, 0, 100, 75},
      {&*tall, {}, 100, {}, 0, 75, 100}, {&*square, 33, {}, {}, 0, 33, 33},
      {&*square, 20000, {}, {}, 0, 8192, 8192}, {&*square, 0, {}, {}, 0, 1, 1},
      {&*img, 17, 99, {}, 0, 17, 99},    {&*img, 150, {}, {}, 90, 112, 150},
      {&*img, {}, {}, {}, 45, 400, 300}, {&*img, {}, {}, {}, 360, 400, 300},
      {&*img, {}, {}, {}, 270, 300, 400},
  };
  for (const auto& c : cases) {
    auto p = params("png");
    p.width = c.w;
    p.height = c.h;
    p.percent = c.pct;
    p.rotation = c.rot;
    auto t = apply_image_transform(*c.src, p, "png");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->image.width(), c.ew) << c.ew << "x" << c.eh;
    EXPECT_EQ(t->image.height(), c.eh) << c.ew << "x" << c.eh;
  }
}

TEST(ImagePipeline, FormatsAndErrors) {
  EXPECT_EQ(image_format_ext("jpg"), "jpeg");
  EXPECT_EQ(image_format_ext("bmp"), "png");
  auto gray = decode_image(make_png(8, 8, 1));
  EXPECT_EQ(encode_image(*gray, "gif", 80).error().message(),
            "invalid media: GIF encode failed: unsupported color type");
  auto jpeg = encode_image(*gray, "jpeg", 0);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(decode_image(*jpeg)->bands(), 1);
  // Format names are matched by case here, unlike the extensions below.
  EXPECT_EQ(encode_image(*gray, "PNG", 80).error().message(),
            "invalid media: unsupported output format: PNG");
  auto deep = decode_image(make_png(8, 8, 4, true));
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->sixteen_bit());
  EXPECT_TRUE(decode_image(*encode_image(*deep, "png", 1))->sixteen_bit());
  // An out-of-range quality is accepted, and JPEG output has three bands.
  EXPECT_EQ(decode_image(*encode_image(*deep, "jpg", 300))->bands(), 3);

  auto p = params("original");
  EXPECT_EQ(preview_image_transform("<svg/>", "svg", p).error().message(),
            "invalid media: cannot transform .svg files");
  // One byte over the limit. The filler is no image, so this message shows that size is checked
  // before decoding.
  EXPECT_EQ(preview_image_transform(std::string(67108865, 'x'), "PNG", p).error().message(),
            "invalid media: source image too large: 67108865 bytes (max 67108864)");
  EXPECT_EQ(preview_image_transform("not an image", "png", p).error().message(),
            "invalid media: failed to decode image: unsupported image format");
  // The content decides: JPEG bytes named .png are read as JPEG and kept as PNG.
  auto r = preview_image_transform(*jpeg, "png", p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, "png");
  // "original" keeps the extension's own spelling in lower case, not the "jpeg" of
  // `image_format_ext`.
  EXPECT_EQ(preview_image_transform(*jpeg, "JPG", p)->second, "jpg");
}

// 60000 x 60000 is 3.6 billion pixels against a limit of 100 million.
TEST(ImagePipeline, OversizedCanvasIsRefusedFromTheHeader) {
  auto r = decode_image(huge_png(60000, 60000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid media: image too large: 60000x60000 pixels (max 100000000)");
}

TEST(ImagePipeline, SavesTheEncodedOutput) {
  testing::TempVault v;
  auto p = params("webp");
  p.percent = 50;
  // Saved unsealed and without a key, so the stored bytes can be decoded directly.
  auto saved = transform_image_file(v.root(), "general", make_png(40, 20, 3), "png", p, 1 << 20,
                                    false, std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->md_path.ends_with(".webp"));
  auto back = decode_image(v.read(saved->rel_path));
  EXPECT_EQ(back->width(), 20);
  // By position: format, width, height, percent, rotation, quality; so 5 is the height.
  auto parsed = ImageTransformParams::from_json(R"(["gif", null, 5, null, 90, 70])");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->height, 5u);
  EXPECT_FALSE(parsed->width);
  EXPECT_TRUE(ImageTransformParams::from_json(R"({"format":"png","rotation":0,"quality":1})"));
  // Rotation has a default in the struct but must still be present in the JSON.
  EXPECT_FALSE(ImageTransformParams::from_json(R"({"format":"png","quality":1})"));
}

}  // namespace
}  // namespace sorvel
