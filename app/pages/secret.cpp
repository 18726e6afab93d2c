#include "app/pages/secret.h"

#include <string.h>

#include "app/pages/page_files.h"
#include "core/crypto/aead.h"
#include "core/pages/text.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "core/util/secret.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

using core::PageError;
using core::split_lines;
using core::trim_unicode;

constexpr std::string_view kOpener = ":::secret[";
constexpr std::string_view kSecretLog = "sorvel_lib::pages::secret";
constexpr std::string_view kExportLog = "sorvel::export";

bool is_closing(std::string_view line) { return trim_unicode(line) == ":::"; }

// Zeroes a plaintext buffer when it goes out of scope.
struct Wipe {
  std::string& s;
  ~Wipe() { core::secure_zero(s.data(), s.size()); }
};

// Appends a body line the way sealing collects it: empty lines before the first non-empty
// line vanish.
void collect(std::string& body, std::string_view line) {
  if (!body.empty()) {
    body += '\n';
    body.append(line);
  } else {
    body.assign(line);
  }
}

// The walk shared by sealing and opening: lines outside blocks are copied, each closed block's
// body goes through `at_close` (which appends its replacement to `out`).
template <class AtClose>
auto walk_blocks(std::string_view content, AtClose at_close) -> std::expected<std::string, PageError> {
  auto lines = split_lines(content);
  std::string out;
  out.reserve(content.size());
  FenceState fence;
  std::string body;
  Wipe wipe{body};
  bool first = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!first) out += '\n';
    first = false;
    if (track_fence(fence, line) || fence.open() || !parse_secret_opener(line)) {
      out.append(line);
      continue;
    }
    out.append(line);
    out += '\n';
    core::secure_zero(body.data(), body.size());
    body.clear();
    std::size_t j = i + 1;
    while (j < lines.size() && !is_closing(lines[j])) collect(body, lines[j++]);
    if (j == lines.size()) {
      out += body;
      break;
    }
    if (auto r = at_close(body, out); !r) {
      core::secure_zero(out.data(), out.size());
      return std::unexpected(r.error());
    }
    out += "\n:::";
    i = j;
  }
  return out;
}

bool has_forbidden_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '.' || c == '_';
}

bool secret_is_blank(std::string_view line) { return trim_unicode(line).empty(); }

std::string join_range(const std::vector<std::string_view>& lines, std::size_t from,
                       std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) {
    if (k > from) out += '\n';
    out.append(lines[k]);
  }
  return out;
}

}  // namespace

std::string_view to_string(SecretBlockError e) {
  switch (e) {
    case SecretBlockError::BlockNotFound: return "BlockNotFound";
    case SecretBlockError::LabelConflict: return "LabelConflict";
    case SecretBlockError::Sealed: return "Sealed";
    case SecretBlockError::InvalidInput: return "InvalidInput";
  }
  return "";
}

std::string_view secret_block_error_text(SecretBlockError e) {
  switch (e) {
    case SecretBlockError::BlockNotFound: return "Secret block not found";
    case SecretBlockError::LabelConflict: return "A different block already uses the new label";
    case SecretBlockError::Sealed:
      return "This secret block cannot be decrypted with the vault's key, so it cannot be edited";
    case SecretBlockError::InvalidInput:
      return "Secret label and field values may not contain newlines or control characters";
  }
  return "";
}

std::optional<std::string> parse_secret_opener(std::string_view line) {
  std::string_view t = trim_unicode(line);
  if (t.size() <= kOpener.size() || !t.starts_with(kOpener)) return std::nullopt;
  std::size_t backslashes = 0;
  std::size_t end = std::string_view::npos;
  for (std::size_t i = kOpener.size(); i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++backslashes;
      continue;
    }
    if (t[i] == ']' && backslashes % 2 == 0) {
      end = i;
      break;
    }
    backslashes = 0;
  }
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view raw = t.substr(kOpener.size(), end - kOpener.size());
  std::string label;
  label.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      if (raw[i + 1] == '\\' || raw[i + 1] == ']') {
        label += raw[i + 1];
      } else {
        label += raw[i];
        label += raw[i + 1];
      }
      ++i;
    } else {
      label += raw[i];
    }
  }
  return label;
}

