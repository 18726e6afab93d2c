/*
 * Turns lines of standard input into JSON-RPC answers on standard output, one at a time, so a slow
 * tool call holds up the lines behind it. run_mcp_server takes the settings from the environment,
 * then loops: LineReader cuts out a line, handle_line parses and dispatches it, serialize_response
 * makes the text and write_all sends it. The context is filled before the loop and is only read
 * afterwards. Messages for people go to standard error, because standard output carries the
 * protocol.
 */
#include "app/mcp/server.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "app/client/api_connection.h"
#include "app/local_api/mcp_entry.h"
#include "app/mcp/catalogue.h"
#include "app/mcp/resources.h"
#include "app/mcp/tools.h"
#include "app/token/token.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/util/secret.h"
#include "core/util/utf8.h"

namespace sorvel::mcp {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kMcpServerLog = "sorvel_lib::mcp";

// Sets only `error`, as result_response sets only `result`; serialize_response writes whichever is
// present, so an answer built by these two never carries both.
JsonRpcResponse error_response(Json id, std::int64_t code, std::string message) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.error = JsonRpcError{code, std::move(message)};
  return r;
}

JsonRpcResponse result_response(Json id, Json result) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

// Filled from either form that read_request accepts. The version text is kept unchecked, so that
// handle_line can answer a wrong one with -32600 instead of a parse error.
struct Request {
  std::string jsonrpc;
  std::string method;
  Json id;  // null = absent
  Json params;
};

// The request record: an object matched by exact member names, or an array in the order
// jsonrpc, method, id, params.
std::optional<Request> read_request(const Json& v, std::string& fault) {
  Request r;
  if (v.is_array()) {
    // An array is one request by position, not a batch: `["2.0","ping",1]` is a ping with id 1,
    // while an array of three request objects fails the string check below.
    if (v.size() < 3 || v.size() > 4) {
      fault = "invalid length " + std::to_string(v.size()) + ", expected a request of 3 or 4 elements";
      return std::nullopt;
    }
    if (!v[0].is_string() || !v[1].is_string()) {
      fault = "invalid type: expected a string for `jsonrpc` and `method`";
      return std::nullopt;
    }
    r.jsonrpc = v[0].get<std::string>();
    r.method = v[1].get<std::string>();
    r.id = v[2];
    if (v.size() == 4) r.params = v[3];
    return r;
  }
  if (!v.is_object()) {
    fault = "invalid type: " + std::string(v.type_name()) + ", expected a request object";
    return std::nullopt;
  }
  // Both members must be proven present before the `v[...]` reads below: on a const value,
  // operator[] requires that the key exists.
  for (const char* key : {"jsonrpc", "method"}) {
    auto it = v.find(key);
    if (it == v.end()) {
      fault = std::string("missing field `") + key + "`";
      return std::nullopt;
    }
    if (!it->is_string()) {
      fault = std::string("invalid type: ") + it->type_name() + " for `" + key + "`, expected a string";
      return std::nullopt;
    }
  }
  r.jsonrpc = v["jsonrpc"].get<std::string>();
  r.method = v["method"].get<std::string>();
  // An explicit `"id": null` leaves the same null as a missing id, so handle_line treats both as a
  // notification.
  if (auto it = v.find("id"); it != v.end()) r.id = *it;
  if (auto it = v.find("params"); it != v.end()) r.params = *it;
  return r;
}

Json initialize_result(const Json& params) {
  Json version = member(params, "protocolVersion");
  // A client that names one of the three known versions gets that one back; any other text,
  // another type or no value at all gets this default, and the client decides whether to go on.
  std::string chosen = "2025-06-18";
  if (version.is_string()) {
    const auto& v = version.get_ref<const std::string&>();
    if (v == "2025-06-18" || v == "2025-03-26" || v == "2024-11-05") chosen = v;
  }
  Json caps = Json::object();
  // An empty object announces the capability without any of its optional features; leaving the key
  // out would tell the client that there is no support.
  caps["tools"] = Json::object();
  caps["resources"] = Json::object();
  caps["prompts"] = Json::object();
  Json info = Json::object();
  info["name"] = "sorvel";
  info["version"] = "4.2.0";
  Json out = Json::object();
  out["protocolVersion"] = chosen;
  out["capabilities"] = std::move(caps);
  out["serverInfo"] = std::move(info);
  return out;
}

Json text_content(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return Json::array({std::move(item)});
}

