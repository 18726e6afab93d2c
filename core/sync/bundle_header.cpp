/*
 * Turns the text header of a git bundle into ids and names, and finds the commit a whole bundle
 * brings. bundle_tip cuts the bytes at the first blank line, passes the part before it to
 * parse_bundle_header and takes its answer from bundle_header_tip; the pack after the blank line
 * is not looked at. Parsing stops at the first bad line with an Invalid error, so a caller gets a
 * complete BundleHeader or none.
 */
#include "core/sync/bundle_header.h"

#include "core/sync/bundle_writer.h"
#include "core/sync/git_support.h"
#include "core/sync/utf8_fault.h"

namespace sorvel::core {
namespace {

std::string trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string git_message_now() { return git::last_failure(GIT_ERROR).message; }

}  // namespace

BundleResult<BundleHeader> parse_bundle_header(std::string_view header) {
  if (auto fault = utf8_fault(header))
    return std::unexpected(BundleError::invalid("invalid bundle header UTF-8: " + *fault));
  std::vector<std::string_view> lines;
  std::string_view rest = header;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Only a line closed by a newline loses its carriage return: "a\r\nb\r" splits into "a" and
    // "b\r".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Splitting an empty header still yields one empty line, so this case gets its own message
  // before the signature check would reject it.
  if (lines.empty() || (lines.size() == 1 && lines[0].empty() && header.empty()))
    return std::unexpected(BundleError::invalid("invalid bundle: empty header"));
  if (lines[0] != kBundleSignature)
    return std::unexpected(BundleError::invalid("invalid bundle signature: " + std::string(lines[0])));
  BundleHeader h;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    if (line.front() == '-') {
      std::string id_text = trim_ws(line.substr(1));
      git_oid id;
      if (git_oid_fromstrn(&id, id_text.data(), id_text.size()) != 0)
        return std::unexpected(BundleError::invalid("invalid prerequisite OID '" +
                                                    std::string(line.substr(1)) + "': " +
                                                    git_message_now()));
      h.prerequisites.push_back(id);
      continue;
    }
    // The first space ends the id, so a name keeps any later spaces: "<oid> a b" gives the name "a
    // b".
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos)
      return std::unexpected(BundleError::invalid("invalid bundle ref line: " + std::string(line)));
    std::string_view id_text = line.substr(0, sp);
    git_oid id;
    if (git_oid_fromstrn(&id, id_text.data(), id_text.size()) != 0)
      return std::unexpected(BundleError::invalid("invalid ref OID '" + std::string(id_text) +
                                                  "': " + git_message_now()));
    h.refs.emplace_back(id, std::string(line.substr(sp + 1)));
  }
  return h;
}


// The pointer leads into `header.refs`, so it holds only while that header lives and its refs stay
// unchanged.
const git_oid* bundle_header_tip(const BundleHeader& header) {
  for (const auto& [id, name] : header.refs)
    if (name == "HEAD") return &id;
  return header.refs.empty() ? nullptr : &header.refs.front().first;
}

BundleResult<std::string> bundle_tip(std::string_view bundle) {
  // An empty string, which write_bundle returns when there is nothing to send, has no boundary and
  // ends as an error here.
  const std::size_t boundary = bundle.find("\n\n");
  if (boundary == std::string_view::npos)
    return std::unexpected(BundleError::invalid("invalid bundle: no header/packfile boundary"));
  auto header = parse_bundle_header(bundle.substr(0, boundary));
  if (!header) return std::unexpected(header.error());
  const git_oid* tip = bundle_header_tip(*header);
  if (tip == nullptr) return std::unexpected(BundleError::invalid("bundle has no refs"));
  return git::oid_hex(*tip);
}

}  // namespace sorvel::core
