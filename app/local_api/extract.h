#pragma once
// The extractors of route handlers. Each gives its value or the reply that refuses the request
// (plain text), which the handler returns as it is:
//   auto auth = auth_info_of(req);              if (!auth) return auth.error();
//   auto page = extract_path_param(req);        if (!page) return page.error();
//   auto body = json_body_as<MoveBody>(req);    if (!body) return body.error();
// where MoveBody is a record of core/util/record.h (its `record_schema()` names its fields).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/local_api/api_request.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/util/record_at.h"

namespace sorvel {

using Refusal = HttpResponse;

// The caller; 500 "Auth info missing" for a route outside the bearer layer.
std::expected<AuthInfo, Refusal> auth_info_of(const ApiRequest& req);

// The route's one parameter, percent-decoded; a decoded value that is not UTF-8 is refused
// (400 "Invalid URL: ...").
std::expected<std::string, Refusal> extract_path_param(const ApiRequest& req);
// The two parameters `namespace` and `title` of a memory route, decoded.
std::expected<std::pair<std::string, std::string>, Refusal> extract_namespace_title(
    const ApiRequest& req);
// Every parameter by name, decoded, in pattern order.
std::expected<std::vector<std::pair<std::string, std::string>>, Refusal> path_params(
    const ApiRequest& req);

// The query as HTML forms have it: pairs split at "&" and at the first "=", "+" a space,
// percent escapes decoded; empty pairs skipped.
class QueryParams {
 public:
  static std::expected<QueryParams, Refusal> of(const ApiRequest& req);
  // The value of a key given at most once; refused with "Failed to deserialize query string:
  // duplicate field `{key}`" when given twice.
  std::expected<std::optional<std::string>, Refusal> text(std::string_view key) const;
  // A whole number of 0 to 2^64-1, refused like any other value the route cannot read.
  std::expected<std::optional<std::uint64_t>, Refusal> u64(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};
// 400 "Failed to deserialize query string: {detail}".
Refusal query_rejection(std::string_view detail);

inline constexpr std::size_t kJsonBodyLimit = 2'097'152;

// The body as JSON, refused with 413 (over the limit), 415 (no JSON content type), 400 (not
// JSON) or 422 (a key given twice). Key order is kept.
std::expected<nlohmann::ordered_json, Refusal> json_body(const ApiRequest& req);
// 422 "Failed to deserialize the JSON body into the target type: {detail}": a body that is JSON
// but does not fit the route's record (a missing key, a wrong type).
Refusal body_shape_rejection(std::string_view detail);

// 415, 413 or 400 as `json_body` gives them, for a body that is no JSON at all; none otherwise.
std::optional<Refusal> json_body_refusal(const ApiRequest& req);

// The body read as the route's record: the refusals of `json_body_refusal`, then 422 with the
// record reader's text ("missing field `x`", "duplicate field `x`", "invalid type: string
// \"x\", expected a boolean", ...). Keys the record does not name are ignored. `opts` rules
// the values inside the top-level members (a key repeated at the top is always refused).
template <core::JsonRecord T>
std::expected<T, Refusal> json_body_as(const ApiRequest& req, const core::JsonReadOptions& opts = {}) {
  if (auto refused = json_body_refusal(req)) return std::unexpected(std::move(*refused));
  auto value = core::read_json_text<T>(req.http.body, opts);
  if (!value) return std::unexpected(body_shape_rejection(value.error()));
  return std::move(*value);
}

// 422 as `body_shape_rejection` gives it, for a reader's message that carries its position:
// "{field}: {message}" when the fault lies in one key's value, the message alone otherwise.
Refusal body_field_rejection(std::string_view field, std::string_view message);

// The body read as the route's record, refused as `json_body_as` does but in the full form of
// the framework's 422: the key whose value was refused, then the reader's text with the
// position of the value's end (" at line L column C"). `opts` reads the values inside the
// record's members (the top-level members are always checked for a key given twice).
template <core::JsonRecord T>
std::expected<T, Refusal> json_body_at(const ApiRequest& req,
                                       const core::JsonReadOptions& opts = {}) {
  if (auto refused = json_body_refusal(req)) return std::unexpected(std::move(*refused));
  std::string field;
  auto value = core::read_json_text_at<T>(req.http.body, opts, field);
  if (!value)
    return std::unexpected(body_field_rejection(
        field, value.error() + " at " + core::value_end_position(req.http.body)));
  return std::move(*value);
}

}  // namespace sorvel
