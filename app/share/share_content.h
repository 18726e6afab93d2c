#pragma once
// What a share takes out of a page and what an imported secret becomes: local images replaced,
// one secret block's body and fields, and the body of a page that holds a received secret.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/secret_field.h"

namespace sorvel {

// Every "![alt](_media/...)" becomes "[Image: alt]" ("[Image]" without alt text); references
// to other targets stay as they are.
std::string replace_media_images(std::string_view content);

// The plain body of the first block so labelled outside code fences: the lines after its
// opener, untrimmed, up to the line that trims to ":::" (or the end), joined with "\n".
std::optional<std::string> find_secret_block_body(std::string_view content, std::string_view label);

// One field per non-empty trimmed line, split at the first colon (a line without one is a
// field with an empty key), both sides trimmed; an escaped "\:\:\:" reads as ":::".
// The page store keeps that escape as text, so a secret imported from a share goes out again as
// it came in.
std::vector<core::SecretField> parse_secret_fields(std::string_view body);

// The label a secret share carries: the block's label with "\:\:\:" read as ":::".
std::string shared_secret_label(std::string_view label);

// "# label", an empty line, the opener, one "key: value" line per field (the value alone for
// an empty key) and ":::", each line ending in "\n". The label is escaped as the page store
// reads it back (backslash, then "]"), and ":::" is escaped in the label, keys and values, so
// nothing received can close the block early or leave it unreadable.
std::string build_shared_secret_body(std::string_view label, const std::vector<core::SecretField>& fields);

}  // namespace sorvel
