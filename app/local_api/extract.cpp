/*
 * Turns the raw parts of a request into checked values, or into the finished reply that refuses
 * it. Path and query text is split first, then percent-decoded, then checked as UTF-8, because
 * escapes can yield bytes the raw text does not show. The single and paired path readers both
 * build on path_params, and the query getters search the pairs that QueryParams::of has collected.
 * Body readers check the content type and size before they parse. No state is kept between calls.
 */
#include "app/local_api/extract.h"

#include <charconv>

#include <fmt/core.h>

#include "core/util/ascii.h"
#include "core/util/encoding.h"
#include "core/util/utf8.h"

namespace sorvel {

std::expected<AuthInfo, Refusal> auth_info_of(const ApiRequest& req) {
  // A missing caller is answered with 500, since it comes from how the route is set up and not
  // from what the client sent.
  if (!req.auth) return std::unexpected(HttpResponse::text(500, "Auth info missing"));
  return *req.auth;
}

std::expected<std::vector<std::pair<std::string, std::string>>, Refusal> path_params(
    const ApiRequest& req) {
  std::vector<std::pair<std::string, std::string>> out;
  // Values and names pair up by index. The loop ends with the shorter list, so a surplus on either
  // side is left out and shows up in the callers' size checks.
  for (std::size_t i = 0; i < req.raw_params.size() && i < req.param_names.size(); ++i) {
    std::string value = core::percent_decode(req.raw_params[i]);
    if (!core::is_valid_utf8(value))
      return std::unexpected(HttpResponse::text(
          400, fmt::format("Invalid URL: Invalid UTF-8 in `{}`", req.param_names[i])));
    out.emplace_back(req.param_names[i], std::move(value));
  }
  return out;
}

namespace {

Refusal wrong_param_count(std::size_t expected, std::size_t got) {
  return HttpResponse::text(
      500, fmt::format("Wrong number of path arguments for `Path`. Expected {} but got {}",
                       expected, got));
}

}  // namespace

std::expected<std::string, Refusal> extract_path_param(const ApiRequest& req) {
  auto all = path_params(req);
  if (!all) return std::unexpected(all.error());
  if (all->size() != 1) return std::unexpected(wrong_param_count(1, all->size()));
  return std::move(all->front().second);
}

std::expected<std::pair<std::string, std::string>, Refusal> extract_namespace_title(
    const ApiRequest& req) {
  auto all = path_params(req);
  if (!all) return std::unexpected(all.error());
  // The two values are told apart by position alone, so the route's pattern must have the
  // namespace first.
  if (all->size() != 2) return std::unexpected(wrong_param_count(2, all->size()));
  return std::pair{std::move((*all)[0].second), std::move((*all)[1].second)};
}

Refusal query_rejection(std::string_view detail) {
  return HttpResponse::text(400, fmt::format("Failed to deserialize query string: {}", detail));
}

std::expected<QueryParams, Refusal> QueryParams::of(const ApiRequest& req) {
  QueryParams q;
  std::string_view rest = req.http.query;
  while (!rest.empty()) {
    // Splitting comes before decoding, so an escaped "%26" stays inside its value. For example
    // "a=1&&b=x+y&c" gives a with "1", b with "x y" and c with an empty value. Without a further
    // "&" the pair is all of the rest, which then becomes empty and ends the loop.
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" divides, so "q=a=b" gives the key "q" and the value "a=b".
    std::size_t eq = pair.find('=');
    std::string key = core::percent_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos
                            ? std::string()
                            : core::percent_decode(pair.substr(eq + 1), true);
    if (!core::is_valid_utf8(key) || !core::is_valid_utf8(value))
      return std::unexpected(query_rejection("invalid UTF-8 in the query string"));
    q.pairs_.emplace_back(std::move(key), std::move(value));
  }
  return q;
}

std::expected<std::optional<std::string>, Refusal> QueryParams::text(std::string_view key) const {
  std::optional<std::string> found;
  for (const auto& [k, v] : pairs_) {
    if (k != key) continue;
    // A repeated key is refused only when it is asked for; one that no route reads passes
    // unnoticed.
    if (found) return std::unexpected(query_rejection(fmt::format("duplicate field `{}`", key)));
    found = v;
  }
  return found;
}

std::expected<std::optional<std::uint64_t>, Refusal> QueryParams::u64(std::string_view key) const {
  auto t = text(key);
  if (!t) return std::unexpected(t.error());
  // An absent key gives an empty optional, while a key with an empty value goes on to the parse
  // and is refused.
  if (!*t) return std::optional<std::uint64_t>();
  std::uint64_t n = 0;
  // A leading "+" reads as the number after it, as the standard unsigned parse has it.
  std::string_view s = **t;
  // The sign must arrive as "%2B5" to read as 5, since a plain "+5" was decoded to a space and 5,
  // which is refused. A lone "+" is kept and fails below.
  if (s.size() > 1 && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The error code catches a missing digit and a number past 64 bits; the end check catches
  // trailing text, as in "12x", where the parse stops at the "x".
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    return std::unexpected(query_rejection(fmt::format("{}: invalid digit found in string", key)));
  return std::optional<std::uint64_t>(n);
}

namespace {

bool is_json_content_type(const std::string* value) {
  if (value == nullptr) return false;
  std::string_view v = *value;
  // Parameters are cut off, so "application/json; charset=utf-8" is judged as "application/json".
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = v.substr(0, slash), sub = v.substr(slash + 1);
  if (!core::ascii_iequals(type, "application")) return false;
  if (core::ascii_iequals(sub, "json")) return true;
  // Something must come before the five-character suffix: "problem+json" passes, a bare "+json"
  // does not.
  return sub.size() > 5 && core::ascii_iequals(sub.substr(sub.size() - 5), "+json");
}

}  // namespace

namespace {

std::optional<Refusal> content_refusal(const ApiRequest& req) {
  // The content type is judged first, so a body that is also too large gets 415 and not 413.
  if (!is_json_content_type(req.http.header("content-type")))
    return HttpResponse::text(415, "Expected request with `Content-Type: application/json`");
  if (req.http.body_too_large)
    return HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
  return std::nullopt;
}

Refusal syntax_refusal(std::string_view detail) {
  return HttpResponse::text(400,
                            fmt::format("Failed to parse the request body as JSON: {}", detail));
}

}  // namespace

std::expected<nlohmann::ordered_json, Refusal> json_body(const ApiRequest& req) {
  if (auto refused = content_refusal(req)) return std::unexpected(std::move(*refused));
  auto doc = core::parse_ordered_json(req.http.body);
  if (!doc) {
    if (doc.error().kind == core::JsonError::Kind::DuplicateKey) {
      std::string detail = doc.error().message;
      // The first 13 characters are exactly "duplicate key"; the rest of the message, with the
      // key's name, is kept.
      if (detail.starts_with("duplicate key")) detail.replace(0, 13, "duplicate field");
      return std::unexpected(body_shape_rejection(detail));
    }
    return std::unexpected(syntax_refusal(doc.error().message));
  }
  return std::move(*doc);
}

// The parsed document serves only to sort out text that is no JSON and is then dropped;
// json_body_as and json_body_at read the body again into their record.
std::optional<Refusal> json_body_refusal(const ApiRequest& req) {
  if (auto refused = content_refusal(req)) return refused;
  // A key given twice is JSON still: the record reader names it as a duplicate field.
  auto doc = core::parse_ordered_json(req.http.body);
  if (!doc && doc.error().kind != core::JsonError::Kind::DuplicateKey)
    return syntax_refusal(doc.error().message);
  return std::nullopt;
}

Refusal body_shape_rejection(std::string_view detail) {
  return HttpResponse::text(
      422, fmt::format("Failed to deserialize the JSON body into the target type: {}", detail));
}

Refusal body_field_rejection(std::string_view field, std::string_view message) {
  if (field.empty()) return body_shape_rejection(message);
  return body_shape_rejection(fmt::format("{}: {}", field, message));
}

}  // namespace sorvel
