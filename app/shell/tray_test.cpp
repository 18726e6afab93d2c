/*
 * Checks write_tray_icon against real temporary folders: the path, permissions and pixels of the
 * written file, and the refusal of a linked folder or a wrong buffer size. No test builds the tray
 * itself.
 */
#include "app/shell/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "core/sync/git_test_util.h"

namespace sorvel::shell {
namespace {

namespace fs = std::filesystem;

// Masks off the file type and keeps the permission, set-id and sticky bits; lstat reports on a
// link itself.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(TrayIcon, TheWindowsIconIsWrittenOwnerOnlyAsAnImageTheIndicatorCanRead) {
  testing::TempDir runtime;
  std::vector<std::uint8_t> rgba(3 * 2 * 4);
  // The 24 bytes run from 0 to 207 without wrapping, so each value is different and a shifted or
  // swapped channel would show.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 9);
  auto file = write_tray_icon(runtime.path(), "org.example.app", 3, 2, rgba);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, runtime.path() / "org.example.app" / "tray-icon.png");
  EXPECT_EQ(mode_of(file->parent_path()), 0700u);
  EXPECT_EQ(mode_of(*file), 0600u);
  GError* error = nullptr;
  GdkPixbuf* back = gdk_pixbuf_new_from_file(file->c_str(), &error);
  ASSERT_NE(back, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(back), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(back), 2);
  // Byte 4 is the red value of the second pixel, 36 here.
  EXPECT_EQ(gdk_pixbuf_get_pixels(back)[4], rgba[4]);
  g_object_unref(back);
  // Written again at the next start, over the last one.
  EXPECT_TRUE(write_tray_icon(runtime.path(), "org.example.app", 3, 2, rgba));
}

// The linked case passes a buffer of the right size, 64 bytes for 4 by 4, so the link alone causes
// the refusal. The last case claims 5 by 4, which would need 80.
TEST(TrayIcon, AFolderThatIsALinkOrAnImageOfTheWrongSizeIsRefused) {
  testing::TempDir runtime;
  std::vector<std::uint8_t> rgba(4 * 4 * 4);
  fs::create_directory(runtime.path() / "elsewhere");
  fs::create_directory_symlink(runtime.path() / "elsewhere", runtime.path() / "linked");
  EXPECT_FALSE(write_tray_icon(runtime.path(), "linked", 4, 4, rgba));
  EXPECT_FALSE(fs::exists(runtime.path() / "elsewhere" / "tray-icon.png"));
  EXPECT_FALSE(write_tray_icon(runtime.path(), "app", 5, 4, rgba));
}

}  // namespace
}  // namespace sorvel::shell
