/*
 * Turns a parsed memory command into one HTTP request and prints the JSON reply. The command is a
 * variant: run_memory_command takes an import out first, then memory_commands_send tests the
 * remaining alternatives in turn and builds path and body for the one that matches. Text that may
 * come from standard input is read before the request is made, so a failed read sends nothing.
 * Errors travel back as strings, and nothing is printed for them.
 */
#include "app/cli/memory_commands.h"

#include "app/cli/memory_import_command.h"
#include "app/cli/page_commands.h"
#include "app/client/namespace.h"
#include "core/pages/text.h"

namespace sorvel::cli {
namespace {

// The project's namespace is resolved just when no `--ns` was given. The result is already
// encoded, so callers put it straight into a path and must not encode it again.
std::string ns_of(const std::optional<std::string>& ns) {
  return percent_encode_component(ns ? *ns : resolve_namespace().namespace_);
}

// An option left out is sent as an explicit null, so the key stays in the body.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

ApiResult memory_commands_send(const ApiConnection& api, const MemoryCommand& command) {
  const auto empty = nlohmann::ordered_json::object();
  if (auto* c = std::get_if<MemoryUpsert>(&command)) {
    nlohmann::ordered_json body;
    body["title"] = c->title;
    auto content =
        given_or_stdin(c->content, "no content read from standard input; use -c '' to empty the memory");
    if (!content) return std::unexpected(content.error());
    body["content"] = std::move(*content);
    // No tags option sends an empty array, while an option given as "" goes through split_tags and
    // sends one empty tag.
    body["tags"] = c->tags ? split_tags(*c->tags) : std::vector<std::string>{};
    body["ttl_hours"] = or_null(c->ttl);
    body["kind"] = or_null(c->kind);
    body["superseded_by"] = or_null(c->superseded_by);
    // The view borrows the text held by the command, which outlives the request.
    std::optional<std::string_view> etag;
    if (c->if_match) etag = *c->if_match;
    return api_send_json(api, "PUT", "/api/memory/" + ns_of(c->ns), body, etag);
  }
  if (auto* c = std::get_if<MemorySearch>(&command)) {
    std::string path = "/api/memory/search?q=" + percent_encode_component(c->query) +
                       "&limit=" + std::to_string(c->limit);
    if (!c->namespaces.empty()) {
      std::string joined;
      // The names are joined first and encoded as one value, so "a" and "b" become the single
      // parameter "a,b".
      for (std::size_t i = 0; i < c->namespaces.size(); ++i) joined += (i ? "," : "") + c->namespaces[i];
      path += "&namespaces=" + percent_encode_component(joined);
    }
    return api_get(api, path);
  }
  if (auto* c = std::get_if<MemoryCompact>(&command)) {
    nlohmann::ordered_json body;
    body["keep_sections"] = c->keep;
    return api_post_json(api, "/api/memory/" + ns_of(c->ns) + "/" + percent_encode_component(c->title) + "/compact",
                         body);
  }
  if (auto* c = std::get_if<MemoryVerify>(&command))
    return api_post_json(api, "/api/memory/" + ns_of(c->ns) + "/" + percent_encode_component(c->title) + "/verify",
                         empty);
  if (auto* c = std::get_if<MemoryAppend>(&command)) {
    nlohmann::ordered_json body;
    auto text = given_or_stdin(c->text, "no text read from standard input; give it with -t");
    if (!text) return std::unexpected(text.error());
    body["text"] = std::move(*text);
    std::optional<std::string_view> etag;
    if (c->if_match) etag = *c->if_match;
    return api_send_json(api, "POST",
                         "/api/memory/" + ns_of(c->ns) + "/" + percent_encode_component(c->title) + "/append", body,
                         etag);
  }
  if (auto* c = std::get_if<MemoryList>(&command)) {
    std::string path = "/api/memory/" + ns_of(c->ns);
    if (c->tag) path += "?tag=" + percent_encode_component(*c->tag);
    return api_get(api, path);
  }
  if (auto* c = std::get_if<MemoryRead>(&command))
    return api_get(api, "/api/memory/" + ns_of(c->ns) + "/" + percent_encode_component(c->title));
  if (auto* c = std::get_if<MemoryDelete>(&command))
    return api_delete(api, "/api/memory/" + ns_of(c->ns) + "/" + percent_encode_component(c->title));
  // Any alternative not matched above ends here as a cleanup, so a new command type needs its own
  // branch before this line.
  return api_post_json(api, "/api/memory/cleanup", empty);
}

}  // namespace

// The piece after the last comma is kept too: " a, b ," gives "a", "b" and "", and an empty text
// gives one empty piece.
std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> tags;
  while (true) {
    std::size_t comma = text.find(',');
    // Without a comma the count is npos, and substr then takes all that is left.
    tags.emplace_back(core::trim_unicode(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return tags;
}

std::expected<void, std::string> run_memory_command(const ApiConnection& api, const MemoryCommand& command) {
  // An import prints its own plain lines instead of a JSON reply, and memory_commands_send has no
  // branch for it.
  if (auto* import = std::get_if<MemoryImport>(&command)) return run_memory_import(api, *import);
  auto reply = memory_commands_send(api, command);
  if (!reply) return std::unexpected(reply.error());
  print_json(*reply);
  return {};
}

}  // namespace sorvel::cli
