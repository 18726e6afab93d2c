#include "app/commands/media_commands.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/context/app_context.h"
#include "app/git/git_state.h"
#include "app/pages/test_image.h"
#include "app/pages/test_vault.h"
#include "core/crypto/sealed.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/vault/settings_file.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;

using testing::make_png;

// An open vault whose home and temporary directories are the test's own.
struct MediaCommandsOpen {
  // `dir` is the vault, `home` holds permitted sources and `outside` lies beyond the allowed
  // directories. They are declared before the vault state, so they are destroyed after it.
  testing::TempVault dir, home, outside;
  std::string old_home, old_tmp;
  VaultState v;
  VaultServices s;
  // HOME and TMPDIR belong to the whole process, so the old values are copied before being
  // replaced. A null from getenv cannot initialise a string, hence the fallback to empty.
  MediaCommandsOpen()
      : old_home(std::getenv("HOME") ? std::getenv("HOME") : ""),
        old_tmp(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    ::setenv("HOME", home.root().c_str(), 1);
    ::setenv("TMPDIR", home.root().c_str(), 1);
    s.git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
    EXPECT_TRUE(v.set_root(dir.root()));
    // Thirty-two bytes of 7. A later test stores the same key again after dropping it, so that
    // files sealed before the drop open again.
    EXPECT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 7))));
    fs::create_directories(dir.root() / ".zuzovidodod");
  }
  ~MediaCommandsOpen() {
    ::setenv("HOME", old_home.c_str(), 1);
    // An empty saved value means there was nothing to put back, so the variable is removed.
    if (old_tmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_tmp.c_str(), 1);
  }
  // Reads the message pending in the batch, or an empty string when none is waiting, so it has to
  // be compared right after the command under test.
  std::string last_commit() { return s.git->shared().batch.message.value_or(""); }
  // Drops only the key and leaves the vault root set. This lets a test tell commands that need the
  // key from those that need just an open vault.
  void key_lock() {
    auto g = v.master_key_cell->lock.lock();
    v.master_key_cell->key.reset();
  }
};

TEST(MediaCommands, SaveChecksTypeSizeAndFolder) {
  MediaCommandsOpen o;
  const std::string png = "\x89PNG\r\n\x1a\n-data";
  auto a = save_media(o.v, o.s, "notes", png, "PNG", false);
  ASSERT_TRUE(a) << a.error().message();
  // "_media/" takes 7 characters and ".png" takes 4, which leaves 16 for the stem of the name.
  EXPECT_EQ(a->md_path.size(), 7 + 16 + 4u);
  EXPECT_TRUE(a->md_path.ends_with(".png"));
  EXPECT_EQ(o.last_commit(), "Added media: " + a->md_path);
  auto b = save_media(o.v, o.s, "notes", png, "png", true);
  ASSERT_TRUE(b);
  // The same bytes get the same name whether sealed or not, and whether the extension came as PNG
  // or png, so the second save replaces the first file.
  EXPECT_EQ(b->rel_path, a->rel_path);
  // Sealing adds 44 bytes: the 13 bytes here are stored as 57.
  EXPECT_EQ(o.dir.read(b->rel_path).size(), png.size() + 44);

  // `expect` is compared as a prefix, so a case may leave out the end of the message. An extension
  // is given without its dot; ".png" is therefore reported as "..png".
  struct Case {
    std::string folder, data, ext, expect;
  } refused[] = {
      {"notes", "", "png", "invalid media: file content does not match extension .png"},
      {"notes", png, ".png", "invalid media: unsupported file type: ..png"},
      {".git", png, "png", "invalid folder name: "},  // never into the repository or the device folder
      {".zuzovidodod", png, "png", "invalid folder name: invalid segment in path: .zuzovidodod"},
  };
  for (const auto& c : refused) {
    auto r = save_media(o.v, o.s, c.folder, c.data, c.ext, false);
    ASSERT_FALSE(r) << c.folder;
    EXPECT_TRUE(r.error().message().starts_with(c.expect)) << r.error().message();
  }
  // A refused save must not leave an empty media folder behind either.
  EXPECT_FALSE(o.dir.exists(".git/_media"));
  EXPECT_FALSE(o.dir.exists(".zuzovidodod/_media"));

  // The setting is held between 1 and 25 MiB: 0 is raised to 1048576 bytes, 5 passes as 5 *
  // 1048576, and 30 is lowered to 25 * 1048576.
  struct Limit {
    std::uint32_t mb;
    std::uint64_t bytes;
  } limits[] = {{0, 1048576}, {5, 5242880}, {30, 26214400}};
  for (const auto& l : limits) {
    ASSERT_TRUE(core::update_config(o.dir.root(), [&](core::VaultConfig& c) { c.attachment_size_limit_mb = l.mb; }));
    EXPECT_EQ(media_save_options(o.v, false)->max_bytes, l.bytes);
  }
  o.key_lock();
  // Only the sealed save needs the key; the plain one on the next line still succeeds without it.
  EXPECT_EQ(save_media(o.v, o.s, "notes", png, "png", true).error().message(), "vault not open");
  EXPECT_TRUE(save_media(o.v, o.s, "notes", png, "png", false));
}

