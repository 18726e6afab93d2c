/*
 * Carries out a tool call by its name and returns JSON, or an error text meant for the assistant.
 * handle_tool_call answers the memory guide without a connection, refuses everything else when
 * there is none, and passes the rest to call_tool, which picks the handler. Generators and the
 * strength check work in this process; the other handlers check their arguments, build a path and
 * body and send them to the local API through mcp_get, mcp_delete or tools_send. Names that no
 * other handler takes end in page_tool, which rejects the unknown ones. Errors are passed up as
 * they come.
 */
#include "app/mcp/tools.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "app/generator/passphrase.h"
#include "app/generator/password.h"
#include "app/generator/strength.h"
#include "app/local_api/routes/secret_reference.h"
#include "app/pages/memory_guide.h"
#include "app/secret_ref/secret_ref.h"
#include "core/util/encoding.h"

namespace sorvel::mcp {
namespace {

using Json = nlohmann::ordered_json;
using core::percent_encode_component;

// Milliseconds between two looks at a browser login. browser_login_tool loads it anew before each
// sleep, so a change counts from the next sleep on.
std::atomic<int> g_poll_interval_ms{1000};

// Arguments are read by type: a value of another type counts as absent.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> count_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  // The JSON parser stores whole numbers without a minus sign as unsigned, so this takes the usual
  // case, including values too large for a signed integer. The next test serves signed values that
  // are not negative. -1, 5.0 and "5" all count as absent.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::optional<bool> flag_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  // Strict on purpose of type: 1 and "true" are not booleans, so the caller's default applies.
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A pass-through argument as it was passed, null when absent.
Json pass_arg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // Both branches must be Json values. The null is sent on in the request body, so the API sees
  // the member with no value rather than no member.
  return it == args.end() ? Json(nullptr) : *it;
}

// Text from the arguments goes through here before it joins a path or a query, so that it is
// carried as data and not read as URL syntax.
std::string enc(std::string_view v) { return percent_encode_component(v); }

ToolResult tools_send(const McpConnection& conn, std::string_view method, std::string_view path,
                      const Json& body, std::optional<std::string_view> if_match = std::nullopt) {
  return cli::api_send_json(conn.api, method, path, body, if_match);
}

// Items that are not strings are skipped, and a value that is no array gives an empty list;
// neither is an error.
std::vector<std::string> string_items(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& v : array)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

ToolResult tools_generated(GenResult<GeneratedValue> v) {
  if (!v) return std::unexpected(v.error());
  return generated_value_json(*v);
}

ToolResult uuid_value() {
  auto u = build_uuid();
  if (!u) return std::unexpected(u.error());
  Json out = Json::object();
  out["value"] = *u;
  return out;
}

// Sets the length and asks for special characters; every other option keeps the default of
// PasswordOptions. Shared by the single and the bulk tool, so a change here reaches both.
PasswordOptions default_password(std::uint64_t length) {
  PasswordOptions o;
  o.length = length;
  o.special = true;
  return o;
}

PassphraseOptions default_passphrase(std::uint64_t words, std::string separator, WordList list) {
  PassphraseOptions o;
  o.word_count = words;
  o.separator = std::move(separator);
  o.capitalize = true;
  o.include_number = false;
  o.word_list = list;
  return o;
}

ToolResult generate_password_tool(const Json& args) {
  std::string type = text_arg(args, "type").value_or("");
  // `length` counts digits here and falls back to 6; for a plain password it falls back to 20.
  if (type == "pin") return tools_generated(build_pin(count_arg(args, "length").value_or(6)));
  if (type == "uuid") return uuid_value();
  if (type == "memorable") {
    MemorableOptions o;
    // Passed on as optionals: when the argument is missing, the choice is left to build_memorable.
    o.syllable_count = count_arg(args, "length");
    o.word_count = count_arg(args, "word_count");
    // Comparing an optional with a text is false when it is empty, so a missing style means
    // Pronounceable, as does an unknown one. The word list below falls back to Eff in the same
    // way.
    o.style = text_arg(args, "style") == "pattern" ? MemorableStyle::Pattern : MemorableStyle::Pronounceable;
    return tools_generated(build_memorable(o));
  }
  if (type == "passphrase") {
    WordList list = text_arg(args, "word_list") == "bip39" ? WordList::Bip39 : WordList::Eff;
    return tools_generated(
        build_passphrase(default_passphrase(count_arg(args, "word_count").value_or(5),
                                            text_arg(args, "separator").value_or("-"), list)));
  }
  // A missing or unknown type lands here too, so empty arguments give a password of length 20.
  // generate_bulk_tool refuses both instead.
  return tools_generated(build_password(default_password(count_arg(args, "length").value_or(20))));
}

ToolResult generate_bulk_tool(const Json& args) {
  auto type = text_arg(args, "type");
  if (!type) return std::unexpected(std::string("Missing 'type' parameter"));
  // Brought into range rather than refused: 0 becomes 1, 5000 becomes 1000, and a missing count
  // means 10.
  std::uint64_t count = std::clamp<std::uint64_t>(count_arg(args, "count").value_or(10), 1, 1000);
  // One default serves both pins and passwords: without a length, build_pin is asked for 20 here,
  // but for 6 in generate_password_tool.
  std::uint64_t length = count_arg(args, "length").value_or(20);
  std::uint64_t words = count_arg(args, "word_count").value_or(5);
  // Must list the same types as the loop below, whose last branch takes whatever is left as a
  // passphrase.
  if (*type != "pin" && *type != "memorable" && *type != "password" && *type != "passphrase" && *type != "uuid")
    return std::unexpected("Unknown type: " + *type);
  Json out = Json::array();
  for (std::uint64_t i = 0; i < count; ++i) {
    // A placeholder, since the type needs a value or an error to start with; each branch below
    // replaces it or moves on to the next item.
    GenResult<GeneratedValue> v = std::unexpected(std::string());
    if (*type == "uuid") {
      auto u = build_uuid();
      if (!u) return std::unexpected(u.error());
      out.push_back(*u);
      continue;
    }
    if (*type == "pin") {
      v = build_pin(length);
    } else if (*type == "memorable") {
      MemorableOptions o;
      // Fixed for bulk use: `length` and `word_count` have no effect on memorable values.
      o.syllable_count = 4;
      o.word_count = 2;
      v = build_memorable(o);
    } else if (*type == "password") {
      v = build_password(default_password(length));
    } else {
      v = build_passphrase(default_passphrase(words, "-", WordList::Eff));
    }
    // The first failure ends the call, and the values made so far are dropped.
    if (!v) return std::unexpected(v.error());
    out.push_back(std::string(v->value.view()));
  }
  return out;
}

// Computed from the argument alone; no connection is handed in, so no request carries the
// password.
ToolResult strength_tool(const Json& args) {
  auto password = text_arg(args, "password");
  if (!password) return std::unexpected(std::string("Missing 'password' parameter"));
  return strength_json(password_strength_report(*password));
}

// Needs only the context, which is why handle_tool_call can serve it before it looks for a
// connection.
ToolResult memory_guide_tool(const McpContext& ctx) {
  auto report = namespace_report(ctx.namespace_);
  if (!report) return report;
  Json out = Json::object();
  out["guide"] = std::string(MEMORY_GUIDE);
  out["namespace"] = std::move(*report);
  return out;
}

ToolResult read_secret_tool(const Json& args, const McpConnection& conn) {
  // A reference wins when `page` is given as well. One that is not a string counts as absent, and
  // `page` is tried next.
  if (auto reference = text_arg(args, "reference")) {
    auto ref = secret_ref::parse_secret_ref(*reference);
    if (!ref) return std::unexpected(ref.error());
    // The API is asked for the page's secret as a whole, and the one field is picked out here;
    // only that field goes back to the assistant.
    auto reply = mcp_get(conn, "/api/pages/" + enc(ref->page) + "/secret");
    if (!reply) return reply;
    auto blocks = secret_ref::secret_blocks_from_reply(*reply);
    if (!blocks) return std::unexpected(blocks.error());
    auto value = secret_ref::select_secret_field(*ref, *blocks);
    if (!value) return std::unexpected(value.error());
    Json out = Json::object();
    // Built from the parsed parts, not copied from the argument, so the answer names what was
    // really looked up.
    out["reference"] = build_secret_reference(ref->page, ref->block, ref->field);
    out["value"] = std::string(value->view());
    return out;
  }
  if (auto page = text_arg(args, "page")) return mcp_get(conn, "/api/pages/" + enc(*page) + "/secret");
  return std::unexpected(std::string("Missing 'page' or 'reference' parameter"));
}

ToolResult browser_login_tool(const Json& args, const McpConnection& conn) {
  auto page = text_arg(args, "page");
  if (!page) return std::unexpected(std::string("Missing 'page' parameter"));
  Json body = Json::object();
  body["label"] = pass_arg(args, "label");
  body["url"] = pass_arg(args, "url");
  // The form is submitted unless the caller passes a real `false`.
  body["submit"] = flag_arg(args, "submit").value_or(true);
  auto queued = tools_send(conn, "POST", "/api/browser/login/" + enc(*page), body);
  if (!queued) return queued;
  // The iterator is valid only for an object that has the member, so the tests below must keep
  // their order: object, found, string.
  auto job = queued->is_object() ? queued->find("job_id") : queued->end();
  if (!queued->is_object() || job == queued->end() || !job->is_string())
    return std::unexpected(std::string("login request returned no job id"));
  std::string job_id = job->get<std::string>();
  // At the usual 1000 ms this waits about 90 seconds plus the time of the requests; at 5 ms the
  // sleeps add up to 450 ms. The server reads no other line meanwhile.
  for (int poll = 0; poll < 90; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_poll_interval_ms.load()));
    auto state = mcp_get(conn, "/api/browser/login/" + enc(job_id));
    // One failed look ends the wait with its error; it is not tried again.
    if (!state) return state;
    if (state->is_object() && state->contains("state") && (*state)["state"] == "done") return state;
  }
  // Running out of polls is an answer, not an error: the job was queued and may still finish, so
  // its id is returned with the state.
  Json pending = Json::object();
  pending["id"] = job_id;
  pending["state"] = "pending";
  pending["message"] = "the browser has not reported back yet; check the page in the browser";
  return pending;
}

