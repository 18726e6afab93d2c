#pragma once
// Secret blocks in page bodies: an opener ":::secret[label]", body lines, and a closing ":::".
// While a page is edited a body is field lines ("key: value"); on disk every closed block's
// body is one sealed text "enc:v1:<encrypted text value>" under the vault's master key.
// Openers inside code fences are ordinary text. All operations are pure functions of a text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/pages/fence.h"
#include "core/pages/page_error.h"
#include "core/pages/secret_field.h"
#include "core/pages/text.h"

namespace sorvel {

struct Page;

using core::FenceState;
using core::track_fence;
using MasterKey = std::span<const std::uint8_t>;

inline constexpr std::string_view kSealedPrefix = "enc:v1:";

using core::SecretField;

// A field, or a text line kept as it is.
using SecretBodyLine = std::variant<SecretField, std::string>;

struct SecretBlock {
  std::string label;
  std::vector<SecretField> fields;  // field lines only, in order
};

struct SecretBlockHeader {
  std::string label;
  bool sealed = false;  // closed, and the trimmed body begins with "enc:v1:"
  bool empty = false;   // the trimmed body is empty
  bool closed = false;
};

enum class SecretBlockError { BlockNotFound, LabelConflict, Sealed, InvalidInput };
std::string_view to_string(SecretBlockError e);
// The text a user is shown: "Secret block not found", ...
std::string_view secret_block_error_text(SecretBlockError e);

struct RenderedContent {
  std::string content;
  bool only_headings_left = false;
};

// The unescaped label when the line (trimmed) is an opener.
std::optional<std::string> parse_secret_opener(std::string_view line);

// One secret block as every reader that acts on blocks finds it: an opener outside code fences
// (fences are tracked on the lines outside blocks only), then the lines up to the next closing
// line, which are its body whatever they hold. A block without a closing line runs to the end
// of the text and is unclosed; it is never sealed. Views and offsets point into the text.
struct SecretBlockSpan {
  std::string label;           // unescaped
  std::size_t first_line = 0;  // the opener's index among the text's lines
  std::size_t last_line = 0;   // the closing line's; for an unclosed block the text's last line
  bool closed = false;
  std::size_t begin = 0;        // where the opener's line begins
  std::string_view opener;      // the opener line as written, without its line end
  std::string_view opener_end;  // the line end after it ("\r\n", "\r", "\n"; empty at the end)
  std::size_t inner_begin = 0;  // after the opener's line end
  std::size_t inner_end = 0;    // where the closing line begins (the text's end when unclosed)
  // The body as sealing takes it: the lines between, as written, without the line end before
  // the closing line, and without the zero-length lines before its first non-empty line.
  std::string_view body;
  std::string_view closer;      // the closing line as written; empty when unclosed
  std::string_view closer_end;  // its line end; empty at the end of the text
  std::size_t end = 0;          // after the closer's line end (the text's end when unclosed)
};

// How a walk sees code fences. `Track` is the rule of every reader that acts on blocks. The
// readers that only hide text use `Ignore`, which takes openers inside fences too, so that
// they hide at least every block that the others find.
enum class SecretFences { Track, Ignore };

// A line outside every block, with what the fence rule made of it.
struct SecretTextLine {
  core::TextLine line;
  bool delimiter = false;  // opens or closes a code fence
  bool fenced = false;     // inside a code fence (delimiters excluded)
};

struct SecretBlockWalk {
  // Each block in text order; false ends the walk.
  std::function<bool(const SecretBlockSpan&)> block;
  // Each line outside the blocks, when set.
  std::function<void(const SecretTextLine&)> text;
  SecretFences fences = SecretFences::Track;
};

// The one walk over the secret blocks of a text. Answers the fence state at the end of the
// text (inside a fence that was left open there, else outside).
FenceState visit_secret_blocks(std::string_view content, const SecretBlockWalk& walk);
// The blocks alone.
FenceState visit_secret_blocks(std::string_view content,
                               const std::function<bool(const SecretBlockSpan&)>& block,
                               SecretFences fences = SecretFences::Track);
// Every block of the text, closed or not, in text order.
std::vector<SecretBlockSpan> secret_block_spans(std::string_view content,
                                                SecretFences fences = SecretFences::Track);
// Backslashes doubled, then "]" escaped.
std::string escape_secret_label(std::string_view label);
// Every control character (U+0000 to U+001F, U+007F to U+009F) as a space: a label that came
// from outside stays on its opener's line, so its block is still one and gets sealed.
std::string label_without_controls(std::string_view label);
// Every ":::" as "\:\:\:", so that no line of a written field or note can close its block;
// and back.
std::string escape_block_colons(std::string_view text);
std::string unescape_block_colons(std::string_view text);
// Trimmed, "enc:v1:" and padded standard Base64 of at least a nonce and a tag: the form the
// sealer writes. A body so sealed is kept as it is when a page is sealed again.
bool is_sealed_body(std::string_view text);
inline constexpr std::size_t kSealedMinBytes = 12 + 16;

// The labels of every block, closed or not, in text order.
std::vector<std::string> find_secret_blocks(std::string_view content);
bool contains_secret_block(std::string_view content);
// A page a client that may not see secrets must not read or change: encrypted as a whole, or
// holding a secret block.
bool page_holds_secrets(const Page& page);
// 0-based line indexes of the opener and closing line of the first closed block so labelled.
std::optional<std::pair<std::size_t, std::size_t>> find_secret_block(std::string_view content,
                                                                     std::string_view label);
SecretBodyLine parse_secret_body_line(std::string_view line);
std::vector<SecretBodyLine> parse_secret_body(std::string_view body);
std::vector<SecretBlock> parse_secret_blocks(std::string_view content);
// Every closed block outside code fences with its own fields, in the order of the openers, as
// sealing cuts them (a block runs from its opener to the next closing line); a label used
// twice gives both blocks.
std::vector<SecretBlock> parse_each_secret_block(std::string_view content);
// A key the field reader reads back as it was written: not empty once trimmed, and only ASCII
// letters, digits, spaces, "-", "." and "_".
bool is_secret_field_key(std::string_view key);

// The line that ends `content` outside any secret block and code fence, as sealing and opening
// read it: ":::" for a block left open, else the closing run of a fence left open; empty when
// the text already ends outside both. Text joined after `content` and that line is then read
// the same whatever `content` held.
std::string closing_line_for(std::string_view content);

// Seals every closed block whose body is not sealed yet; unclosed blocks stay plain. The text
// outside the blocks is kept byte for byte, its line ends and final line break included; a
// block keeps its opener as written, and its sealed value and its closer (":::") end with the
// line ends that followed the opener and the closer.
core::PageResult<std::string> seal_secret_blocks(std::string_view content, MasterKey key);
// Opens every sealed block it can, with the same care for the text around it; a block that
// fails stays sealed and a warning is logged.
std::string decrypt_secret_blocks(std::string_view content, MasterKey key);
// What the exports write where a text does not open, each ending with a line feed.
inline constexpr std::string_view kPagePlaceholder =
    "[page body could not be decrypted \u2014 encrypted with a different vault's key]\n";
inline constexpr std::string_view kSecretPlaceholder =
    "[secret could not be decrypted \u2014 encrypted with a different vault's key]\n";
// The exports' opening, which never fails: the whole body opened, or the page placeholder
// (with a warning) when it does not open.
std::string decrypt_body_for_export(std::string_view body, MasterKey key);
// Every sealed block opened, or its body replaced by the secret placeholder (with a warning);
// every other line as it stands. Lines are joined with "\n" and there is no final "\n".
std::string decrypt_blocks_for_export(std::string_view text, MasterKey key);

core::PageResult<std::string> encrypt_enc_v1(std::string_view text, MasterKey key);
core::PageResult<std::string> decrypt_full_body(std::string_view content, MasterKey key);

// Inserts or edits the block `label`: a non-empty value sets a field (in place, or appended),
// an empty one removes it; `delete_fields` removes every field of those keys.
std::expected<RenderedContent, SecretBlockError> render_secret_block(
    std::string_view content, std::string_view label, const std::vector<SecretField>& fields,
    const std::vector<std::string>& delete_fields, bool upsert);
// The opener of the first closed block `old_label` (outside fences) rewritten for `new_label`,
// keeping its indent and dropping what followed the label; every other byte kept. Equal labels give
// the content unchanged; InvalidInput for a control character in the new label, LabelConflict when
// a closed block has it already, BlockNotFound.
std::expected<std::string, SecretBlockError> rename_secret_block(std::string_view content,
                                                                 std::string_view old_label,
                                                                 std::string_view new_label);
std::optional<RenderedContent> delete_secret_block(std::string_view content,
                                                   std::string_view label);
bool only_headings_left(std::string_view content);
// Every block body becomes one "[REDACTED]" line (no fence tracking: fenced examples too, and
// any trimmed line beginning ":::secret[" opens one); line ends and the final line break stay.
std::string redact_secret_blocks(std::string_view content);
std::vector<SecretBlockHeader> scan_secret_block_headers(std::string_view content);
// A closed block outside code fences whose body is not sealed yet: what sealing would change.
bool holds_unsealed_block(std::string_view content);
// The 0-based line of an opener outside code fences that no closing line follows, whatever its
// body holds (a sealed one whose closing line was deleted too): such lines are never sealed, so
// no writer that refuses text stores them and history never takes them. None when every block
// is closed.
std::optional<std::size_t> unclosed_block_line(std::string_view content);
// False only when no line of `text` can open a block: the opener's bytes appear nowhere in it.
// A byte scan, for skipping a file before it is checked and parsed.
bool may_hold_secret_block(std::string_view text);

}  // namespace sorvel
