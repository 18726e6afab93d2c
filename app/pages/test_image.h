#pragma once
// A black test image of the given layout, encoded as PNG (for the image and attachment tests).

#include <vips/vips.h>

#include <string>

namespace sorvel::testing {

inline std::string make_png(int w, int h, int bands = 3, bool sixteen = false) {
  VIPS_INIT("sorvel-test");
  VipsImage* black = nullptr;
  vips_black(&black, w, h, "bands", bands, nullptr);
  VipsImage* img = nullptr;
  if (sixteen) {
    vips_cast_ushort(black, &img, nullptr);
    img->Type = bands <= 2 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16;
  } else {
    vips_cast_uchar(black, &img, nullptr);
    img->Type = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  }
  void* buf = nullptr;
  size_t len = 0;
  vips_pngsave_buffer(img, &buf, &len, nullptr);
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  g_object_unref(img);
  g_object_unref(black);
  return out;
}

}  // namespace sorvel::testing
