#include "app/import/formats/markdown_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/core.h>

#include "core/pages/frontmatter.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace sorvel {

MarkdownSplit split_markdown_frontmatter(std::string_view text) {
  MarkdownSplit out;
  out.body = text;
  std::size_t open = text.starts_with("---\n") ? 4 : text.starts_with("---\r\n") ? 5 : 0;
  if (open == 0) return out;
  std::size_t close = text.find("\n---", open);
  if (close == std::string_view::npos) return out;
  out.has_frontmatter = true;
  out.frontmatter = text.substr(open, close - open);
  std::size_t body = close + 4;
  if (text.substr(body).starts_with("\n")) body += 1;
  else if (text.substr(body).starts_with("\r\n")) body += 2;
  out.body = text.substr(body);
  return out;
}

std::string MarkdownImportPreview::to_json() const {
  nlohmann::ordered_json o;
  o["title"] = title;
  o["suggested_folder"] = suggested_folder;
  o["tags"] = tags;
  o["has_frontmatter"] = has_frontmatter;
  o["has_secrets"] = has_secrets;
  o["has_media_refs"] = has_media_refs;
  o["word_count"] = word_count;
  o["content_preview"] = content_preview;
  o["warnings"] = warnings;
  o["duplicate_exists"] = duplicate_exists;
  return core::dump_compact(o);
}

namespace {

std::string heading_title(std::string_view body) {
  std::string_view rest = body;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = core::trim_unicode(line);
    if (t.starts_with("# ")) {
      std::string_view title = core::trim_unicode(t.substr(2));
      if (!title.empty()) return std::string(title);
    }
  }
  return {};
}

std::uint64_t count_words(std::string_view body) {
  std::uint64_t n = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < body.size();) {
    core::Utf8Char c = core::decode_utf8(body, i);
    i += c.size;
    bool space = c.valid && core::is_unicode_space(c.code);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

std::string first_chars(std::string_view body, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < body.size(); ++n) i += core::decode_utf8(body, i).size;
  return std::string(body.substr(0, i));
}

}  // namespace

FormatResult<MarkdownImportPreview> read_markdown_preview(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) {
    return std::unexpected(FormatError::read(core::IoError::from_errno(errno).message));
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxMarkdownPreviewBytes) {
    return std::unexpected(FormatError::parse(fmt::format("File too large ({:.1f} MB). Maximum is 5 MB.",
                                                          static_cast<double>(size) / 1048576.0)));
  }
  auto text = core::read_utf8_file(std::filesystem::path(path));
  if (!text) return std::unexpected(FormatError::parse("Not a valid text file: " + text.error().message));
  if (text->find('\0') != std::string::npos) {
    return std::unexpected(FormatError::parse("File contains null bytes \u2014 appears to be binary"));
  }
  MarkdownSplit split = split_markdown_frontmatter(*text);
  MarkdownImportPreview p;
  p.has_frontmatter = split.has_frontmatter;
  core::ImportHints hints;
  if (split.has_frontmatter) {
    if (auto h = core::read_import_hints(split.frontmatter)) hints = std::move(*h);
  }
  if (hints.title) {
    p.title = *hints.title;
  } else if (std::string h = heading_title(split.body); !h.empty()) {
    p.title = std::move(h);
  } else if (std::string stem = std::filesystem::path(path).stem().string(); !stem.empty()) {
    p.title = std::move(stem);
  } else {
    p.title = "Untitled";
  }
  p.suggested_folder = hints.folder.value_or("general");
  p.tags = std::move(hints.tags);
  p.has_secrets = split.body.find(":::secret") != std::string_view::npos;
  p.has_media_refs = split.body.find("(_media/") != std::string_view::npos ||
                     split.body.find("(<_media/") != std::string_view::npos;
  p.word_count = count_words(split.body);
  p.content_preview = first_chars(split.body, 500);
  if (p.has_secrets) p.warnings.emplace_back("Contains :::secret blocks \u2014 values will be encrypted on import");
  if (p.has_media_refs) {
    p.warnings.emplace_back("Contains _media/ image references \u2014 media files are not copied during import");
  }
  return p;
}

void mark_markdown_duplicate(MarkdownImportPreview& preview, bool duplicate) {
  preview.duplicate_exists = duplicate;
  if (duplicate) preview.warnings.emplace_back("A page with this title already exists in the target folder");
}

}  // namespace sorvel