std::string escape_secret_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '\\') out += '\\';
    if (c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string label_without_controls(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    const core::Utf8Char c = core::decode_utf8(label, i);
    if (c.valid && (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F)))
      out += ' ';
    else
      out.append(label.substr(i, c.size));
    i += c.size;
  }
  return out;
}

namespace {

constexpr std::string_view kColons = ":::";
constexpr std::string_view kEscapedColons = "\\:\\:\\:";

// Every `from` replaced by `to`, left to right.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (std::size_t at; (at = text.find(from, i)) != std::string_view::npos; i = at + from.size()) {
    out.append(text.substr(i, at - i));
    out.append(to);
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace

std::string escape_block_colons(std::string_view text) { return replace_every(text, kColons, kEscapedColons); }

std::string unescape_block_colons(std::string_view text) { return replace_every(text, kEscapedColons, kColons); }

bool is_sealed_body(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (!t.starts_with(kSealedPrefix)) return false;
  // Only the sealer's own form: a nonce and a tag at least. Anything else that merely begins
  // so (notes written "enc:v1:..." by hand or by another program) is plain text to be sealed.
  auto sealed = core::base64_decode(t.substr(kSealedPrefix.size()));
  return sealed && sealed->size() >= kSealedMinBytes;
}

std::vector<std::string> find_secret_blocks(std::string_view content) {
  std::vector<std::string> out;
  FenceState fence;
  for (auto line : split_lines(content)) {
    if (track_fence(fence, line) || fence.open()) continue;
    if (auto label = parse_secret_opener(line)) out.push_back(std::move(*label));
  }
  return out;
}

bool contains_secret_block(std::string_view content) {
  FenceState fence;
  for (auto line : split_lines(content)) {
    if (track_fence(fence, line) || fence.open()) continue;
    if (parse_secret_opener(line)) return true;
  }
  return false;
}

bool page_holds_secrets(const Page& page) {
  return page.meta.encrypted || contains_secret_block(page.content);
}

std::optional<std::pair<std::size_t, std::size_t>> find_secret_block(std::string_view content,
                                                                     std::string_view label) {
  FenceState fence;
  auto lines = split_lines(content);
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (track_fence(fence, lines[i]) || fence.open()) continue;
    if (auto l = parse_secret_opener(lines[i])) {
      if (*l == label) start = i;
      continue;
    }
    if (start && is_closing(lines[i])) return std::pair{*start, i};
  }
  return std::nullopt;
}

SecretBodyLine parse_secret_body_line(std::string_view line) {
  if (line.starts_with(kSealedPrefix)) return std::string(line);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  std::string_view key = trim_unicode(line.substr(0, colon));
  if (key.empty()) return std::string(line);
  for (char c : key)
    if (!is_key_char(c)) return std::string(line);
  return SecretField{std::string(key), std::string(core::trim_start_unicode(line.substr(colon + 1)))};
}

std::vector<SecretBodyLine> parse_secret_body(std::string_view body) {
  std::vector<SecretBodyLine> out;
  for (auto line : split_lines(body)) out.push_back(parse_secret_body_line(line));
  return out;
}

std::vector<SecretBlock> parse_secret_blocks(std::string_view content) {
  std::vector<SecretBlock> out;
  auto lines = split_lines(content);
  for (auto& label : find_secret_blocks(content)) {
    auto pos = find_secret_block(content, label);
    if (!pos) continue;
    SecretBlock block{std::move(label), {}};
    for (auto& l : parse_secret_body(join_range(lines, pos->first + 1, pos->second)))
      if (auto* f = std::get_if<SecretField>(&l)) block.fields.push_back(std::move(*f));
    out.push_back(std::move(block));
  }
  return out;
}