TEST(MediaCommands, SourceFilesOnlyFromHomeOrTemporaryFolderAndReadAsOpened) {
  MediaCommandsOpen o;
  const std::string png = "\x89PNG\r\n\x1a\n-source";
  o.home.write("pic.png", png);
  o.outside.write("far.png", "\x89PNG far away");
  // The link itself sits in the permitted home, but its target does not. The target decides, while
  // the error names the path as the caller gave it.
  fs::create_symlink(o.outside.root() / "far.png", o.home.root() / "link.png");
  auto ok = save_media_from_path(o.v, o.s, "notes", (o.home.root() / "pic.png").string(), false);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(o.dir.read(ok->rel_path), png);

  const std::string link = (o.home.root() / "link.png").string();
  EXPECT_EQ(save_media_from_path(o.v, o.s, "notes", link, false).error().message(),
            "invalid media: source path " + link + " is outside allowed directories");
  const std::string missing = (o.home.root() / "none.png").string();
  EXPECT_EQ(stat_source_file(missing).error().message(),
            "invalid media: cannot resolve path " + missing + ": No such file or directory");

  // The file checked is the file read: swapping the name afterwards changes nothing.
  fs::create_symlink(o.home.root() / "pic.png", o.home.root() / "swap.png");
  auto opened = open_source_file((o.home.root() / "swap.png").string());
  ASSERT_TRUE(opened);
  fs::remove(o.home.root() / "swap.png");
  fs::create_symlink(o.outside.root() / "far.png", o.home.root() / "swap.png");
  EXPECT_EQ(opened->read_all().value(), png);

  // The extension is what follows the last dot, in lower case, while the name keeps its case. A
  // leading dot starts a hidden name and not an extension, so .bashrc has none.
  o.home.write("Archive.TAR.GZ", "xyz");
  o.home.write(".bashrc", "x");
  EXPECT_EQ(stat_source_file((o.home.root() / "Archive.TAR.GZ").string()).value(),
            R"({"name":"Archive.TAR.GZ","ext":"gz","size":3})");
  EXPECT_EQ(stat_source_file((o.home.root() / ".bashrc").string()).value(), R"({"name":".bashrc","ext":"","size":1})");
  o.home.write("noext", "x");
  EXPECT_EQ(save_media_from_path(o.v, o.s, "notes", (o.home.root() / "noext").string(), false).error().message(),
            "invalid media: unsupported file type: .");
}

