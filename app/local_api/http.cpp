/*
 * Holds the header lookup, target split and response builders that the local API's messages share.
 * Requests and responses search their headers through the same helper, so both ignore ASCII case
 * in names and give the first match.
 */
#include "app/local_api/http.h"

#include "core/util/ascii.h"

namespace sorvel {

// An empty value passes, and bytes from 128 up fail the upper bound.
bool is_visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

namespace {

// The pointer goes into the vector, so it holds only until the headers change.
const std::string* find_header(const std::vector<HttpHeader>& hs, std::string_view name) {
  for (const auto& h : hs)
    if (core::ascii_iequals(h.name, name)) return &h.value;
  return nullptr;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  return find_header(headers, name);
}
const std::string* HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

// The target must not be a view of the path, query or authority of the request being filled, as
// those are written while it is still read.
void split_target(std::string_view target, HttpRequest& out) {
  std::string_view rest = target;
  out.authority.clear();
  if (!rest.starts_with("/")) {
    if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
      rest.remove_prefix(scheme + 3);
      std::size_t end = rest.find_first_of("/?");
      out.authority = std::string(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
  }
  std::size_t q = rest.find('?');
  out.path = std::string(rest.substr(0, q));
  out.query = q == std::string_view::npos ? std::string() : std::string(rest.substr(q + 1));
  // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for a literal assigned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  if (out.path.empty() && !out.authority.empty()) out.path = "/";
#pragma GCC diagnostic pop
}

void HttpResponse::set_header(std::string_view name, std::string value) {
  for (auto& h : headers)
    if (core::ascii_iequals(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  headers.push_back({std::string(name), std::move(value)});
}

HttpResponse HttpResponse::text(std::uint16_t status, std::string message) {
  return {status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(message)};
}

HttpResponse HttpResponse::json(std::uint16_t status, std::string json_text) {
  return {status, {{"content-type", "application/json"}}, std::move(json_text)};
}

HttpResponse HttpResponse::empty(std::uint16_t status) { return {status, {}, {}}; }

}  // namespace sorvel
