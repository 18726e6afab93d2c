#pragma once
// Reading the page text form: an optional UTF-8 byte-order mark (read as absent), optional
// leading white space, "---", the YAML front matter
// (at most 65536 bytes, no control characters but tab, LF and CR), a line feed and "---",
// then the body. One reader serves the application and the history merge.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/page_error.h"
#include "core/pages/page_meta.h"

namespace sorvel::core {

inline constexpr std::size_t kMaxFrontmatterBytes = 65536;

struct SplitPage {
  PageMeta meta;
  std::string body;
};

enum class MetaRecord {
  App,   // all 22 keys
  Core,  // the history record: `auto_encrypted` is an unknown key there
};

// InvalidFrontmatter for the text form, Yaml (with line and column) for the YAML reading.
PageResult<SplitPage> split_frontmatter(std::string_view text, MetaRecord record = MetaRecord::App);
// The same; `simple_form` false reads every front matter with the YAML reader, leaving out the
// quicker reading of the form serialize_frontmatter writes (for tests that hold the two
// readings side by side).
PageResult<SplitPage> split_frontmatter_with(std::string_view text, MetaRecord record,
                                             bool simple_form);

// What the front matter of an outside Markdown file suggests for its import: a non-empty string
// `title` and `folder`, and the string items of a `tags` sequence. None when the text is not
// one YAML mapping without repeated keys.
struct ImportHints {
  std::optional<std::string> title;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
};
std::optional<ImportHints> read_import_hints(std::string_view yaml);

// Lenient RFC 3339 as page time stamps are read: "T", "t" or one space between date and time,
// any fraction (digits after the ninth ignored), optional spaces, then "Z", "z", "UTC" in any
// case or an offset with or without colon; only white space may follow. The error texts are
// the date-time reader's fixed ones ("premature end of input", "trailing input", ...).
std::expected<UtcTime, std::string> parse_page_time(std::string_view text);

}  // namespace sorvel::core
