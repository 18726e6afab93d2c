/*
 * Finds, parses, seals, opens, edits and redacts the labelled secret blocks inside a page's text.
 * Nearly everything rests on one walk that splits the text into lines, keeps track of code fences
 * outside the blocks and hands over a span of offsets and views per block; redaction alone scans
 * the lines itself, with a looser opener test. Sealing and opening share a rewriter that copies
 * the bytes between blocks and lets a callback write each closed block's new form. Edits look up
 * the first closed block with a label and splice new text around its offsets. No state outlives a
 * call, but spans point into the caller's text, so that text must outlive them.
 */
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

// Both the parser and the writers of openers use this text, and may_hold_secret_block searches for
// its bytes, so the three stay in step only while they share this constant.
constexpr std::string_view kOpener = ":::secret[";
constexpr std::string_view kSecretLog = "sorvel_lib::pages::secret";
constexpr std::string_view kExportLog = "sorvel::export";

// Surrounding whitespace is allowed, so an indented "  :::" closes a block, while "::::" or ":::
// end" does not.
bool is_closing(std::string_view line) { return trim_unicode(line) == ":::"; }

bool ends_with_line_end(std::string_view text) {
  return text.ends_with('\n') || text.ends_with('\r');
}

// Works on raw UTF-8 bytes. Tab is allowed; other bytes below 0x20 and 0x7F are refused. U+0080 to
// U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, so the pair is tested together: C2 85 is
// refused, while C2 A0, a no-break space, passes. Line breaks are refused because a label or a
// value has to stay on one line to be read back.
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

// The characters that may stand before the colon of a field line. parse_secret_body_line and
// is_secret_field_key share this test, so a change here alters which existing lines are read as
// fields and which stay plain text.
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '.' || c == '_';
}

bool secret_is_blank(std::string_view line) { return trim_unicode(line).empty(); }

}  // namespace

// The switch has no default, so compilers that check enum switches can warn when an enumerator is
// added without a name. The empty return serves only values outside the enumerators.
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

// The label ends at the first "]" with an even number of backslashes directly before it, and
// whatever follows on the line is ignored. For `:::secret[a\]b] note` the first "]" has one
// backslash and is skipped, the second has none and ends the label, giving "a]b". With `x\\]` the
// two backslashes are a pair, so the bracket closes and the label is `x\`. An empty label is
// accepted; a missing closing bracket means the line is no opener.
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
    // Only an unbroken run of backslashes right before the bracket counts, so any other character
    // starts the count again.
    backslashes = 0;
  }
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view raw = t.substr(kOpener.size(), end - kOpener.size());
  std::string label;
  label.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Just `\\` and `\]` are unescaped; a backslash before another character is kept along with
    // it, so a hand-written `C:\dir` survives. Skipping both characters of the pair keeps the
    // second backslash of `\\` from starting a new escape.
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

// The inverse of the unescaping in parse_secret_opener: `a\b]` becomes `a\\b\]` and is read back
// as it was. Without it a "]" in a label would end the opener early.
std::string escape_secret_label(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '\\') out += '\\';
    if (c == ']') out += '\\';
    out += c;
  }
  return out;
}

// Goes by decoded characters rather than bytes, so a two-byte control such as U+0085 becomes one
// space and continuation bytes of ordinary characters are not mistaken for controls. Invalid
// sequences are copied unchanged. Tab is replaced here too, although has_forbidden_control lets it
// pass.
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
  // The search resumes after the replaced part, so matches do not overlap and inserted text is
  // never scanned again: "::::" escapes to `\:\:\:` followed by a single ":". `from` must not be
  // empty, since an empty match would leave `i` where it is and the loop would not end.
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
  // A decode failure means not sealed. The minimum of 12 + 16 = 28 bytes takes 40 characters of
  // padded Base64, so a short value after the prefix is treated as plain text even when it
  // decodes.
  return sealed && sealed->size() >= kSealedMinBytes;
}