Json tool_call_result(const McpContext& ctx, const Json& params) {
  Json name_v = member(params, "name");
  std::string name = name_v.is_string() ? name_v.get<std::string>() : std::string();
  Json args = Json::object();
  // The arguments may be of any type here. The readers in tools.cpp test for an object themselves,
  // so a null or a list acts as if no argument was passed.
  if (params.is_object() && params.contains("arguments")) args = params["arguments"];
  auto outcome = handle_tool_call(ctx, name, args);
  Json out = Json::object();
  if (outcome) {
    // Only the name and the size are logged: the result of a tool such as read_secret holds the
    // secret itself.
    log::info(kMcpServerLog, "MCP tool completed: {} ({} bytes)", name,
              core::dump_compact(*outcome).size());
    // The text has to be made before the next line moves the value away. A result that is an
    // array, such as generate_bulk's, is sent as text only.
    out["content"] = text_content(core::dump_pretty(*outcome));
    if (outcome->is_object()) out["structuredContent"] = std::move(*outcome);
  } else {
    log::info(kMcpServerLog, "MCP tool failed: {} ({})", name, outcome.error());
    // A tool's failure is a successful JSON-RPC result marked `isError`, so the assistant can read
    // the reason. JSON-RPC errors are left to faults of the request itself.
    out["content"] = text_content("Error: " + outcome.error());
    out["isError"] = true;
  }
  return out;
}

JsonRpcResponse from_answer(Json id, ResourceAnswer answer) {
  if (answer) return result_response(std::move(id), std::move(*answer));
  return error_response(std::move(id), answer.error().code, std::move(answer.error().message));
}

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

std::string serialize_response(const JsonRpcResponse& response) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  // Written even when null: JSON-RPC wants an id in every response, and null is the one for a
  // request that could not be read.
  out["id"] = response.id;
  if (response.result) out["result"] = *response.result;
  if (response.error) {
    Json e = Json::object();
    e["code"] = response.error->code;
    e["message"] = response.error->message;
    out["error"] = std::move(e);
  }
  // The line feed ends a message and is added by run_mcp_server, so this text must hold none. Line
  // breaks inside a tool's pretty-printed text are escaped as part of a JSON string.
  return core::dump_compact(out);
}

std::optional<JsonRpcResponse> handle_line(const McpContext& ctx, std::string_view line) {
  if (blank(line)) return std::nullopt;
  auto parsed = core::parse_ordered_json(line);
  std::string fault;
  std::optional<Request> req;
  if (!parsed) {
    fault = parsed.error().message;
  } else {
    req = read_request(*parsed, fault);
    // A request of the wrong shape parsed as JSON and so has no position of its own; it gets a
    // fixed one and, below, the same -32700 as broken JSON.
    if (!req) fault += " at line 1 column 1";
  }
  if (!req) return error_response(nullptr, -32700, "Parse error: " + fault);
  // A request without `id` is a notification: it is carried out, and never answered.
  const bool has_id = !req->id.is_null();
  if (req->jsonrpc != "2.0") {
    if (!has_id) return std::nullopt;
    return error_response(req->id, -32600, "Invalid JSON-RPC version");
  }
  const std::string& m = req->method;
  std::optional<JsonRpcResponse> out;
  // Dropped even when they carry an id; any other unknown method with an id is answered with
  // -32601.
  if (m == "notifications/initialized" || m == "notifications/cancelled") return std::nullopt;
  if (m == "initialize") {
    out = result_response(req->id, initialize_result(req->params));
  } else if (m == "ping") {
    out = result_response(req->id, Json::object());
  } else if (m == "tools/list") {
    // The catalogue depends on whether a token and a valid port gave a connection at start.
    out = result_response(req->id, build_tool_catalogue(ctx.connection.has_value()));
  } else if (m == "tools/call") {
    out = result_response(req->id, tool_call_result(ctx, req->params));
  } else if (m == "resources/list") {
    out = result_response(req->id, list_resources(ctx));
  } else if (m == "resources/templates/list") {
    out = result_response(req->id, list_resource_templates());
  } else if (m == "resources/read") {
    out = from_answer(req->id, read_resource(ctx, req->params));
  } else if (m == "prompts/list") {
    out = result_response(req->id, list_prompts());
  } else if (m == "prompts/get") {
    out = from_answer(req->id, get_prompt(ctx, req->params));
  } else {
    out = error_response(req->id, -32601, "Method not found: " + m);
  }
  // Tested only after the dispatch, so a tools/call without an id still does its work.
  if (!has_id) return std::nullopt;
  return out;
}

// Digits only, at least one: no sign and no blanks; none for a value above `max`.
static std::optional<std::uint32_t> decimal_at_most(std::string_view v, std::uint32_t max) {
  if (v.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    // `n` is at most `max` before this step, so it cannot wrap while `max` is no more than
    // 429496728. With 1000 the largest value reached is 10009.
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > max) return std::nullopt;
  }
  return n;
}

std::expected<std::uint16_t, std::string> api_port_from(const char* value) {
  auto port = cli::api_port_setting(value);
  if (!port) return std::unexpected(port.error());
  // The setting may be valid and yet empty, which means unset; only then does the default apply.
  return port->value_or(kDefaultApiPort);
}

std::optional<int> poll_interval_from(const char* value) {
  auto n = value ? decimal_at_most(value, 1000) : std::nullopt;
  if (!n || *n == 0) return std::nullopt;
  return static_cast<int>(*n);
}