TEST(MediaCommands, PreviewsAndTransformedSaves) {
  MediaCommandsOpen o;
  const std::string png = make_png(1600, 1200);
  ImageTransformParams keep{"original", std::nullopt, std::nullopt, std::nullopt, 0, 85};
  auto p = preview_image_transform_bytes(png, "jpg", keep);  // the content decides, not the name
  ASSERT_TRUE(p) << p.error().message();
  // The reported format follows the extension passed in, although the bytes come from make_png.
  EXPECT_EQ(p->original_format, "jpeg");
  EXPECT_EQ(p->output_width, 1600u);
  auto jpeg = core::base64_decode(p->preview_data_url.substr(std::string("data:image/jpeg;base64,").size()));
  ASSERT_TRUE(jpeg);
  // libvips reads from this buffer without copying it, so `jpeg` must outlive `shown`.
  VipsImage* shown = vips_image_new_from_buffer(jpeg->data(), jpeg->size(), "", nullptr);
  ASSERT_NE(shown, nullptr);
  // The preview is scaled down to 400 by 300, while output_width still reports the 1600 pixels a
  // save would have.
  EXPECT_EQ(vips_image_get_width(shown), 400);
  EXPECT_EQ(vips_image_get_height(shown), 300);
  g_object_unref(shown);

  ImageTransformParams turn{"png", 300u, std::nullopt, std::nullopt, 90, 85};
  auto t = preview_image_transform_bytes(png, "png", turn);
  ASSERT_TRUE(t);
  // The 300 limits the longer side: 1600 by 1200 becomes 300 by 225, and the quarter turn swaps
  // that to 225 by 300. Limiting the width after the turn would give 300 by 400.
  EXPECT_EQ(t->output_width, 225u);
  EXPECT_EQ(t->output_height, 300u);

  EXPECT_EQ(preview_image_transform_bytes("<svg/>", "svg", keep).error().message(),
            "invalid media: cannot transform .svg files \xE2\x80\x94 only raster images (PNG, JPEG, WebP, GIF)");
  EXPECT_EQ(process_and_save_media_bytes(o.v, o.s, "n", "<svg/>", "svg", keep, false).error().message(),
            "invalid media: cannot transform .svg files");
  o.home.write("big.png", png);
  ImageTransformParams small{"original", std::nullopt, std::nullopt, 20u, 0, 85};
  auto saved = process_and_save_media(o.v, o.s, "n", (o.home.root() / "big.png").string(), small, false);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->md_path.ends_with(".png"));
  ImageTransformParams as_jpeg{"jpeg", std::nullopt, std::nullopt, 10u, 0, 0};
  auto j = process_and_save_media_bytes(o.v, o.s, "n", png, "png", as_jpeg, false);
  ASSERT_TRUE(j);
  // The chosen format sets the extension, and jpeg is written as .jpg.
  EXPECT_TRUE(j->md_path.ends_with(".jpg"));
}

