#include "app/share/share_content.h"

#include "app/pages/secret.h"
#include "core/pages/text.h"

namespace sorvel {
namespace {

// Every `from` replaced by `to`, left to right.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

constexpr std::string_view kColons = ":::";
constexpr std::string_view kEscapedColons = "\\:\\:\\:";

std::string escape_colons(std::string_view text) { return replace_every(text, kColons, kEscapedColons); }
// What the ":::" escape of a received secret stands for, read back when the secret is shared on.
std::string unescape_colons(std::string_view text) { return replace_every(text, kEscapedColons, kColons); }

// The lines of a text; a carriage return before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string replace_media_images(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    if (content[i] == '!' && i + 1 < content.size() && content[i + 1] == '[') {
      const std::size_t close = content.find(']', i + 2);
      if (close != std::string_view::npos && close + 1 < content.size() && content[close + 1] == '(') {
        const std::size_t paren = content.find(')', close + 2);
        if (paren != std::string_view::npos) {
          std::string_view target = content.substr(close + 2, paren - close - 2);
          if (target.starts_with("_media/")) {
            std::string_view alt = content.substr(i + 2, close - i - 2);
            out += alt.empty() ? std::string("[Image]") : "[Image: " + std::string(alt) + "]";
            i = paren + 1;
            continue;
          }
        }
      }
    }
    out += content[i++];
  }
  return out;
}

std::optional<std::string> find_secret_block_body(std::string_view content, std::string_view label) {
  const std::vector<std::string_view> lines = lines_of(content);
  core::FenceState fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (track_fence(fence, lines[i]) || fence.open()) continue;
    auto opener = parse_secret_opener(lines[i]);
    if (!opener || *opener != label) continue;
    std::string body;
    for (std::size_t j = i + 1; j < lines.size() && core::trim_unicode(lines[j]) != ":::"; ++j) {
      if (j > i + 1) body += '\n';
      body += lines[j];
    }
    return body;
  }
  return std::nullopt;
}

std::vector<core::SecretField> parse_secret_fields(std::string_view body) {
  std::vector<core::SecretField> out;
  for (std::string_view raw : lines_of(body)) {
    std::string_view line = core::trim_unicode(raw);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      out.push_back({std::string(), unescape_colons(line)});
      continue;
    }
    out.push_back({unescape_colons(core::trim_unicode(line.substr(0, colon))),
                   unescape_colons(core::trim_unicode(line.substr(colon + 1)))});
  }
  return out;
}

std::string shared_secret_label(std::string_view label) { return unescape_colons(label); }

std::string build_shared_secret_body(std::string_view label, const std::vector<core::SecretField>& fields) {
  const std::string escaped = escape_colons(escape_secret_label(label));
  std::string out = "# " + escaped + "\n\n:::secret[" + escaped + "]\n";
  for (const core::SecretField& f : fields) {
    if (!f.key.empty()) out += escape_colons(f.key) + ": ";
    out += escape_colons(f.value) + "\n";
  }
  out += ":::\n";
  return out;
}

}  // namespace sorvel