namespace {

void start_message(const McpConnection& conn) {
  const std::string_view token = conn.api.token.view();
  // Decides nothing but the scope word in the message below.
  const bool secrets = token.size() >= 5 && (token.starts_with("srvs_") || token.starts_with("srvp_"));
  const std::string hint = token_hint(token);
  const unsigned port = conn.api.port;
  net::HttpRequest probe;
  probe.method = "GET";
  probe.url = conn.base_url + "/api/status";
  probe.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  net::HttpOptions opts;
  opts.allowed = net::AllowedAddresses::LoopbackOnly;
  // The probe runs before the first line is read, so this bounds how long it can delay the answer
  // to `initialize`. Whatever it finds, the server starts.
  opts.total_timeout = std::chrono::milliseconds(3000);
  auto reply = net::http_request(probe, opts);
  std::string line;
  if (!reply) {
    line = "[mcp] Sorvel is not reachable on port " + std::to_string(port) +
           ". Open the app and unlock the vault; tool calls retry on each request.";
  } else if (reply->status >= 200 && reply->status <= 299) {
    line = "[mcp] Connected to Sorvel on port " + std::to_string(port) + " as " + hint + " (" +
           (secrets ? "Secrets" : "Notes") + " scope)";
  } else if (reply->status == 401) {
    line = "[mcp] Token " + hint +
           " is not one the vault open in Sorvel knows; every tool call will be refused until it is replaced. Run "
           "`sorvel mcp doctor` to see which config file holds a stale token, or `sorvel mcp install <client>` to "
           "issue a fresh shared one.";
  } else {
    line = "[mcp] Sorvel answered " + std::to_string(reply->status) + " on port " + std::to_string(port) + " for " +
           hint + "; the vault may be locked. Tool calls retry on each request.";
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // A pipe may take only part of the text, so the loop goes on with the rest. A signal means
    // trying again; any other failure gives up without telling the caller.
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads standard input a line at a time, keeping at most kMaxLineBytes of a line.
class LineReader {
 public:
  enum class Status { Line, TooLong, End };
  Status next(std::string& line) {
    line.clear();
    bool too_long = false, any = false;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = ::read(0, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Input that ends without a line feed still yields its last line; the next call then
          // reads nothing and returns End.
          if (!any) return Status::End;
          return too_long ? Status::TooLong : Status::Line;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      any = true;
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
      if (!too_long) {
        if (line.size() + take > kMaxLineBytes) {
          // The rest of the line is still consumed up to its line feed, but not stored, so the
          // next call starts at a true line start.
          too_long = true;
          line.clear();
        } else {
          line.append(start, take);
        }
      }
      pos_ += take;
      if (nl) {
        ++pos_;
        return too_long ? Status::TooLong : Status::Line;
      }
    }
  }

 private:
  // Bytes from `pos_` to `len_` are read but not yet handed out; they carry over between calls,
  // since one read may hold several lines.
  char buf_[65536];
  std::size_t pos_ = 0, len_ = 0;
};

}  // namespace

void run_mcp_server() {
  McpContext ctx;
  ctx.namespace_ = cli::resolve_namespace();
  if (auto ms = poll_interval_from(std::getenv(kPollIntervalTestVar))) set_browser_poll_interval_ms(*ms);
  if (const char* token = std::getenv("SORVEL_API_TOKEN"); token && core::is_valid_utf8(token)) {
    // Copied first, because the pointer from getenv must not be used once the variable is removed.
    // Programs started later do not inherit the token.
    std::string value(token);
    ::unsetenv("SORVEL_API_TOKEN");
    // A port typed wrong must not send the token to whatever listens on the default one.
    if (auto port = api_port_from(std::getenv("SORVEL_API_PORT")); !port) {
      write_all(2, "[mcp] " + port.error() + "\n");
      core::secure_zero(value.data(), value.size());
    } else {
      ctx.connection = make_connection(std::move(value), *port);
      start_message(*ctx.connection);
    }
  }
  // On the heap because the reader holds a 64 KiB buffer.
  auto reader = std::make_unique<LineReader>();
  std::string line;
  for (;;) {
    auto status = reader->next(line);
    if (status == LineReader::Status::End) break;
    std::optional<JsonRpcResponse> response;
    if (status == LineReader::Status::TooLong) {
      // The id is null because the text that held it was not kept.
      response = error_response(nullptr, -32700,
                                "Parse error: line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    } else {
      if (!core::is_valid_utf8(line)) {
        // The client sees only that its server went away: its log should say why.
        write_all(2, "[mcp] standard input is not valid UTF-8; stopping\n");
        break;
      }
      if (line.ends_with('\r')) line.pop_back();
      response = handle_line(ctx, line);
    }
    if (response) write_all(1, serialize_response(*response) + "\n");
  }
}

}  // namespace sorvel::mcp
