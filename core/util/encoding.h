#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), lowercase hex and percent escapes.
// Decoding is strict: only the canonical padded form, no white space, zero trailing bits.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::core {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// The encoding of `bytes` written at `out` (base64_encoded_size of them). `out` may start where
// `bytes` starts or after it, over them: the groups are written from the last one back, so
// none is overwritten before it is read.
void base64_encode_into(std::span<const std::uint8_t> bytes, char* out);
constexpr std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }
// The URL-safe alphabet ("-" and "_") without padding.
std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);
// Its reverse, as strict: only that alphabet, no padding, no single leftover character, zero
// trailing bits; the error text is the Base64 decoder's ("invalid symbol ...", "invalid length
// 5", "non-zero trailing bits").
std::expected<std::vector<std::uint8_t>, std::string> base64url_decode_unpadded(
    std::string_view text);
// Error text names the first fault ("invalid symbol '?' at offset 3", "invalid padding",
// "invalid length 5", "non-zero trailing bits").
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
// The same decoding written at `out`, which may be the text's own first byte (each group's
// bytes are written after it is read, and never past it); answers the count written. On an
// error nothing is written.
std::expected<std::size_t, std::string> base64_decode_into(std::string_view text,
                                                           std::uint8_t* out);

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Accepts upper- and lowercase digits; an odd length or another character is an error.
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

// Every "%" followed by two hex digits (either case) becomes that byte; any other "%" stays.
// With `plus_as_space`, "+" becomes " " as in HTML form fields. The bytes need not be UTF-8.
std::string percent_decode(std::string_view text, bool plus_as_space = false);
// One text as a single URL path segment or query value: ASCII letters, digits, "-", ".", "_"
// and "~" stay, every other byte becomes "%XX" (upper-case hex), so "/" is "%2F". The values
// "." and ".." are written "%2E" and "%2E%2E": a segment made only of dots would otherwise be
// folded away as a dot-segment by the client or the server and reach another route.
std::string percent_encode_component(std::string_view text);
// The same escapes without the dot rule, for a caller that builds its own segments.
std::string percent_encode(std::string_view text);

}  // namespace sorvel::core