ToolResult bootstrap_tool(const McpContext& ctx, const McpConnection& conn) {
  auto project = tools_send(
      conn, "POST", "/api/memory/" + enc(ctx.namespace_.namespace_) + "/bootstrap", Json::object());
  if (!project) return project;
  // A separate request after the project's own: an error here is returned even though the first
  // one has already succeeded, and does not undo it.
  auto global = tools_send(conn, "POST", "/api/memory/global/bootstrap", Json::object());
  if (!global) return global;
  auto report = namespace_report(ctx.namespace_);
  if (!report) return report;
  Json out = Json::object();
  out["project"] = std::move(*project);
  out["global"] = std::move(*global);
  out["namespace"] = std::move(*report);
  return out;
}

// Returns the unexpected itself, which converts to ToolResult, so a check can end with `return
// missing(...)`.
std::unexpected<std::string> missing(std::string_view text) { return std::unexpected(std::string(text)); }

// The memory tools that work in one namespace settle it before reading any other argument.
ToolResult memory_tool(const McpContext& ctx, std::string_view name, const Json& args, const McpConnection& conn) {
  auto ns_arg = namespace_argument(args, ctx.namespace_.namespace_);
  if (!ns_arg) return std::unexpected(ns_arg.error());
  const std::string base = "/api/memory/" + enc(*ns_arg);
  // Read once here but tested by each tool, because memory_list and memory_bulk_upsert do without
  // a title.
  auto title = text_arg(args, "title");
  if (name == "memory_upsert") {
    if (!title) return missing("Missing 'title'");
    auto content = text_arg(args, "content");
    if (!content) return missing("Missing 'content'");
    Json body = Json::object();
    body["title"] = *title;
    body["content"] = *content;
    // These go through with whatever type they have, null when absent; their values are not
    // checked here.
    for (const char* k : {"tags", "ttl_hours", "custom_meta", "kind", "valid_from", "valid_until", "superseded_by",
                          "verified_on"})
      body[k] = pass_arg(args, k);
    // Keeps the text alive during the call, since the view passed below points into it. Without
    // the argument the write carries no condition.
    auto if_match = text_arg(args, "if_match");
    return tools_send(conn, "PUT", base, body,
                      if_match ? std::optional<std::string_view>(*if_match) : std::nullopt);
  }
  if (name == "memory_append") {
    if (!title) return missing("Missing 'title' parameter");
    auto text = text_arg(args, "text");
    if (!text) return missing("Missing 'text'");
    Json body = Json::object();
    body["text"] = *text;
    auto if_match = text_arg(args, "if_match");
    return tools_send(conn, "POST", base + "/" + enc(*title) + "/append", body,
                      if_match ? std::optional<std::string_view>(*if_match) : std::nullopt);
  }
  if (name == "memory_list") {
    auto tag = text_arg(args, "tag");
    return mcp_get(conn, tag ? base + "?tag=" + enc(*tag) : base);
  }
  if (name == "memory_bulk_upsert") {
    // Only presence is checked, and it must be: reading a missing key of a const object with
    // operator[] is not allowed.
    if (!args.is_object() || !args.contains("memories")) return missing("Missing 'memories' parameter");
    Json body = Json::object();
    body["memories"] = args["memories"];
    return tools_send(conn, "POST", base + "/bulk", body);
  }
  // From here on every tool works on one page named by its title, so the check stands once for
  // compact, verify, delete and read.
  if (!title) return missing("Missing 'title' parameter");
  const std::string page = base + "/" + enc(*title);
  if (name == "memory_compact") {
    Json body = Json::object();
    body["keep_sections"] = count_arg(args, "keep_sections").value_or(10);
    return tools_send(conn, "POST", page + "/compact", body);
  }
  if (name == "memory_verify") return tools_send(conn, "POST", page + "/verify", Json::object());
  if (name == "memory_delete") return mcp_delete(conn, page);
  // memory_read
  std::string query;
  // Whatever was not matched above is treated as a read, so a name added to is_memory_tool needs
  // its own branch before this point. With max_bytes 4096 and tail set, the path ends in
  // `?max_bytes=4096&tail=true`; with neither, no question mark is added.
  if (auto max = count_arg(args, "max_bytes")) query = "max_bytes=" + std::to_string(*max);
  if (flag_arg(args, "tail").value_or(false)) query += (query.empty() ? "" : "&") + std::string("tail=true");
  auto reply = mcp_get(conn, query.empty() ? page : page + "?" + query);
  if (reply && reply->is_object()) {
    // Copies the page's time of change to the top level as `etag`, the kind of value that
    // memory_upsert and memory_append take as `if_match`. A reply without it is returned
    // unchanged.
    auto meta = reply->find("meta");
    if (meta != reply->end() && meta->is_object() && meta->contains("updated_at"))
      (*reply)["etag"] = (*meta)["updated_at"];
  }
  return reply;
}