// For ":::secret[a]\n\nk: v\n:::\n" the opener fills bytes 0 to 11, inner_begin is 13, the empty
// line is skipped so the body is "k: v" from 14 up to 18, inner_end is 19 and end is 23. Sealing
// uses `body`, while callers that must keep the leading empty lines use inner_begin and inner_end.
FenceState visit_secret_blocks(std::string_view content, const SecretBlockWalk& walk) {
  const std::vector<core::TextLine> lines = core::split_lines_with_ends(content);
  const bool track = walk.fences == SecretFences::Track;
  FenceState fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const core::TextLine& line = lines[i];
    std::optional<std::string> label;
    bool delimiter = false;
    // The fence state has to be updated before the opener test, because a line that opens or
    // closes a fence cannot open a block. With fences ignored the state never changes, so openers
    // inside fences are found and the returned state is the initial one.
    if (track) delimiter = track_fence(fence, line.text);
    if (!delimiter && !fence.open()) label = parse_secret_opener(line.text);
    if (!label) {
      if (walk.text) walk.text(SecretTextLine{line, delimiter, fence.open() && !delimiter});
      continue;
    }
    SecretBlockSpan b;
    b.label = std::move(*label);
    b.first_line = i;
    b.begin = line.begin;
    b.opener = line.text;
    b.opener_end = line.end;
    b.inner_begin = line.after();
    std::size_t j = i + 1;
    // Zero-length lines before the first non-empty one are no part of the body.
    std::size_t body_begin = b.inner_begin;
    bool body_started = false;
    while (j < lines.size() && !is_closing(lines[j].text)) {
      // The test is for zero length, not blankness: a line holding a single space already starts
      // the body and is sealed with it.
      if (!body_started && !lines[j].text.empty()) {
        body_started = true;
        body_begin = lines[j].begin;
      }
      ++j;
    }
    // Running out of lines before a closer leaves the block unclosed; its inner part then reaches
    // the end of the text and the closer views stay empty.
    b.closed = j < lines.size();
    if (b.closed) {
      b.inner_end = lines[j].begin;
      b.last_line = j;
      b.closer = lines[j].text;
      b.closer_end = lines[j].end;
      b.end = lines[j].after();
    } else {
      b.inner_end = content.size();
      b.last_line = lines.size() - 1;
      b.end = content.size();
    }
    // The body ends where the last body line's text ends: the line end before the closing line
    // belongs to the block's frame.
    std::size_t body_end = body_begin;
    if (body_started)
      for (std::size_t k = j; k-- > i + 1;)
        if (lines[k].begin >= body_begin) {
          body_end = lines[k].begin + lines[k].text.size();
          break;
        }
    // Only the last line end is left out. "k: v", an empty line and then the closer give the body
    // "k: v\n", so trailing empty lines survive sealing except for that final break. A block
    // without a non-empty line has an empty body.
    b.body = content.substr(body_begin, body_end - body_begin);
    // Stopping here returns the fence state as it was at this block, not the one at the end of the
    // text, so callers that need the end state must let the walk finish.
    if (walk.block && !walk.block(b)) return fence;
    if (!b.closed) break;
    // Continues after the closing line. Body lines therefore never reach the fence tracker, and a
    // fence marker written inside a secret cannot change how later lines are read.
    i = j;
  }
  return fence;
}

FenceState visit_secret_blocks(std::string_view content,
                               const std::function<bool(const SecretBlockSpan&)>& block,
                               SecretFences fences) {
  return visit_secret_blocks(content, SecretBlockWalk{block, {}, fences});
}

// The spans hold views into `content`; a temporary string passed here would leave them dangling.
std::vector<SecretBlockSpan> secret_block_spans(std::string_view content, SecretFences fences) {
  std::vector<SecretBlockSpan> out;
  visit_secret_blocks(
      content,
      [&](const SecretBlockSpan& b) {
        out.push_back(b);
        return true;
      },
      fences);
  return out;
}

std::vector<std::string> find_secret_blocks(std::string_view content) {
  std::vector<std::string> out;
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    out.push_back(b.label);
    return true;
  });
  return out;
}

// The byte scan cheaply rules out most texts without secrets; the walk then decides, since the
// opener's bytes may also stand in the middle of a line or inside a fence. An unclosed block
// counts too, so page_holds_secrets also covers secrets that sealing leaves plain.
bool contains_secret_block(std::string_view content) {
  if (!may_hold_secret_block(content)) return false;
  bool found = false;
  visit_secret_blocks(content, [&](const SecretBlockSpan&) {
    found = true;
    return false;
  });
  return found;
}

bool page_holds_secrets(const Page& page) {
  return page.meta.encrypted || contains_secret_block(page.content);
}

