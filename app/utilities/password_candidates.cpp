/*
 * Finds password-like values in the secret blocks of a page's opened text. The block walk hands
 * each closed block to a callback as a label and lines, and the collector picks candidates from
 * those lines, using the key folding to match names. It works on text that has already been
 * decrypted, so opening the blocks comes first.
 */
#include "app/utilities/password_candidates.h"

#include <array>

#include "app/pages/listing.h"
#include "core/pages/text.h"

namespace sorvel {

core::SecretString open_secret_blocks(std::string_view content, MasterKey key) {
  std::string text = decrypt_secret_blocks(content, key);
  return core::SecretString::take(text);
}

std::string lower_key(std::string_view key) {
  const std::string_view k = core::trim_unicode(key);
  bool ascii = true;
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // pass as ASCII. One such byte sends the whole key through the Unicode path.
  for (char c : k) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return unicode_lowercase(k);
  std::string out(k);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void for_each_closed_block(
    std::string_view text,
    const std::function<void(std::string_view, const std::vector<std::string_view>&)>& on_block) {
  visit_secret_blocks(text, [&](const SecretBlockSpan& b) {
    if (!b.closed) return false;
    // The lines are views into `text`, so a callback that keeps them must not outlive that buffer.
    on_block(b.label, core::split_lines(text.substr(b.inner_begin, b.inner_end - b.inner_begin)));
    return true;
  });
}

std::vector<PasswordCandidate> collect_password_candidates(std::string_view decrypted) {
  static constexpr std::array<std::string_view, 9> kKeys = {"password", "pass", "pwd", "secret", "token",
                                                            "key", "apikey", "api_key", "api-key"};
  std::vector<PasswordCandidate> out;
  for_each_closed_block(decrypted, [&](std::string_view label, const std::vector<std::string_view>& body) {
    // A lone line with a colon goes to the key search below: "pwd: only-this" yields "only-this",
    // and a still sealed "enc:v1:..." line yields nothing because its key is "enc".
    if (body.size() == 1 && body[0].find(':') == std::string_view::npos) {
      const std::string_view v = core::trim_unicode(body[0]);
      if (!v.empty()) out.push_back({std::string(label), core::SecretString(v)});
      return;
    }
    for (std::string_view line : body) {
      // The first colon splits the line, so "token: a:b" has the key "token" and the value "a:b".
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view value = core::trim_unicode(line.substr(colon + 1));
      if (value.empty()) continue;
      const std::string key = lower_key(line.substr(0, colon));
      for (std::string_view k : kKeys) {
        if (k == key) {
          out.push_back({std::string(label), core::SecretString(value)});
          break;
        }
      }
    }
  });
  return out;
}

}  // namespace sorvel