TEST(MediaCommands, ReadSealUsageReferencesDeleteAndExport) {
  MediaCommandsOpen o;
  const std::string png = "\x89PNG\r\n\x1a\n0123456789";
  auto m = save_media(o.v, o.s, "notes", png, "png", false);
  ASSERT_TRUE(m);
  auto sealed = set_media_sealed(o.v, o.s, m->rel_path, true);
  ASSERT_TRUE(sealed);
  // The size answered is that of the plain content, 18 bytes, though the file now holds 62.
  EXPECT_EQ(sealed->size, png.size());
  EXPECT_TRUE(o.dir.read(m->rel_path).starts_with(std::string(core::kSealedMagic)));
  EXPECT_EQ(o.last_commit(), "Encrypted media: " + m->rel_path);
  EXPECT_TRUE(set_media_sealed(o.v, o.s, m->rel_path, true));  // already sealed: nothing rewritten

  // Spaces around the folder are trimmed here; media_references below takes the name as it is.
  auto with = core::parse_json(*read_media_data_url(o.v, " notes ", m->md_path, true));
  EXPECT_EQ((*with)["data_url"], "data:image/png;base64," + core::base64_encode(png));
  EXPECT_EQ((*with)["rel_path"], "notes/" + m->md_path);
  o.key_lock();
  // Without the key the record still gives the sealed flag and the plain size; only the data needs
  // unlocking.
  auto meta = core::parse_json(*read_media_data_url(o.v, "notes", m->md_path, false));
  EXPECT_EQ((*meta)["sealed"], true);
  EXPECT_EQ((*meta)["size"], png.size());
  EXPECT_EQ((*meta)["data_url"], "");
  EXPECT_EQ(read_media_data_url(o.v, "notes", m->md_path, true).error().message(),
            "crypto error: this attachment is encrypted; unlock the vault to open it");
  EXPECT_EQ(set_media_sealed(o.v, o.s, m->rel_path, false).error().message(), "vault not open");
  EXPECT_EQ(export_media(o.v, m->rel_path, (o.outside.root() / "x.png").string()).error().message(),
            "crypto error: this attachment is encrypted; unlock the vault to open it");
  ASSERT_TRUE(o.v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(32, 7))));

  const fs::path out = o.outside.root() / "exported.png";
  // The destination already exists, so this also covers replacing a file and ending with
  // owner-only permissions.
  o.outside.write("exported.png", "old");
  ASSERT_TRUE(export_media(o.v, m->rel_path, out.string()));
  EXPECT_EQ(o.outside.read("exported.png"), png);  // the plain content, never the sealed bytes
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder "new" does not exist yet, so the refusal cannot depend on the destination being
  // there.
  EXPECT_EQ(export_media(o.v, m->rel_path, (o.dir.root() / "new" / "x.png").string()).error().message(),
            "crypto error: refusing to export secrets into the vault directory \xE2\x80\x94 the file would be "
            "committed and synced in cleartext. Choose a location outside the vault.");

  // Counted are the sealed attachment (18 + 44 bytes) and .dot.png (2 bytes), 64 in all. Files in
  // a subfolder of _media, in the device folder or reached through the looping link are left out.
  o.dir.write("notes/_media/sub/deep.png", "x");
  o.dir.write("notes/_media/.dot.png", "12");
  o.dir.write(".zuzovidodod/x/_media/h.png", "x");
  fs::create_symlink(o.dir.root() / "notes", o.dir.root() / "notes" / "loop");
  EXPECT_EQ(media_usage(o.v).value(),
            "{\"files\":2,\"bytes\":" + std::to_string(png.size() + 44 + 2) + "}");

  // Pages a and b count, as an image and as a link with a title. The #frag link in c does not
  // match, d cannot be searched because it is encrypted and is only tallied, and e belongs to
  // another folder.
  o.dir.write("notes/a.md", testing::page_text("a", "A", "![x](" + m->md_path + ")\n", "folder: notes\n"));
  o.dir.write("notes/b.md", testing::page_text("b", "B", "[x](" + m->md_path + " \"t\")\n", "folder: notes\n"));
  o.dir.write("notes/c.md", testing::page_text("c", "C", "[x](" + m->md_path + "#frag)\n", "folder: notes\n"));
  o.dir.write("notes/d.md", testing::page_text("d", "D", "enc:v1:AAAA", "folder: notes\nencrypted: true\n"));
  o.dir.write("notes/sub/e.md", testing::page_text("e", "E", "![x](" + m->md_path + ")\n", "folder: notes/sub\n"));
  EXPECT_EQ(media_references(o.v, "notes", m->md_path).value(),
            R"({"pages":["notes/a.md","notes/b.md"],"unchecked_encrypted":1})");
  EXPECT_EQ(media_references(o.v, " notes", m->md_path).value(), R"({"pages":[],"unchecked_encrypted":0})");

  // Resolving does not need the file to exist, but its type must be a supported one.
  EXPECT_EQ(resolve_media_path(o.v, "notes", "_media/none.png").value(),
            (o.dir.root() / "notes" / "_media" / "none.png").string());
  EXPECT_EQ(resolve_media_path(o.v, "notes", "_media/x.txt").error().message(),
            "invalid media: unsupported file type: .txt");
  ASSERT_TRUE(delete_media(o.v, o.s, m->rel_path));
  EXPECT_FALSE(o.dir.exists(m->rel_path));
  ASSERT_TRUE(delete_media(o.v, o.s, m->rel_path));  // already gone: still recorded
  EXPECT_EQ(o.last_commit(), "Deleted media: " + m->rel_path);
  EXPECT_EQ(delete_media(o.v, o.s, "notes/x.png").error().message(), "invalid media: path is not a media file");
}

// An SVG can carry script; the interface may show it only as an image, never as a document.
TEST(MediaCommands, SvgIsHandedOutOnlyForRenderingAsAnImage) {
  MediaCommandsOpen o;
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";
  auto m = save_media(o.v, o.s, "notes", svg, "svg", false);
  ASSERT_TRUE(m) << m.error().message();
  auto url = core::parse_json(*read_media_data_url(o.v, "notes", m->md_path, true));
  EXPECT_TRUE((*url)["data_url"].get<std::string>().starts_with("data:image/svg+xml;base64,"));
  // The window's policy lets a data URL load as an image or a font and in no other role, so
  // the data URL cannot become a frame, an object or a script.
  const context::AppContext ctx = context::build_generated_context(context::EmbeddedAssets{});
  // Without this flag the loop would also pass on an empty policy, or on one that says nothing
  // about objects.
  bool object_src = false;
  for (const auto& d : ctx.config.csp) {
    object_src |= d.name == "object-src" || d.name == "default-src";
    if (d.name == "img-src" || d.name == "font-src") continue;
    EXPECT_EQ(d.sources.find("data:"), std::string::npos) << d.name;
    // The padding makes a lone * match at either end of the list, while a pattern such as
    // *.example is not taken for it.
    EXPECT_EQ((" " + d.sources + " ").find(" * "), std::string::npos) << d.name;
  }
  EXPECT_TRUE(object_src);
}

}  // namespace
}  // namespace sorvel::commands