namespace {

// The first closed block so labelled.
std::optional<SecretBlockSpan> first_closed_block(std::string_view content,
                                                  std::string_view label) {
  std::optional<SecretBlockSpan> found;
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    if (b.closed && b.label == label) found = b;
    // Ends the walk at the first match. Blocks that are unclosed are passed over, so lookups and
    // edits by label never touch one.
    return !found;
  });
  return found;
}

std::vector<SecretField> fields_of(std::string_view body) {
  std::vector<SecretField> out;
  for (auto& l : parse_secret_body(body))
    if (auto* f = std::get_if<SecretField>(&l)) out.push_back(std::move(*f));
  return out;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_secret_block(std::string_view content,
                                                                     std::string_view label) {
  auto b = first_closed_block(content, label);
  if (!b) return std::nullopt;
  return std::pair{b->first_line, b->last_line};
}

SecretBodyLine parse_secret_body_line(std::string_view line) {
  // Must come before the search for a colon: "enc" is a valid key, so a sealed line would
  // otherwise become a field named "enc" with a value starting "v1:", and writing it back would
  // insert a space into the sealed text.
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

// Yields one entry per opener, but looks the fields up by label: blocks a, b, a give three
// entries, the third with the fields of the first a. An unclosed block gets the fields of a closed
// one with its label, or no entry when there is none. parse_each_secret_block gives each closed
// block its own fields instead.
std::vector<SecretBlock> parse_secret_blocks(std::string_view content) {
  const std::vector<SecretBlockSpan> spans = secret_block_spans(content);
  std::vector<SecretBlock> out;
  for (const SecretBlockSpan& b : spans) {
    // A label used twice gives the first closed block of that label each time.
    auto first = std::find_if(spans.begin(), spans.end(), [&](const SecretBlockSpan& c) {
      return c.closed && c.label == b.label;
    });
    if (first == spans.end()) continue;
    out.push_back(SecretBlock{b.label, fields_of(first->body)});
  }
  return out;
}

std::vector<SecretBlock> parse_each_secret_block(std::string_view content) {
  std::vector<SecretBlock> out;
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    if (b.closed) out.push_back(SecretBlock{b.label, fields_of(b.body)});
    return true;
  });
  return out;
}

bool is_secret_field_key(std::string_view key) {
  // Refuses the empty key as well as one made only of spaces, which the character test below would
  // let through.
  if (key.find_first_not_of(' ') == std::string_view::npos) return false;
  for (char c : key)
    if (!is_key_char(c)) return false;
  return true;
}

std::string closing_line_for(std::string_view content) {
  bool open_block = false;
  FenceState fence = visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    // Each block overwrites the flag, which is right because only the last block of a text can be
    // unclosed.
    open_block = !b.closed;
    return true;
  });
  if (open_block) return ":::";
  // Repeats the fence character as often as the opening run did, so a fence opened with four
  // backticks is closed with four. An open block and an open fence cannot occur together, since
  // openers are not recognised inside a fence.
  return fence.open() ? std::string(fence.run, fence.ch) : std::string();
}

namespace {

// The text with each closed block rewritten by `frame` (which appends the block's new form);
// the bytes between blocks, and unclosed blocks, as they are.
template <class Frame>
core::PageResult<std::string> rewrite_closed_blocks(std::string_view content, Frame frame) {
  // `copied` marks how far the input has been dealt with. Before `frame` runs, everything up to
  // and including the opener's line end is already in `out`; `frame` must append the body, the
  // closer and the closer's line end, because copying resumes at b.end.
  std::string out;
  out.reserve(content.size() + content.size() / 2);
  std::size_t copied = 0;
  std::optional<PageError> failed;
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    // An unclosed block is the last one, so stopping here lets the final append carry it over
    // unchanged.
    if (!b.closed) return false;
    out.append(content.substr(copied, b.inner_begin - copied));
    if (auto r = frame(b, out); !r) {
      failed = r.error();
      return false;
    }
    copied = b.end;
    return true;
  });
  if (failed) {
    // The partial output may already hold plain text, so it is wiped before the error is returned.
    // A failure in one block gives up the whole result rather than a half-rewritten text.
    core::secure_zero(out.data(), out.size());
    return std::unexpected(std::move(*failed));
  }
  out.append(content.substr(copied));
  return out;
}

}  // namespace

