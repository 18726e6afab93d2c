// Independent readers of what the page store writes: Debian's PyYAML for page front matter
// and Pillow for the image pipeline's output.

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/pages/image_pipeline.h"
#include "app/pages/test_image.h"
#include "app/pages/test_vault.h"
#include "core/pages/frontmatter.h"
#include "core/pages/frontmatter_writer.h"
#include "core/util/json.h"
#include "core/util/utf8.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;

using testing::kPython;
using testing::make_png;
using testing::python_has;
using testing::stdout_of;

// Each text goes through our writer into the string fields of its own page. A single Python run
// then loads all the pages, and the JSON it prints is compared field by field.
TEST(PagesPeer, FrontMatterReadsBackInPyYaml) {
  SORVEL_REQUIRE_PEER(python_has("yaml"), "/usr/bin/python3 with python3-yaml");
  testing::TempVault v;
  // Texts that YAML could take for another type, an indicator, a comment or a line break if they
  // stood bare. U+0085 (C2 85) and U+2028 (E2 80 A8) count as line breaks in PyYAML, and
  // "x\n---\ny" would put a fence line inside the front matter.
  const std::vector<std::string> texts = {
      "plain", "yes", "no", "on", "2024", "2024-01-01", "0o17", "1e5", "null", "~", "true",
      "- x", "? x", ": x", "[a]", "{a}", "a, b", "*star", "&amp", "!tag", "|pipe", ">gt",
      "%pc", "@at", "`tick", "\"dq\"", "'sq'", "a: b", "a #b", "ends:", " lead", "trail ",
      "tab\tin", "\x1b", "\xC2\x85", "\xE2\x80\xA8", "line\nfeed", "line\nfeed\n", "a\n\n",
      "\nlead", " a\nb", "x\n---\ny", "---", "...", "\\back", "caf\xC3\xA9 \xE2\x9C\x93", ""};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    core::PageMeta m;
    m.id = texts[i];
    m.title = texts[i];
    m.folder = texts[i];
    m.tags = {texts[i]};
    // The "k" prefix keeps the key non-empty for the empty text, while the rest of the key still
    // puts the text through the writing of keys.
    m.custom_meta = core::CustomMeta{{"k" + texts[i], texts[i]}};
    m.superseded_by = texts[i];
    v.write("p" + std::to_string(i) + ".md", *core::serialize_frontmatter(m, "body\n"));
  }
  // BaseLoader resolves no implicit types: every scalar comes back as the string it holds.
  std::string script =
      "import json, sys, yaml\n"
      "out = []\n"
      "for i in range(int(sys.argv[2])):\n"
      "    t = open(f'{sys.argv[1]}/p{i}.md', encoding='utf-8', newline='').read()\n"
      "    fm = t[3:t.index('\\n---', 3)]\n"
      "    out.append(yaml.load(fm, Loader=yaml.BaseLoader))\n"
      "print(json.dumps(out))\n";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before Python starts. The script cuts each page at the first "\n---" after the opening fence,
  // so a text written with a bare fence line would end the YAML early.
  std::ofstream(v.root() / "read.py") << script;
  std::string out = stdout_of(std::string(kPython) + " " + (v.root() / "read.py").string() + " " +
                              v.root().string() + " " + std::to_string(texts.size()));
  auto doc = core::parse_json(out);
  // The script prints once, after the last page has loaded. A page PyYAML rejects therefore leaves
  // the output empty, and the test stops here before anything is indexed.
  ASSERT_TRUE(doc) << out;
  ASSERT_EQ(doc->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& d = (*doc)[i];
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(d["id"], texts[i]);
    EXPECT_EQ(d["title"], texts[i]);
    EXPECT_EQ(d["folder"], texts[i]);
    EXPECT_EQ(d["tags"][0], texts[i]);
    EXPECT_EQ(d["custom_meta"]["k" + texts[i]], texts[i]);
    EXPECT_EQ(d["superseded_by"], texts[i]);
    // The write loop does not set pinned, so this is its default; BaseLoader returns it as text,
    // not as a boolean.
    EXPECT_EQ(d["pinned"], "false");
  }
}