std::vector<SecretBlock> parse_each_secret_block(std::string_view content) {
  std::vector<SecretBlock> out;
  auto lines = split_lines(content);
  FenceState fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (track_fence(fence, lines[i]) || fence.open()) continue;
    auto label = parse_secret_opener(lines[i]);
    if (!label) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && !is_closing(lines[j])) ++j;
    if (j == lines.size()) break;
    SecretBlock block{std::move(*label), {}};
    std::string body = join_range(lines, i + 1, j);
    Wipe wipe{body};
    for (auto& l : parse_secret_body(body))
      if (auto* f = std::get_if<SecretField>(&l)) block.fields.push_back(std::move(*f));
    out.push_back(std::move(block));
    i = j;
  }
  return out;
}

bool is_secret_field_key(std::string_view key) {
  if (key.find_first_not_of(' ') == std::string_view::npos) return false;
  for (char c : key)
    if (!is_key_char(c)) return false;
  return true;
}

std::string closing_line_for(std::string_view content) {
  auto lines = split_lines(content);
  FenceState fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (track_fence(fence, lines[i]) || fence.open() || !parse_secret_opener(lines[i])) continue;
    std::size_t j = i + 1;
    while (j < lines.size() && !is_closing(lines[j])) ++j;
    if (j == lines.size()) return ":::";
    i = j;
  }
  return fence.open() ? std::string(fence.run, fence.ch) : std::string();
}

core::PageResult<std::string> seal_secret_blocks(std::string_view content, MasterKey key) {
  return walk_blocks(content, [&](const std::string& body,
                                  std::string& out) -> core::PageResult<void> {
    if (is_sealed_body(body)) {
      out += body;
      return {};
    }
    auto sealed = core::encrypt_string(key, body);
    if (!sealed) return std::unexpected(PageError::crypto(sealed.error().message()));
    out += kSealedPrefix;
    out += *sealed;
    return {};
  });
}

std::string decrypt_secret_blocks(std::string_view content, MasterKey key) {
  auto r = walk_blocks(content, [&](const std::string& body,
                                    std::string& out) -> core::PageResult<void> {
    std::string_view t = trim_unicode(body);
    if (t.size() >= kSealedPrefix.size() && t.starts_with(kSealedPrefix)) {
      auto plain = core::decrypt_string(key, t.substr(kSealedPrefix.size()));
      if (plain) {
        out += plain->view();
        return {};
      }
      log::warn(kSecretLog, "[secret] block decrypt failed, preserving ciphertext: {}",
                plain.error().message());
    }
    out += body;
    return {};
  });
  return r ? std::move(*r) : std::string(content);
}

std::string decrypt_body_for_export(std::string_view body, MasterKey key) {
  auto plain = decrypt_full_body(body, key);
  if (plain) return std::move(*plain);
  log::warn(kExportLog, "[secret] export full-body decrypt failed: {}", plain.error().message());
  return std::string(kPagePlaceholder);
}

std::string decrypt_blocks_for_export(std::string_view text, MasterKey key) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  bool first = true;
  auto line_out = [&](std::string_view s) {
    if (!first) out += '\n';
    first = false;
    out.append(s);
  };
  FenceState fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    bool toggled = track_fence(fence, line);
    if (toggled || fence.open() || !parse_secret_opener(line)) {
      line_out(line);
      continue;
    }
    line_out(line);
    std::size_t close = i + 1;
    while (close < lines.size() && trim_unicode(lines[close]) != ":::") ++close;
    if (close == lines.size()) {
      for (std::size_t j = i + 1; j < lines.size(); ++j) line_out(lines[j]);
      break;
    }
    std::string block;
    for (std::size_t j = i + 1; j < close; ++j) {
      if (j > i + 1) block += '\n';
      block.append(lines[j]);
    }
    std::string_view trimmed = trim_unicode(block);
    if (trimmed.starts_with(kSealedPrefix)) {
      auto plain = core::decrypt_string(key, trimmed.substr(kSealedPrefix.size()));
      if (plain) {
        line_out(plain->view());
      } else {
        log::warn(kExportLog, "[secret] export decrypt failed, emitting placeholder: {}", plain.error().message());
        line_out(kSecretPlaceholder);
      }
    } else {
      line_out(block);
    }
    line_out(":::");
    i = close;
  }
  return out;
}