core::PageResult<std::string> seal_secret_blocks(std::string_view content, MasterKey key) {
  return rewrite_closed_blocks(
      content, [&](const SecretBlockSpan& b, std::string& out) -> core::PageResult<void> {
        // Keeps an already sealed body byte for byte, so sealing a page again does not change
        // blocks that were left alone. An empty body is not sealed yet and is therefore encrypted
        // like any other.
        if (is_sealed_body(b.body)) {
          out.append(b.body);
        } else {
          auto sealed = core::encrypt_string(key, b.body);
          if (!sealed) return std::unexpected(PageError::crypto(sealed.error().message()));
          out += kSealedPrefix;
          out += *sealed;
        }
        // The body was cut without its last line end, so one is supplied from the opener: a block
        // written with "\r\n" gets "\r\n" after its sealed value. The closer is written as a bare
        // ":::", dropping any indent.
        out.append(b.opener_end);
        out += ":::";
        out.append(b.closer_end);
        return {};
      });
}

std::string decrypt_secret_blocks(std::string_view content, MasterKey key) {
  if (!may_hold_secret_block(content)) return std::string(content);
  auto r = rewrite_closed_blocks(
      content, [&](const SecretBlockSpan& b, std::string& out) -> core::PageResult<void> {
        std::string_view t = trim_unicode(b.body);
        // Tests the prefix only, more loosely than is_sealed_body. Text that merely begins with
        // "enc:v1:" is tried, fails to open, logs a warning and is kept as it stands.
        if (t.size() >= kSealedPrefix.size() && t.starts_with(kSealedPrefix)) {
          auto plain = core::decrypt_string(key, t.substr(kSealedPrefix.size()));
          if (plain) {
            out += plain->view();
            out.append(b.opener_end);
            out.append(b.closer);
            out.append(b.closer_end);
            return {};
          }
          log::warn(kSecretLog, "[secret] block decrypt failed, preserving ciphertext: {}",
                    plain.error().message());
        }
        // Reached by plain bodies and by those that did not open: the original bytes from the
        // opener's line end through the closer are copied, so one bad block does not stop the
        // others. This callback never reports an error.
        out.append(content.substr(b.inner_begin, b.end - b.inner_begin));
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
  std::string out;
  bool first = true;
  // Puts the separator before each piece except the first, which is why the result has no final
  // line feed and line ends outside opened values become "\n".
  auto line_out = [&](std::string_view piece) {
    if (!first) out += '\n';
    first = false;
    out.append(piece);
  };
  auto lines_out = [&](std::string_view piece) {
    for (std::string_view l : split_lines(piece)) line_out(l);
  };
  visit_secret_blocks(
      text, {[&](const SecretBlockSpan& b) {
               line_out(b.opener);
               // Writes the rest of the text as it stands and ends the walk; no closer is made up
               // for it.
               if (!b.closed) {
                 lines_out(text.substr(b.inner_begin));
                 return false;
               }
               std::string_view trimmed = trim_unicode(b.body);
               if (trimmed.starts_with(kSealedPrefix)) {
                 auto plain = core::decrypt_string(key, trimmed.substr(kSealedPrefix.size()));
                 if (plain) {
                   line_out(plain->view());
                 } else {
                   log::warn(kExportLog, "[secret] export decrypt failed, emitting placeholder: {}",
                             plain.error().message());
                   line_out(kSecretPlaceholder);
                 }
               } else {
                 // Takes the full inner range rather than the body, so leading empty lines of a
                 // plain block are exported too.
                 lines_out(text.substr(b.inner_begin, b.inner_end - b.inner_begin));
               }
               line_out(":::");
               return true;
             },
             [&](const SecretTextLine& l) { line_out(l.line.text); }});
  return out;
}

// The inverse of decrypt_full_body, which trims surrounding whitespace first, so a line end added
// after the sealed text does no harm. Both report failures as crypto errors.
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

// Input is checked before the text is touched, so a refused call has no partial result. An
// existing block is split into lines, edited and written back between the untouched text before
// and after it; otherwise a new block is appended when `upsert` is set. Field lines come out as
// "key: value", so an untouched "k:v" becomes "k: v", while lines that are not fields keep their
// text.
std::expected<RenderedContent, SecretBlockError> render_secret_block(
    std::string_view content, std::string_view label, const std::vector<SecretField>& fields,
    const std::vector<std::string>& delete_fields, bool upsert) {
  if (has_forbidden_control(label)) return std::unexpected(SecretBlockError::InvalidInput);
  for (const auto& f : fields)
    if (has_forbidden_control(f.key) || has_forbidden_control(f.value))
      return std::unexpected(SecretBlockError::InvalidInput);
  bool final_lf = content.ends_with('\n');
  std::string text;
  if (auto b = first_closed_block(content, label)) {
    // Every line between opener and closing line, leading empty ones included.
    std::string_view inner = content.substr(b->inner_begin, b->inner_end - b->inner_begin);
    // Without this the sealed line would be kept as ordinary text and new plain fields would be
    // added beside it.
    if (is_sealed_body(inner)) return std::unexpected(SecretBlockError::Sealed);
    auto body_lines = parse_secret_body(inner);
    auto find_field = [&](const std::string& key) {
      for (auto it = body_lines.begin(); it != body_lines.end(); ++it)
        if (auto* f = std::get_if<SecretField>(&*it); f && f->key == key) return it;
      return body_lines.end();
    };
    for (const auto& f : fields) {
      // Searched again for each field because erasing or appending invalidates earlier iterators.
      // Only the first field with the key is changed or removed; replacing it in place keeps its
      // position among the other lines.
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
    // Runs after the updates, so a key given in both lists ends up removed, along with its
    // duplicates.
    for (const auto& name : delete_fields)
      std::erase_if(body_lines, [&](const SecretBodyLine& l) {
        auto* f = std::get_if<SecretField>(&l);
        return f && f->key == name;
      });
    // The new body takes the opener's line ends; the text around the block stays as it was.
    const std::string_view eol = b->opener_end.empty() ? std::string_view("\n") : b->opener_end;
    text.reserve(content.size() + 64);
    text.append(content.substr(0, b->inner_begin));
    for (const SecretBodyLine& l : body_lines) {
      if (auto* f = std::get_if<SecretField>(&l)) {
        text += f->key;
        text += ": ";
        text += f->value;
      } else {
        text += std::get<std::string>(l);
      }
      text.append(eol);
    }
    text.append(content.substr(b->inner_end));
  } else {
    if (!upsert) return std::unexpected(SecretBlockError::BlockNotFound);
    std::string block = std::string(kOpener) + escape_secret_label(label) + "]\n";
    for (const auto& f : fields)
      if (!f.value.empty()) block += f.key + ": " + f.value + "\n";
    block += ":::";
    // Ensures an empty line before the new block: "Title" gets two line feeds, "Title\n" gets one,
    // and empty text or text ending in "\n\n" gets none. A final line feed is added after the
    // block only if the text had one.
    std::string_view sep = content.empty() || content.ends_with("\n\n") ? ""
                           : final_lf                                     ? "\n"
                                                                          : "\n\n";
    text = std::string(content) + std::string(sep) + block + (final_lf ? "\n" : "");
  }
  // Computed before the return because the move there would leave `text` without its content.
  bool headings = only_headings_left(text);
  return RenderedContent{std::move(text), headings};
}

// The checks run in a fixed order: an invalid new label is refused even if it equals the old one,
// equal labels succeed without checking that the block exists, and a conflict is reported ahead of
// a missing block.
std::expected<std::string, SecretBlockError> rename_secret_block(std::string_view content,
                                                                 std::string_view old_label,
                                                                 std::string_view new_label) {
  if (has_forbidden_control(new_label)) return std::unexpected(SecretBlockError::InvalidInput);
  if (old_label == new_label) return std::string(content);
  if (first_closed_block(content, new_label))
    return std::unexpected(SecretBlockError::LabelConflict);
  auto b = first_closed_block(content, old_label);
  if (!b) return std::unexpected(SecretBlockError::BlockNotFound);
  // Counts the leading whitespace bytes to keep. For "  :::secret[a] x" renamed to "b" the indent
  // is 2, and copying resumes after the whole old line, giving "  :::secret[b]".
  const std::size_t indent = b->opener.size() - core::trim_start_unicode(b->opener).size();
  std::string text(content.substr(0, b->begin + indent));
  text += kOpener;
  text += escape_secret_label(new_label);
  text += ']';
  text.append(content.substr(b->begin + b->opener.size()));
  return text;
}

std::optional<RenderedContent> delete_secret_block(std::string_view content,
                                                   std::string_view label) {
  auto b = first_closed_block(content, label);
  if (!b) return std::nullopt;
  // The kept lines each with its own line end, but for the last; then the text ends as it
  // ended, with a line end or without.
  std::vector<core::TextLine> kept;
  // Runs of blank lines shrink to their first line throughout the text, not only around the block.
  // Removed lines leave prev_blank as it was, so the blank lines before and after the block merge
  // into one.
  bool prev_blank = false;
  for (const core::TextLine& line : core::split_lines_with_ends(content)) {
    if (line.index >= b->first_line && line.index <= b->last_line) continue;
    bool blank = secret_is_blank(line.text);
    if (blank && prev_blank) continue;
    kept.push_back(line);
    prev_blank = blank;
  }
  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    text.append(kept[i].text);
    if (i + 1 < kept.size())
      text.append(kept[i].end.empty() ? std::string_view("\n") : kept[i].end);
  }
  // The last kept line was written without its end, so it is restored when the text had one: "a\n"
  // followed by a block and a line end gives "a\n". A text that held only the block and a final
  // line end becomes a single line end.
  if (ends_with_line_end(content) && !ends_with_line_end(text))
    text.append(kept.empty() || kept.back().end.empty() ? std::string_view("\n") : kept.back().end);
  bool headings = only_headings_left(text);
  return RenderedContent{std::move(text), headings};
}

// Any line whose first non-blank character is "#" counts as a heading, so "#tag" does too. Blank
// text gives true, and a block, even an unclosed one, gives false.
bool only_headings_left(std::string_view content) {
  if (contains_secret_block(content)) return false;
  for (auto line : split_lines(content)) {
    std::string_view t = trim_unicode(line);
    if (!t.empty() && t.front() != '#') return false;
  }
  return true;
}

// Body lines are dropped as they pass, and the marker is written once the closer or the end of the
// text is reached, so an empty body gets it as well. The opener test does not require a closing
// "]", and a further opener inside a block is hidden with the rest of its body.
std::string redact_secret_blocks(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  bool in_block = false;
  std::string_view opener_end = "\n";
  for (const core::TextLine& line : core::split_lines_with_ends(content)) {
    if (!in_block) {
      out.append(line.text);
      out.append(line.end);
      std::string_view t = trim_unicode(line.text);
      if (t.size() >= kOpener.size() && t.starts_with(kOpener)) {
        in_block = true;
        opener_end = line.end.empty() ? std::string_view("\n") : line.end;
      }
    } else if (is_closing(line.text)) {
      out += "[REDACTED]";
      out.append(opener_end);
      out.append(line.text);
      out.append(line.end);
      in_block = false;
    }
  }
  // No closer was found, so everything after the opener has been dropped. If the opener was the
  // text's last line and had no line end, one is added first to keep the marker off the opener's
  // line.
  if (in_block) {
    if (!ends_with_line_end(out)) out.append(opener_end);
    out += "[REDACTED]";
    if (ends_with_line_end(content)) out.append(opener_end);
  }
  return out;
}

bool holds_unsealed_block(std::string_view content) {
  if (!may_hold_secret_block(content)) return false;
  bool found = false;
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    found = b.closed && !is_sealed_body(b.body);
    // An unclosed block leaves `found` false, because sealing would not change it.
    return !found;
  });
  return found;
}

