/*
 * Exercises saving, sealing, reading and resolving attachments in a temporary vault on disk. Many
 * errors are compared by their full message, so rewording one in the code under test breaks a case
 * here. Each test builds its own TempVault, while the key and the sample PNG are shared constants.
 * A file's name follows from its bytes, which lets several saves of the sample meet at one file.
 */
#include "app/pages/media.h"

#include <gtest/gtest.h>

#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

using testing::TempVault;

const std::vector<std::uint8_t> kKey(32, 3);
// 8 signature bytes plus 4 make 12 in all, the number the limits of 11 and 12 below rely on.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "data";

TEST(Media, SaveChecksInOrder) {
  TempVault v;
  // Yields an empty string on success, so a comparison with "" means the save was accepted. The
  // default limit is 5 MiB.
  auto err = [&](std::string_view bytes, std::string_view ext, std::uint64_t limit = 5 << 20) {
    auto r = save_media_bytes(v.root(), "general", bytes, ext, limit, false, std::nullopt);
    return r ? std::string() : r.error().message();
  };
  EXPECT_EQ(err(kPng, "bmp"), "invalid media: unsupported file type: .bmp");
  // Both too large and of an unlisted type: the type is reported, so that check comes first.
  EXPECT_EQ(err(std::string(6291456, 'x'), "bmp"), "invalid media: unsupported file type: .bmp");
  // Too large and with the wrong content: the size is reported, before the content is looked at.
  EXPECT_EQ(err(std::string(6291456, 'x'), "png"),
            "invalid media: attachment too large: 6.0 MB \xE2\x80\x94 this vault's limit is 5 MB "
            "(Sorvel allows at most 25 MB)");
  // One byte over 26214400 with a vault limit far above it: the built-in cap still applies.
  EXPECT_NE(err(std::string(26214401, 'x'), "png", 1ull << 40).find("at most 25 MB"),
            std::string::npos);
  EXPECT_EQ(err("x", "jpg"), "invalid media: file content does not match extension .jpg");
  EXPECT_EQ(err("<SVG></SVG>", "svg"), "invalid media: file content does not match extension .svg");
  // The tag is found behind a prolog and a comment, while the upper-case one above is refused.
  EXPECT_EQ(err("<?xml version=\"1.0\"?><!-- c --><svg/>", "svg"), "");
  EXPECT_EQ(err("RIFF0000WEBP", "webp"), "");
  EXPECT_EQ(err("%PDF-1.7", "pdf"), "");
  EXPECT_EQ(err("GIF89a", "gif"), "");
  EXPECT_EQ(err(kPng, "png", 11), "invalid media: attachment too large: 12 B \xE2\x80\x94 this vault's limit is 0 MB (Sorvel allows at most 25 MB)");
  EXPECT_EQ(err(kPng, "png", 12), "");
  EXPECT_EQ(media_size_text(1536), "1.5 KB");
  // The same bytes were saved two lines up; meeting the existing file is no error.
  EXPECT_EQ(err(kPng, "png", 12), "");
  // The folder is checked like every other attachment call's: no "..", no hidden folder.
  for (const char* folder : {"../x", ".git", ".zuzovidodod/x"})
    EXPECT_EQ(save_media_bytes(v.root(), folder, kPng, "png", 100, false, std::nullopt).error().kind,
              core::PageError::Kind::InvalidFolderName)
        << folder;
}