ToolResult memory_search_tool(const Json& args, const McpConnection& conn) {
  auto query = text_arg(args, "query");
  if (!query) return missing("Missing 'query' parameter");
  std::string path = "/api/memory/search?q=" + enc(*query);
  // A missing, empty or wrongly typed list leaves the parameter out of the request.
  auto names = string_items(args.is_object() && args.contains("namespaces") ? args["namespaces"] : Json());
  if (!names.empty()) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    // The names are joined first and encoded as one value: "a" and "b" become "a,b" before
    // encoding.
    path += "&namespaces=" + enc(joined);
  }
  if (auto limit = count_arg(args, "limit")) path += "&limit=" + std::to_string(*limit);
  return mcp_get(conn, path);
}

ToolResult page_tool(std::string_view name, const Json& args, const McpConnection& conn) {
  if (name == "vault_status") return mcp_get(conn, "/api/status");
  if (name == "list_folders") return mcp_get(conn, "/api/folders");
  if (name == "audit_secrets") return mcp_get(conn, "/api/audit/secrets");
  if (name == "rotation_due") return mcp_get(conn, "/api/audit/rotation");
  if (name == "list_pages") {
    auto folder = text_arg(args, "folder");
    // Without a folder the query is left out altogether, instead of being sent empty; find_secrets
    // does the same with its query.
    return mcp_get(conn, folder ? "/api/pages?folder=" + enc(*folder) : std::string("/api/pages"));
  }
  if (name == "find_secrets") {
    auto query = text_arg(args, "query");
    return mcp_get(conn, query ? "/api/secrets?q=" + enc(*query) : std::string("/api/secrets"));
  }
  if (name == "search") {
    auto query = text_arg(args, "query");
    if (!query) return missing("Missing 'query' parameter");
    return mcp_get(conn, "/api/search?q=" + enc(*query));
  }
  if (name == "read_page") {
    auto path = text_arg(args, "path");
    if (!path) return missing("Missing 'path' parameter");
    return mcp_get(conn, "/api/pages/" + enc(*path));
  }
  if (name == "create_page") {
    auto title = text_arg(args, "title");
    if (!title) return missing("Missing 'title' parameter");
    Json body = Json::object();
    body["title"] = *title;
    // A page without a folder goes to "general", and missing content becomes an empty text; only
    // the title is required.
    body["folder"] = text_arg(args, "folder").value_or("general");
    body["content"] = text_arg(args, "content").value_or("");
    return tools_send(conn, "POST", "/api/pages", body);
  }
  if (name == "update_page") {
    auto path = text_arg(args, "path");
    if (!path) return missing("Missing 'path' parameter");
    // Must be present, though it may be empty: a missing or non-string value is refused instead of
    // being sent as an empty page.
    auto content = text_arg(args, "content");
    if (!content) return missing("Missing 'content' parameter");
    Json body = Json::object();
    body["content"] = *content;
    return tools_send(conn, "PUT", "/api/pages/" + enc(*path), body);
  }
  return std::unexpected("Unknown tool: " + std::string(name));
}

