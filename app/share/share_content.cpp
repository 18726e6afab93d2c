/*
 * Text conversions between a page body and a share. On the way out, local image references shrink
 * to their alt text, or one labelled secret block is found and its body split into fields; on the
 * way in, a received label and its fields become a page body holding one secret block. Parsing
 * removes the colon escape that building adds. The functions share no state and touch no files.
 */
#include "app/share/share_content.h"

#include "app/pages/secret.h"
#include "core/pages/text.h"

namespace sorvel {

std::string replace_media_images(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    if (content[i] == '!' && i + 1 < content.size() && content[i + 1] == '[') {
      const std::size_t close = content.find(']', i + 2);
      // For "![cat](_media/c.png)" at offset 0, `close` is 5 and `paren` 19, so the target is the
      // 12 characters from offset 7 and scanning resumes at 20.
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
    // A failed match at any stage copies this one byte and moves on by one, so a reference
    // starting further along is still tried. Multi-byte characters pass through unchanged.
    out += content[i++];
  }
  return out;
}

std::optional<std::string> find_secret_block_body(std::string_view content, std::string_view label) {
  std::optional<std::string> body;
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    // Returning true goes on to the next block and false stops the visit, so the first match wins.
    if (b.label != label) return true;
    std::string lines;
    bool first = true;
    for (std::string_view line :
         core::split_lines(content.substr(b.inner_begin, b.inner_end - b.inner_begin))) {
      // The separator goes before each line but the first, so an empty block yields an empty
      // string, distinct from nullopt for no block.
      if (!first) lines += '\n';
      first = false;
      lines += line;
    }
    body = std::move(lines);
    return false;
  });
  return body;
}

std::vector<core::SecretField> parse_secret_fields(std::string_view body) {
  std::vector<core::SecretField> out;
  // The ":::" escape of a received secret is undone: shared on, it is written again.
  for (std::string_view raw : core::split_lines(body)) {
    std::string_view line = core::trim_unicode(raw);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      out.push_back({std::string(), unescape_block_colons(line)});
      continue;
    }
    out.push_back({unescape_block_colons(core::trim_unicode(line.substr(0, colon))),
                   unescape_block_colons(core::trim_unicode(line.substr(colon + 1)))});
  }
  return out;
}

std::string shared_secret_label(std::string_view label) { return unescape_block_colons(label); }

std::string build_shared_secret_body(std::string_view label, const std::vector<core::SecretField>& fields) {
  // The label escape runs first. In the other order it would double the backslashes that the colon
  // escape adds.
  const std::string escaped = escape_block_colons(escape_secret_label(label));
  std::string out = "# " + escaped + "\n\n:::secret[" + escaped + "]\n";
  for (const core::SecretField& f : fields) {
    if (!f.key.empty()) out += escape_block_colons(f.key) + ": ";
    out += escape_block_colons(f.value) + "\n";
  }
  out += ":::\n";
  return out;
}

}  // namespace sorvel