core::PageResult<std::string> encrypt_enc_v1(std::string_view text, MasterKey key) {
  auto sealed = core::encrypt_string(key, text);
  if (!sealed) return std::unexpected(PageError::crypto(sealed.error().message()));
  return std::string(kSealedPrefix) + *sealed;
}

core::PageResult<std::string> decrypt_full_body(std::string_view content, MasterKey key) {
  std::string_view t = trim_unicode(content);
  if (t.size() < kSealedPrefix.size() || !t.starts_with(kSealedPrefix))
    return std::unexpected(PageError::crypto("content is not full-body encrypted"));
  auto plain = core::decrypt_string(key, t.substr(kSealedPrefix.size()));
  if (!plain) return std::unexpected(PageError::crypto(plain.error().message()));
  return std::string(plain->view());
}

std::expected<RenderedContent, SecretBlockError> render_secret_block(
    std::string_view content, std::string_view label, const std::vector<SecretField>& fields,
    const std::vector<std::string>& delete_fields, bool upsert) {
  if (has_forbidden_control(label)) return std::unexpected(SecretBlockError::InvalidInput);
  for (const auto& f : fields)
    if (has_forbidden_control(f.key) || has_forbidden_control(f.value))
      return std::unexpected(SecretBlockError::InvalidInput);
  bool final_lf = content.ends_with('\n');
  std::string text;
  if (auto pos = find_secret_block(content, label)) {
    auto lines = split_lines(content);
    std::string body = join_range(lines, pos->first + 1, pos->second);
    Wipe wipe{body};
    if (is_sealed_body(body)) return std::unexpected(SecretBlockError::Sealed);
    auto body_lines = parse_secret_body(body);
    auto find_field = [&](const std::string& key) {
      for (auto it = body_lines.begin(); it != body_lines.end(); ++it)
        if (auto* f = std::get_if<SecretField>(&*it); f && f->key == key) return it;
      return body_lines.end();
    };
    for (const auto& f : fields) {
      auto it = find_field(f.key);
      if (it != body_lines.end()) {
        if (f.value.empty()) {
          body_lines.erase(it);
        } else {
          *it = f;
        }
      } else if (!f.value.empty()) {
        body_lines.emplace_back(f);
      }
    }
    for (const auto& name : delete_fields)
      std::erase_if(body_lines, [&](const SecretBodyLine& l) {
        auto* f = std::get_if<SecretField>(&l);
        return f && f->key == name;
      });
    std::string new_body;
    for (std::size_t k = 0; k < body_lines.size(); ++k) {
      if (k) new_body += '\n';
      if (auto* f = std::get_if<SecretField>(&body_lines[k])) {
        new_body += f->key + ": " + f->value;
      } else {
        new_body += std::get<std::string>(body_lines[k]);
      }
    }
    Wipe wipe_new{new_body};
    text = join_range(lines, 0, pos->first + 1);
    if (!new_body.empty()) text += '\n' + new_body;
    text += '\n' + join_range(lines, pos->second, lines.size());
    if (final_lf && !text.ends_with('\n')) text += '\n';
  } else {
    if (!upsert) return std::unexpected(SecretBlockError::BlockNotFound);
    std::string block = std::string(kOpener) + escape_secret_label(label) + "]\n";
    for (const auto& f : fields)
      if (!f.value.empty()) block += f.key + ": " + f.value + "\n";
    block += ":::";
    std::string_view sep = content.empty() || content.ends_with("\n\n") ? ""
                           : final_lf                                     ? "\n"
                                                                          : "\n\n";
    text = std::string(content) + std::string(sep) + block + (final_lf ? "\n" : "");
  }
  bool headings = only_headings_left(text);
  return RenderedContent{std::move(text), headings};
}