// Lists the tools that take a `namespace` argument through namespace_argument. memory_search and
// memory_guide share the prefix but are handled apart, so testing for "memory_" would send them to
// the wrong handler.
bool is_memory_tool(std::string_view name) {
  for (std::string_view n : {"memory_upsert", "memory_append", "memory_compact", "memory_verify", "memory_list",
                             "memory_read", "memory_delete", "memory_bulk_upsert"})
    if (name == n) return true;
  return false;
}

}  // namespace

McpConnection make_connection(std::string token, std::uint16_t port) {
  McpConnection conn;
  // The address is written as a number because start_message allows loopback addresses only and
  // builds its probe from this text.
  conn.base_url = "http://127.0.0.1:" + std::to_string(port);
  conn.api.token = core::SecretString::take(token);
  conn.api.port = port;
  conn.api.name_refused_token = true;
  return conn;
}

void set_browser_poll_interval_ms(int ms) { g_poll_interval_ms = ms; }

ToolResult mcp_get(const McpConnection& conn, std::string_view path) { return cli::api_get(conn.api, path); }
ToolResult mcp_delete(const McpConnection& conn, std::string_view path) { return cli::api_delete(conn.api, path); }

std::expected<std::string, std::string> namespace_argument(const Json& args, std::string_view context_namespace) {
  auto ns = text_arg(args, "namespace");
  // With "shop" as the project, no argument and "shop" both give "shop", "global" gives "global",
  // and "other" is an error. A value that is not a string counts as absent and so means the
  // project.
  if (!ns || *ns == context_namespace) return std::string(context_namespace);
  if (*ns == "global") return *ns;
  return std::unexpected("namespace must be '" + std::string(context_namespace) + "' (this project) or 'global', got '" +
                         *ns + "'");
}