// PyYAML's default writer escapes in double quotes whatever is not printable ASCII: \_ for a
// no-break space, \N, \L, \P, \x.., \u...., \U........, and it folds long lines with escaped
// breaks. Such pages read, rewrite and read again as the same texts, and stay UTF-8.
TEST(PagesPeer, PagesWrittenByPyYamlSurviveARewrite) {
  SORVEL_REQUIRE_PEER(python_has("yaml"), "/usr/bin/python3 with python3-yaml");
  testing::TempVault v;
  // The first literal is split because b is a hex digit and "\xA0b" would be read as one longer
  // escape. The nul text needs its length of 7, or it would end after "nul". The last text has 237
  // characters, well past PyYAML's default width of 80, so it gets folded.
  const std::vector<std::string> texts = {
      "no\xC2\xA0"
      "break",
      "\xC2\xA0lead",
      "next\xC2\x85line",
      "\xE2\x80\xA8\xE2\x80\xA9",
      std::string("nul\0end", 7),
      "\a\b\t\v\f\r\x1B",
      "del\x7F c1\xC2\x9F",
      "caf\xC3\xA9",
      "\xE2\x9C\x93 \xEF\xBB\xBF",
      "\xF0\x9F\x98\x80",
      "quote\" back\\",
      "long " + std::string(30, 'x') + "\xC2\xA0" + std::string(100, 'y') + " words " +
          std::string(90, 'z') + " end"};
  nlohmann::json list = texts;
  // The texts travel in a file because a command-line argument cannot hold the NUL; JSON carries
  // it as an escape.
  std::ofstream(v.root() / "texts.json") << list.dump();
  // default_style quotes keys as well as values. The long text is a key too, and PyYAML writes a
  // key of 128 characters or more in the explicit "? " form, so the reader has to handle that as
  // well.
  std::string script =
      "import json, sys, yaml\n"
      "texts = json.load(open(sys.argv[1] + '/texts.json', encoding='utf-8'))\n"
      "for i, t in enumerate(texts):\n"
      "    fm = yaml.dump({'id': t, 'title': t, 'created_at': '2024-01-01T00:00:00Z',\n"
      "                    'updated_at': '2024-01-01T00:00:00Z', 'tags': [t], 'folder': t,\n"
      "                    'custom_meta': {t: t}}, default_style='\"', sort_keys=False)\n"
      "    open(f'{sys.argv[1]}/p{i}.md', 'w', encoding='utf-8', newline='').write(\n"
      "        '---\\n' + fm + '---\\nbody\\n')\n";
  std::ofstream(v.root() / "write.py") << script;
  ASSERT_EQ(std::system((std::string(kPython) + " " + (v.root() / "write.py").string() + " " +
                         v.root().string())
                            .c_str()),
            0);
  // Checks the premise of the test: page 0 holds a no-break space, so its escape must show in the
  // file. If PyYAML wrote the character raw, the checks below could pass without meeting this
  // escape.
  ASSERT_NE(v.read("p0.md").find("\\_"), std::string::npos) << v.read("p0.md");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    SCOPED_TRACE(i);
    auto read = core::split_frontmatter(v.read("p" + std::to_string(i) + ".md"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->meta.id, t);
    EXPECT_EQ(read->meta.title, t);
    EXPECT_EQ(read->meta.folder, t);
    EXPECT_EQ(read->meta.tags, std::vector<std::string>{t});
    EXPECT_EQ(read->meta.custom_meta, (core::CustomMeta{{t, t}}));
    auto rewritten = core::serialize_frontmatter(read->meta, read->body);
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(core::is_valid_utf8(*rewritten));
    auto again = core::split_frontmatter(*rewritten);
    ASSERT_TRUE(again) << again.error().message() << "\n" << *rewritten;
    EXPECT_EQ(again->meta, read->meta);
    EXPECT_EQ(again->body, "body\n");
  }
}

TEST(PagesPeer, ImageOutputsReadBackInPillow) {
  SORVEL_REQUIRE_PEER(python_has("PIL"), "/usr/bin/python3 with python3-pil");
  testing::TempVault v;
  // Each case sets either width or percent, and the height follows from the 400x300 source.
  // Scaling comes before rotation: width 100 with 270 degrees gives 100x75, then 75x100. Width 33
  // gives 24.75, expected as 24, so the height is cut and not rounded. "original" keeps the
  // input's format, here PNG.
  struct Case {
    std::string format;
    int bands;
    std::optional<std::uint32_t> width, percent;
    std::uint32_t rotation;
    std::string pil;  // "FORMAT MODE WxH"
  } cases[] = {
      {"jpeg", 3, 200, {}, 0, "JPEG RGB 200x150"},
      {"jpg", 1, {}, 50, 90, "JPEG L 150x200"},
      {"png", 4, {}, 10, 0, "PNG RGBA 40x30"},
      {"webp", 3, 33, {}, 180, "WEBP RGB 33x24"},
      {"gif", 3, 100, {}, 270, "GIF P 75x100"},
      {"original", 3, 64, {}, 0, "PNG RGB 64x48"},
  };
  std::string src = make_png(400, 300, 3);
  // Image.open reads little more than the header; load() decodes the pixels, so damaged image data
  // raises an error.
  std::string script =
      "import sys\nfrom PIL import Image\n"
      "for p in sys.argv[1:]:\n"
      "    im = Image.open(p); im.load()\n"
      "    print(im.format, im.mode, f'{im.width}x{im.height}')\n";
  std::ofstream(v.root() / "read.py") << script;
  std::string args;
  for (const auto& c : cases) {
    ImageTransformParams p;
    p.format = c.format;
    p.width = c.width;
    p.percent = c.percent;
    p.rotation = c.rotation;
    p.quality = 80;
    std::string input = c.bands == 3 ? src : make_png(400, 300, c.bands);
    auto saved = transform_image_file(v.root(), "general", input, "png", p, 1 << 24, false,
                                      std::nullopt);
    ASSERT_TRUE(saved) << c.format << ": " << saved.error().message();
    args += " " + saved->abs_path;
  }
  std::string out = stdout_of(std::string(kPython) + " " + (v.root() / "read.py").string() + args);
  std::string expected;
  for (const auto& c : cases) expected += c.pil + "\n";
  // Comparing the whole output also checks count and order: a file Pillow cannot decode ends the
  // script, and its line and the later ones are absent.
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace sorvel