std::expected<std::string, SecretBlockError> rename_secret_block(std::string_view content,
                                                                 std::string_view old_label,
                                                                 std::string_view new_label) {
  if (has_forbidden_control(new_label)) return std::unexpected(SecretBlockError::InvalidInput);
  if (old_label == new_label) return std::string(content);
  if (find_secret_block(content, new_label)) return std::unexpected(SecretBlockError::LabelConflict);
  auto pos = find_secret_block(content, old_label);
  if (!pos) return std::unexpected(SecretBlockError::BlockNotFound);
  auto lines = split_lines(content);
  std::string_view old_line = lines[pos->first];
  const std::size_t indent = old_line.size() - core::trim_start_unicode(old_line).size();
  const std::string opener = std::string(old_line.substr(0, indent)) + std::string(kOpener) +
                             escape_secret_label(new_label) + "]";
  lines[pos->first] = opener;
  std::string text = core::join_lines(lines);
  if (content.ends_with('\n') && !text.ends_with('\n')) text += '\n';
  return text;
}

std::optional<RenderedContent> delete_secret_block(std::string_view content,
                                                   std::string_view label) {
  auto pos = find_secret_block(content, label);
  if (!pos) return std::nullopt;
  auto lines = split_lines(content);
  std::vector<std::string_view> kept;
  bool prev_blank = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= pos->first && i <= pos->second) continue;
    bool blank = secret_is_blank(lines[i]);
    if (blank && prev_blank) continue;
    kept.push_back(lines[i]);
    prev_blank = blank;
  }
  std::string text = core::join_lines(kept);
  if (content.ends_with('\n') && !text.ends_with('\n')) text += '\n';
  bool headings = only_headings_left(text);
  return RenderedContent{std::move(text), headings};
}

bool only_headings_left(std::string_view content) {
  if (contains_secret_block(content)) return false;
  for (auto line : split_lines(content)) {
    std::string_view t = trim_unicode(line);
    if (!t.empty() && t.front() != '#') return false;
  }
  return true;
}

std::string redact_secret_blocks(std::string_view content) {
  std::vector<std::string_view> out;
  bool in_block = false;
  for (auto line : split_lines(content)) {
    if (!in_block) {
      out.push_back(line);
      std::string_view t = trim_unicode(line);
      if (t.size() >= kOpener.size() && t.starts_with(kOpener)) in_block = true;
    } else if (is_closing(line)) {
      out.push_back("[REDACTED]");
      out.push_back(line);
      in_block = false;
    }
  }
  if (in_block) out.push_back("[REDACTED]");
  return core::join_lines(out);
}

bool may_hold_secret_block(std::string_view text) {
  return ::memmem(text.data(), text.size(), kOpener.data(), kOpener.size()) != nullptr;
}

std::vector<SecretBlockHeader> scan_secret_block_headers(std::string_view content) {
  std::vector<SecretBlockHeader> out;
  auto lines = split_lines(content);
  FenceState fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (track_fence(fence, lines[i]) || fence.open()) continue;
    auto label = parse_secret_opener(lines[i]);
    if (!label) continue;
    std::string body;
    Wipe wipe{body};
    std::size_t j = i + 1;
    while (j < lines.size() && !is_closing(lines[j])) collect(body, lines[j++]);
    SecretBlockHeader h{std::move(*label), false, trim_unicode(body).empty(), j < lines.size()};
    if (h.closed) {
      std::string_view t = trim_unicode(body);
      h.sealed = t.size() >= kSealedPrefix.size() && t.starts_with(kSealedPrefix);
    }
    out.push_back(std::move(h));
    i = j;
  }
  return out;
}

}  // namespace sorvel