ToolResult namespace_report(const cli::ResolvedNamespace& ns) { return cli::namespace_json(ns); }

ToolResult handle_tool_call(const McpContext& ctx, std::string_view name, const Json& args) {
  if (name == "memory_guide") return memory_guide_tool(ctx);
  // Stands before call_tool, so the generators are refused too, although they send no request.
  if (!ctx.connection) return std::unexpected(std::string(kNotConnected));
  return call_tool(ctx, name, args, *ctx.connection);
}

ToolResult call_tool(const McpContext& ctx, std::string_view name, const Json& args, const McpConnection& conn) {
  // Repeated for callers that come here directly with a connection of their own.
  if (name == "memory_guide") return memory_guide_tool(ctx);
  if (name == "generate_password") return generate_password_tool(args);
  if (name == "generate_bulk") return generate_bulk_tool(args);
  if (name == "check_password_strength") return strength_tool(args);
  if (is_memory_tool(name)) return memory_tool(ctx, name, args, conn);
  if (name == "memory_search") return memory_search_tool(args, conn);
  if (name == "bootstrap_project") return bootstrap_tool(ctx, conn);
  if (name == "read_secret") return read_secret_tool(args, conn);
  if (name == "browser_login") return browser_login_tool(args, conn);
  if (name == "store_secret") {
    auto service = text_arg(args, "service");
    if (!service) return missing("Missing 'service'");
    auto label = text_arg(args, "label");
    if (!label) return missing("Missing 'label'");
    Json body = Json::object();
    body["service"] = *service;
    body["label"] = *label;
    // Missing fields become an empty object, while missing tags are sent as null.
    body["fields"] = args.is_object() && args.contains("fields") ? args["fields"] : Json::object();
    body["tags"] = pass_arg(args, "tags");
    // Taken from the context and not from the arguments, so the caller cannot choose it.
    body["agent_ns"] = ctx.namespace_.namespace_;
    return tools_send(conn, "POST", "/api/secrets", body);
  }
  return page_tool(name, args, conn);
}

}  // namespace sorvel::mcp