std::optional<std::size_t> unclosed_block_line(std::string_view content) {
  if (!may_hold_secret_block(content)) return std::nullopt;
  std::optional<std::size_t> line;
  // An unclosed block runs to the end of the text: it is the last one the walk finds.
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    if (!b.closed) line = b.first_line;
    return true;
  });
  return line;
}

bool may_hold_secret_block(std::string_view text) {
  // Compares bytes only, so true is just a hint: the match may lie in a code fence or in the
  // middle of a line.
  return ::memmem(text.data(), text.size(), kOpener.data(), kOpener.size()) != nullptr;
}

std::vector<SecretBlockHeader> scan_secret_block_headers(std::string_view content) {
  std::vector<SecretBlockHeader> out;
  visit_secret_blocks(content, [&](const SecretBlockSpan& b) {
    std::string_view t = trim_unicode(b.body);
    SecretBlockHeader h{b.label, false, t.empty(), b.closed};
    // Goes by the prefix alone, without the Base64 and length test of is_sealed_body, so a closed
    // body "enc:v1:note" is listed as sealed here although seal_secret_blocks would still encrypt
    // it.
    h.sealed = b.closed && t.size() >= kSealedPrefix.size() && t.starts_with(kSealedPrefix);
    out.push_back(std::move(h));
    return true;
  });
  return out;
}

}  // namespace sorvel