// An attachment is never written through a link, neither at its own name nor through a
// folder that leads into the vault's internals.
TEST(Media, WritesNeverFollowLinks) {
  TempVault v;
  auto first = save_media_bytes(v.root(), "general", kPng, "png", 1 << 20, false, std::nullopt);
  ASSERT_TRUE(first);
  v.write("victim.txt", "untouched");
  // The name comes from the content, so a link put in the file's place sits exactly where the next
  // save will write.
  std::filesystem::remove(v.root() / first->rel_path);
  std::filesystem::create_symlink(v.root() / "victim.txt", v.root() / first->rel_path);
  EXPECT_FALSE(save_media_bytes(v.root(), "general", kPng, "png", 1 << 20, false, std::nullopt));
  EXPECT_EQ(v.read("victim.txt"), "untouched");

  v.write(".zuzovidodod/config.json", "{}");
  // The link target is relative to the vault root, where the link lies. "linked" passes the folder
  // name rule, so the refusal has to come from resolving it on disk, hence NotFound and not
  // InvalidFolderName.
  std::filesystem::create_directory_symlink(".zuzovidodod", v.root() / "linked");
  auto inside = save_media_bytes(v.root(), "linked", kPng, "png", 1 << 20, false, std::nullopt);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().kind, core::PageError::Kind::NotFound);
  // The refusal comes before create_directories, so no folder is made behind the link.
  EXPECT_FALSE(v.exists(".zuzovidodod/_media"));
}

TEST(Media, SaveSealReadResolve) {
  TempVault v;
  auto plain = save_media_bytes(v.root(), "general", kPng, "PNG", 1 << 20, false, std::nullopt);
  ASSERT_TRUE(plain) << plain.error().message();
  // "_media/" is 7 characters, the hash 16 and ".png" 4; the "PNG" passed in is lowered.
  EXPECT_EQ(plain->md_path.size(), 7u + 16u + 4u);
  EXPECT_TRUE(plain->md_path.ends_with(".png"));
  EXPECT_EQ(plain->rel_path, "general/" + plain->md_path);
  EXPECT_EQ(v.read(plain->rel_path), kPng);
  EXPECT_EQ(save_media_bytes(v.root(), "general", kPng, "png", 1 << 20, true, std::nullopt)
                .error().message(),
            "crypto error: the vault must be unlocked to encrypt an attachment");
  auto sealed = save_media_bytes(v.root(), "general", kPng, "png", 1 << 20, true,
                                 std::span<const std::uint8_t>(kKey));
  ASSERT_TRUE(sealed);
  // Same plaintext, same name: the sealed file has replaced the plain one.
  EXPECT_EQ(sealed->md_path, plain->md_path);
  EXPECT_EQ(sealed->size, kPng.size());
  EXPECT_NE(sealed->to_json().find("\"sealed\":true}"), std::string::npos);
  auto path = resolve_media_checked(v.root(), sealed->rel_path);
  ASSERT_TRUE(path);
  auto back = read_media_bytes(*path, std::span<const std::uint8_t>(kKey));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sealed);
  EXPECT_EQ(back->bytes, kPng);
  EXPECT_EQ(read_media_bytes(*path, std::nullopt).error().message(),
            "crypto error: this attachment is encrypted; unlock the vault to open it");
  // This file does not carry the sealed magic, so it reads as plain without a key.
  v.write("general/_media/short.png", std::string(15, 'S'));
  EXPECT_FALSE(read_media_bytes(v.root() / "general/_media/short.png", std::nullopt)->sealed);

  // x.png was never written: resolving judges the path, not whether the file exists.
  EXPECT_EQ(*resolve_media_checked(v.root(), "general/_media/x.png"),
            v.root() / "general/_media/x.png");
  EXPECT_EQ(resolve_media_checked(v.root(), "_media/x.png").error().message(),
            "invalid media: path is not a media file");
  for (std::string ref : {"_media/.png", "_media/a/b.png", "_media/a\\b.png", "media/x.png"})
    EXPECT_EQ(resolve_media_file_path(v.root(), "general", ref).error().message(),
              "invalid media: not a media path: " + ref);
  // No dot means an empty extension, hence the message that ends in a bare dot.
  EXPECT_EQ(resolve_media_file_path(v.root(), "general", "_media/x").error().message(),
            "invalid media: unsupported file type: .");
  EXPECT_EQ(resolve_media_file_path(v.root(), "general", "_media/x.exe").error().message(),
            "invalid media: unsupported file type: .exe");
}

}  // namespace
}  // namespace sorvel
