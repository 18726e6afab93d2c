// The route-test harness (api_harness.h) and the credential matrix that every route of the
// table gets without rows of its own: over real HTTP, with curl, the access log read by jq.

#include "tests/api_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/local_api/access_log.h"
#include "app/local_api/clients.h"
#include "app/local_api/operation.h"
#include "app/local_api/router.h"
#include "app/local_api/server.h"
#include "core/util/ascii.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/util/random.h"
#include "core/vault/settings_file.h"
#include "tests/peer.h"
#include "tests/peer_util.h"
#include "tests/wait.h"

namespace sorvel::testing {
namespace fs = std::filesystem;

namespace {

// Wraps a string so that the shell passes it on unchanged. Inside single quotes only the quote
// itself is special, so it is written as a closing quote, an escaped quote and a reopening one:
// it's becomes 'it'\''s'.
std::string quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened reads as "", which lets callers print or parse the files of a
// failed curl without checking first.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool curl_and_jq_present() { return have_program("curl") && have_program("jq"); }

// Names are stored in lower case, so the argument must be lower case too. Of a repeated header the
// first value is returned.
std::string CurlReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "";
}

// Builds the vault before the server starts: directory, settings, root, then a random 32-byte
// master key. Port 0 lets the kernel pick a free port, so several servers can run side by side. If
// the start fails, port_ stays 0, which run_api_row tests before going on.
ApiServer::ApiServer(std::shared_ptr<const core::Clock> clock, ServerLimits limits) {
  std::string tmpl = (fs::temp_directory_path() / "sorvel-api-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, which is why it needs the mutable buffer of a
  // named string.
  root_ = ::mkdtemp(tmpl.data());
  fs::create_directories(root_ / ".zuzovidodod");
  (void)core::write_config(root_, core::VaultConfig::default_config());
  services_ = std::make_shared<TestServices>(&runtime_, std::move(clock));
  (void)services_->vault->set_root(root_);
  core::SecretBytes key(32);
  (void)core::fill_random(key.span());
  (void)services_->vault->store_master_key(std::move(key));
  // The callback holds a shared pointer of its own, so the services live as long as the server
  // keeps the callback, and it never touches this object.
  auto services = services_;
  auto started = start_server(
      state_, ServerHost{&runtime_.context(), [services] { return services; }, limits}, 0, nullptr);
  if (started)
    port_ = state_->current_port();
  else
    ADD_FAILURE() << started.error();
}

// The server must be down before its files go, since a running one could still be writing under
// the root. The error-code form of remove_all reports trouble without throwing out of a
// destructor.
ApiServer::~ApiServer() {
  stop_server(*state_);
  sorvel::testing::wait_until([&] { return !state_->is_running(); });
  EXPECT_FALSE(state_->is_running()) << "the server did not stop";
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// A failed registration is recorded as a test failure and answered with an empty token, so the
// test goes on but cannot pass.
std::string ApiServer::add_client(std::string name, ClientScope scope, std::vector<std::string> ns,
                                  std::optional<std::string> kind) {
  auto r = register_client(root_, name, scope, ns, std::move(kind));
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return std::string(r->token.view());
}

// Reads the registry from disk at the time of the call, so the answer depends on what the file
// holds then; "" means an unreadable registry or a token that matches no client.
std::string ApiServer::client_id_of(const std::string& token) const {
  auto reg = load_client_registry(root_);
  if (!reg) return {};
  auto c = find_client_by_token(reg->clients, token);
  return c ? c->id : std::string();
}

// Closed drops the root and the key, KeyLocked only the key, and Open changes nothing, so it does
// not reopen a vault closed earlier. Each lock ends with its block, so the two are never held
// together.
void ApiServer::set_vault(VaultMode mode) {
  VaultState& v = *services_->vault;
  if (mode == VaultMode::Closed) {
    auto lock = v.root_lock.lock();
    v.vault_root.reset();
  }
  if (mode != VaultMode::Open) {
    auto lock = v.master_key_cell->lock.lock();
    v.master_key_cell->key.reset();
  }
}

// The temporary stream is flushed and closed at the end of its statement, so the server sees the
// full text once this returns.
void ApiServer::write(const std::string& rel, const std::string& text) const {
  fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void ApiServer::set_setting(const std::string& key, const std::string& json_value) const {
  auto doc = core::parse_ordered_json(read_file(core::config_path(root_)));
  ASSERT_TRUE(doc);
  (*doc)[key] = nlohmann::ordered_json::parse(json_value);
  // A new file, as every writer of the settings makes one.
  std::string tmp = core::config_path(root_).string() + ".new";
  std::ofstream(tmp, std::ios::binary) << core::dump_pretty(*doc);
  // The rename swaps the finished file in at once, so a server reading the settings meanwhile sees
  // the old text or the new, never half of one.
  fs::rename(tmp, core::config_path(root_));
}

namespace {

// One request over a plain socket, the connection closed after it; the reply as curl reads it.
CurlReply send_raw(std::uint16_t port, const CurlCall& call) {
  CurlReply r;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection returns status 0, the same value that stands for a curl that could not
  // reach the server.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  // "Connection: close" is what ends the read loop below: the server closes after its reply and
  // recv then returns 0. The Host line is fixed here, so a Host among the call's headers would be
  // a second one.
  std::string req =
      call.method + " " + call.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : call.headers) req += h + "\r\n";
  if (call.body) req += "Content-Length: " + std::to_string(call.body->size()) + "\r\n";
  req += "\r\n" + call.body.value_or("");
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    in.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::size_t end = in.find("\r\n\r\n");
  // Twelve bytes is the least that holds a status: "HTTP/1.1 " takes nine and the code three more,
  // which is why the code is cut out at offset 9.
  if (end == std::string::npos || in.size() < 12) return r;
  r.status = std::atoi(in.substr(9, 3).c_str());
  std::istringstream lines(in.substr(0, end));
  std::string line;
  // The first read throws the status line away, leaving only header lines for the loop.
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // For a value that is empty or all blanks the search gives npos, and erase then clears the
    // whole string, which is the wanted result.
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(core::ascii_lower(line.substr(0, colon)), value);
  }
  r.body = in.substr(end + 4);
  return r;
}

}  // namespace

void PrintTo(const ApiRow& row, std::ostream* os) {
  *os << row.method << " " << row.target << " (" << row.name << ")";
}

// Turns the call into one shell command, with everything that comes from the caller quoted. curl
// writes body, headers and error text to files of their own, so its standard output is the status
// code alone. A code of 000 becomes 0 and is reported together with curl's message and the
// command.
CurlReply ApiServer::curl(const CurlCall& call) const {
  if (call.raw) return send_raw(port_, call);
  // Files of this call alone, so that tests may send from several threads at once.
  static std::atomic<unsigned> calls{0};
  const std::string n = std::to_string(calls.fetch_add(1));
  const fs::path body = root_ / (".curl-body-" + n), head = root_ / (".curl-head-" + n),
                 data = root_ / (".curl-data-" + n);
  // --path-as-is stops curl from folding "/../" in the target. The empty Expect header keeps curl
  // from asking for a 100 first, which would put a second block of headers into the dump.
  std::string cmd = "curl -s -S --path-as-is -o " + quote(body.string()) + " -D " +
                    quote(head.string()) + " -w '%{http_code}' -H 'Expect:'";
  // --head tells curl that no body will follow; with "-X HEAD" it would wait for the announced
  // length. A GET that has a body needs -X as well, because --data-binary alone would turn it into
  // a POST.
  if (call.head)
    cmd += " --head";
  else if (call.method != "GET" || call.body)
    cmd += " -X " + quote(call.method);
  for (const auto& h : call.headers) cmd += " -H " + quote(h);
  if (call.body) {
    // The body travels through a file, so its size is not bound by the limit on command-line
    // arguments and its bytes, NUL included, need no quoting.
    std::ofstream(data, std::ios::binary) << *call.body;
    cmd += " --data-binary @" + quote(data.string());
  }
  if (call.request_target) cmd += " --request-target " + quote(*call.request_target);
  const fs::path err = root_ / (".curl-err-" + n);
  cmd += " " + quote("http://127.0.0.1:" + std::to_string(port_) + call.target) + " 2>" +
         quote(err.string());
  CurlReply r;
  r.status = std::atoi(stdout_of(cmd).c_str());
  if (r.status == 0) ADD_FAILURE() << "curl: " << read_file(err) << "\n" << cmd;
  r.body = read_file(body);
  std::istringstream lines(read_file(head));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    // The status line is skipped by its prefix, as a reason phrase could contain a colon.
    if (colon == std::string::npos || line.starts_with("HTTP/")) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(core::ascii_lower(line.substr(0, colon)), value);
  }
  // Failures are ignored because some of these files may not exist: the data file, for example, is
  // written only for a call with a body.
  std::error_code ec;
  fs::remove(body, ec);
  fs::remove(head, ec);
  fs::remove(data, ec);
  fs::remove(err, ec);
  return r;
}

std::vector<std::string> ApiServer::log_lines(const std::string& filter) const {
  flush_access_log();  // the server runs in this process: its queued lines go to disk first
  std::vector<std::string> out;
  fs::path dir = root_ / ".zuzovidodod" / "internal" / "access";
  std::error_code ec;
  // No directory means nothing has been logged yet, which counts as an empty log rather than an
  // error.
  if (!fs::is_directory(dir, ec)) return out;
  // The glob stands outside the quotes so that the shell expands it, and it sorts the files by
  // name. With -c jq keeps each result on one line, which the loop below relies on.
  std::istringstream lines(
      stdout_of("cat " + quote(dir.string()) + "/access-*.jsonl | jq -c " + quote(filter)));
  std::string line;
  while (std::getline(lines, line)) out.push_back(line);
  return out;
}

// Registers the caller, applies the row's setup, puts the vault into its mode, sends one request
// and then compares the reply and the log. This order matters: a client can be registered only
// while the registry is still readable, and setup may spoil it on purpose.
void run_api_row(const ApiRow& row) {
  ApiServer server;
  ASSERT_NE(server.port(), 0);
  std::string token;
  switch (row.as) {
    case Caller::Notes:
      token = server.add_client("Notes caller", ClientScope::Notes);
      break;
    case Caller::Secrets:
      token = server.add_client("Secrets caller", ClientScope::Secrets);
      break;
    case Caller::Extension:
      token = server.add_client("Browser extension", ClientScope::Secrets, {}, "extension");
      break;
    case Caller::ExtensionNotes:
      token = server.add_client("Browser extension", ClientScope::Notes, {}, "extension");
      break;
    case Caller::Revoked: {
      token = server.add_client("Gone", ClientScope::Secrets);
      (void)revoke_client(server.root(), server.client_id_of(token));
      break;
    }
    // "Bearer " is put in front later, so a leading blank here makes the two blanks this caller is
    // about.
    case Caller::DoubleBlank:
      token = " " + server.add_client("Secrets caller", ClientScope::Secrets);
      break;
    case Caller::Trailing:
      token = server.add_client("Secrets caller", ClientScope::Secrets) + " ";
      break;
    case Caller::Unknown:
      token = "srvs_" + std::string(64, '0');
      break;
    case Caller::None:
    case Caller::Raw:
      break;
  }
  // The id is looked up before setup runs, because a row may overwrite the registry; afterwards
  // the lookup would give "" and the log check would compare against nothing.
  const std::string caller_id = server.client_id_of(token);
  if (row.setup) row.setup(server);
  server.set_vault(row.vault);
  CurlCall call;
  call.method = row.method;
  call.target = row.target;
  call.head = row.method == "HEAD";
  call.body = row.body;
  // Only the raw socket delivers the blank after the token.
  call.raw = row.as == Caller::Trailing;
  if (row.as == Caller::Raw)
    server.caller_authorization = "Authorization: " + row.raw_authorization;
  else if (row.as != Caller::None)
    server.caller_authorization = "Authorization: Bearer " + token;
  // Caller::None leaves the string empty, and then no authorization header is sent at all, which
  // is a different case from a header with an empty value.
  if (!server.caller_authorization.empty()) call.headers.push_back(server.caller_authorization);
  for (const auto& h : row.headers) call.headers.push_back(h);
  // Capturing starts after all preparation, so the records printed on a wrong status belong to the
  // request and not to the setup.
  log::LogCapture capture;
  CurlReply r = server.curl(call);
  EXPECT_EQ(r.status, row.status) << r.body;
  if (r.status != row.status)
    for (const auto& rec : capture.records())
      ADD_FAILURE() << "log: " << rec.target << " " << rec.text;
  if (row.body_is) {
    EXPECT_EQ(r.body, *row.body_is);
  }
  if (row.body_contains) {
    EXPECT_NE(r.body.find(*row.body_contains), std::string::npos) << r.body;
  }
  if (row.content_type) {
    EXPECT_EQ(r.header("content-type"), *row.content_type);
  }
  // The check runs before the log is read. Requests it sends may add lines of their own, and the
  // comparison below looks at the newest line, so a row that uses both has to allow for that.
  if (row.check) row.check(server, r);
  // The order of this array fixes the indexes used below: 0 id, 1 name, 2 scope, 3 action, 4
  // method, 5 status.
  auto lines =
      server.log_lines("[.client_id, .client_name, .scope, .action, .method, .status] | @json");
  switch (row.log) {
    case LogLine::Unchecked:
      break;
    case LogLine::None:
      EXPECT_TRUE(lines.empty()) << (lines.empty() ? "" : lines.back());
      break;
    case LogLine::Unauthenticated:
    case LogLine::Client: {
      ASSERT_FALSE(lines.empty()) << "no access-log line";
      // Two parses are needed: @json turns the array into a string, and jq then prints that string
      // as JSON again. The inner parse removes the outer quotes and escapes, the outer one yields
      // the array.
      auto line = nlohmann::json::parse(nlohmann::json::parse(lines.back()).get<std::string>());
      if (row.log == LogLine::Unauthenticated) {
        // A refused caller is logged with an empty id, a fixed name and a null scope, so the line
        // never tells which client the token might have meant.
        EXPECT_EQ(line[0], "");
        EXPECT_EQ(line[1], "(unauthenticated)");
        EXPECT_TRUE(line[2].is_null());
      } else {
        EXPECT_EQ(line[0], caller_id);
        EXPECT_FALSE(line[2].is_null());
      }
      if (!row.log_action.empty()) {
        EXPECT_EQ(line[3], row.log_action);
      }
      EXPECT_EQ(line[4], row.method);
      EXPECT_EQ(line[5], row.status);
      break;
    }
  }
}

namespace {

// A sample value for each path parameter of the route table.
std::string sample_path(const std::string& pattern) {
  // The slash in the first sample is encoded so that it stays within one path segment; a plain one
  // would make a different route. No sample contains its own placeholder, so the replacing loop
  // below comes to an end.
  static const std::vector<std::pair<std::string, std::string>> kSamples = {
      {"{path_or_id}", "notes%2Fa.md"},
      {"{name}", "work"},
      {"{namespace}", "ns"},
      {"{title}", "plan"},
      {"{rp_id}", "example.com"},
      {"{job_id}", "j1"},
      {"{page_or_job}", "bank.md"}};
  std::string out = pattern;
  for (const auto& [k, v] : kSamples)
    for (std::size_t at; (at = out.find(k)) != std::string::npos;) out.replace(at, k.size(), v);
  return out;
}

std::vector<RouteTable::Entry> route_entries() {
  TestServices none;
  // The services live on the stack, so the shared pointer gets a deleter that does nothing. The
  // entries are returned by value and stay usable after the router and the services are gone.
  auto router = build_router(std::shared_ptr<LocalApiServices>(&none, [](LocalApiServices*) {}));
  return router->table().entries();
}

// The refusals every bearer route gives before its handler runs.
std::vector<ApiRow> credential_rows() {
  // Expands the route table into rows, so a new route is covered without a change here. Open
  // routes get only the Host and Origin rows; bearer routes also get the token, vault, registry
  // and method rows.
  std::vector<ApiRow> rows;
  int n = 0;
  for (const auto& e : route_entries()) {
    const std::string target = sample_path(e.pattern);
    // The lambda sees n by reference and is first called after the increment below, so the first
    // route's rows begin with r1. The number keeps names unique across routes, and names hold only
    // letters, digits and underscores because gtest accepts nothing else.
    auto row = [&](std::string what) {
      ApiRow r;
      r.name = "r" + std::to_string(n) + "_" + what;
      r.method = e.method;
      r.target = target;
      return r;
    };
    ++n;
    const std::string text = "text/plain; charset=utf-8";
    for (auto [what, host] :
         {std::pair{"host_evil", "Host: evil"}, std::pair{"host_bare_ipv6", "Host: ::1"},
          std::pair{"origin_page", "Origin: https://x"}}) {
      ApiRow r = row(what);
      // The caller stays at its default, a registered Secrets client, so the 403 is given in spite
      // of a valid token. An empty log shows that the refusal comes before the layer that logs.
      r.headers = {host};
      r.status = 403;
      r.body_is = "";
      r.content_type = "";
      r.log = LogLine::None;
      rows.push_back(r);
    }
    if (e.access == RouteAccess::Open) continue;
    for (auto [what, auth] :
         {std::pair{"no_authorization", ""}, std::pair{"small_bearer", "bearer x"},
          std::pair{"bearer_alone", "Bearer"}, std::pair{"token_scheme", "Token x"}}) {
      ApiRow r = row(what);
      // An empty string means no header at all, while the others are sent as the literal header
      // value.
      r.as = *auth ? Caller::Raw : Caller::None;
      r.raw_authorization = auth;
      r.status = 401;
      r.body_is = "Missing or invalid Authorization header";
      r.content_type = text;
      r.log = LogLine::Unauthenticated;
      r.log_action = "";
      rows.push_back(r);
    }
    for (auto [what, caller] :
         {std::pair{"unknown_token", Caller::Unknown}, std::pair{"revoked_token", Caller::Revoked},
          std::pair{"double_blank", Caller::DoubleBlank}}) {
      ApiRow r = row(what);
      r.as = caller;
      r.status = 401;
      r.body_is = "Invalid token";
      r.content_type = text;
      r.log = LogLine::Unauthenticated;
      rows.push_back(r);
    }
    ApiRow closed = row("vault_closed");
    closed.vault = VaultMode::Closed;
    closed.status = 401;
    closed.body_is = "Vault configuration unavailable";
    closed.content_type = text;
    closed.log = LogLine::None;
    rows.push_back(closed);
    ApiRow bad_registry = row("registry_unreadable");
    // Setup runs after the caller was registered, so the token itself is good; the lone brace
    // makes the registry impossible to parse, and that is what is refused.
    bad_registry.setup = [](ApiServer& s) { s.write(".zuzovidodod/clients.json", "{"); };
    bad_registry.status = 401;
    bad_registry.body_is = "Client registry unavailable";
    bad_registry.log = LogLine::Unauthenticated;
    rows.push_back(bad_registry);
    // HEAD is not answered through the GET handler. The token is accepted before the method is
    // refused, so the 405 is logged under the client's name.
    if (e.method == "GET") {
      ApiRow head = row("head_is_not_get");
      head.method = "HEAD";
      head.status = 405;
      head.log = LogLine::Client;
      head.log_action = classify_operation("HEAD", target);
      rows.push_back(head);
    }
    ApiRow other = row("method_not_served");
    other.method = "TRACE";
    other.status = 405;
    other.body_is = "";
    other.log = LogLine::Client;
    // The expected action comes from the same function for this method and path, so the row checks
    // that the log agrees with the classifier, not which action it picks.
    other.log_action = classify_operation("TRACE", target);
    rows.push_back(other);
  }
  return rows;
}

class CredentialMatrix : public ::testing::TestWithParam<ApiRow> {};

TEST_P(CredentialMatrix, Row) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  run_api_row(GetParam());
}

// The rows are built while gtest registers its tests, before any of them runs, so building them
// must not need a running server.
INSTANTIATE_TEST_SUITE_P(EveryRoute, CredentialMatrix, ::testing::ValuesIn(credential_rows()),
                         [](const ::testing::TestParamInfo<ApiRow>& i) { return i.param.name; });

// The layers before any route: the not-found reply, the target forms and the body limit.
TEST(ApiServerLayers, NotFoundTargetFormsAndLimits) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  const std::string auth = "Authorization: Bearer " + token;
  auto r = s.curl({.target = "/api/nothing"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":{"code":"NOT_FOUND","message":"Route not found"}})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // An unknown path gives 404 for any method and without a token. The next two show that an
  // encoded slash and a trailing slash do not match the route "/api/status" either.
  EXPECT_EQ(s.curl({.method = "DELETE", .target = "/api/nothing"}).status, 404);
  EXPECT_EQ(s.curl({.target = "/api/status%2Fx", .headers = {auth}}).status, 404);
  EXPECT_EQ(s.curl({.target = "/api/status/", .headers = {auth}}).status, 404);
  EXPECT_TRUE(s.log_lines().empty());  // nothing reached the bearer layer
  // An absolute-form target: its authority stands in for a missing Host.
  r = s.curl({.target = "/ignored",
              .headers = {auth, "Host:"},
              .request_target = "http://localhost:9315/api/status"});
  EXPECT_EQ(r.status, 200) << r.body;
  r = s.curl({.target = "/ignored",
              .headers = {auth, "Host:"},
              .request_target = "http://evil/api/status"});
  EXPECT_EQ(r.status, 403);
  // When both are present the Host header decides: localhost is accepted although the target names
  // a foreign host.
  r = s.curl({.target = "/ignored",
              .headers = {auth, "Host: localhost"},
              .request_target = "http://evil/api/status"});
  EXPECT_EQ(r.status, 200);
  // A refused request's body is never read: the connection closes, the client sees the 403.
  r = s.curl({.method = "POST",
              .target = "/api/status",
              .headers = {"Host: evil"},
              .body = std::string(3'000'000, 'x')});
  EXPECT_EQ(r.status, 403);
  // Keep-alive: two requests on one connection.
  std::string two =
      stdout_of("curl -s -o /dev/null -o /dev/null -w '%{http_code}%{num_connects} ' -H " +
                quote(auth) + " http://127.0.0.1:" + std::to_string(s.port()) +
                "/api/status http://127.0.0.1:" + std::to_string(s.port()) + "/api/status");
  // Each group is the status followed by the number of new connections: "2001" is 200 with one
  // opened, "2000" is 200 with none, so the second request reused the first one's connection.
  EXPECT_EQ(two, "2001 2000 ");
}

// A socket of the test's own connected to the server; -1 when the connection failed.
int connect_loopback(std::uint16_t port) {
  // The caller owns the descriptor and has to close it; on failure it is closed here already.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A client that sends its whole body before it reads (as curl does) must be able to: the server
// answers, then takes in and drops what remains instead of resetting the connection under it.
TEST(ApiServerLayers, AnUnreadBodyIsTakenInAfterTheReplyNotReset) {
  ApiServer s;
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  constexpr std::size_t kBody = 3'000'000;
  // The two hosts reach the two kinds of refusal: "evil" fails the host check with 403, while the
  // loopback name passes it and then fails on the length with 413.
  for (std::string host : {"evil", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    // Refused at the host check, or too large for a JSON body: either way the body is not read.
    std::string head = "POST /api/generate/password HTTP/1.1\r\nHost: " + host +
                       "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(kBody) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    std::string reply;
    char buf[4096];
    // Only the head has been sent at this point, so a reply arriving here shows that the server
    // did not wait for the body.
    while (reply.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      reply.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(reply.starts_with(host == "evil" ? "HTTP/1.1 403" : "HTTP/1.1 413")) << reply;
    // Give the server every chance to have closed already, then send the body.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    }
    const std::string chunk(64 * 1024, 'x');
    std::size_t sent = 0;
    int error = 0;
    while (sent < kBody) {
      // send may take less than it is offered, so the count moves by what was taken. The minimum
      // trims the last piece: 3,000,000 bytes are 45 chunks of 65,536 and one of 50,880.
      ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), kBody - sent), MSG_NOSIGNAL);
      if (n <= 0) {
        // errno is saved at once, before another call can change it, for the message below. A
        // reset by the server would show up here as a failed send.
        error = errno;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(sent, kBody) << std::strerror(error);
    ::close(fd);
  }
}

// Every connection's loop keeps what it read of the registry and writes the log through a file it
// keeps open: a token revoked after it was accepted on every loop is refused at its next request,
// and each request, accepted or refused, leaves its line.
TEST(ApiServerLayers, ARevokedTokenIsRefusedAtItsNextRequestOnEveryLoop) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  // Each curl run opens a connection of its own. Twice the larger of 2 and the CPU count is used
  // so that every loop has a chance to serve the token before and after it is revoked; with 8 CPUs
  // that makes 16 connections per round.
  const unsigned connections = 2 * std::max(2u, std::thread::hardware_concurrency());
  // The runs follow one another, so the printed codes and the log lines are in request order,
  // which the checks on the first and last line depend on.
  const std::string each = "for i in $(seq " + std::to_string(connections) +
                           "); do curl -s -o /dev/null -w '%{http_code} ' -H " +
                           quote("Authorization: Bearer " + token) + " http://127.0.0.1:" +
                           std::to_string(s.port()) + "/api/status; done";
  std::string accepted, refused;
  for (unsigned i = 0; i < connections; ++i) accepted += "200 ";
  for (unsigned i = 0; i < connections; ++i) refused += "401 ";
  EXPECT_EQ(stdout_of(each), accepted);
  ASSERT_TRUE(revoke_client(s.root(), s.client_id_of(token)));
  EXPECT_EQ(stdout_of(each), refused);
  auto statuses = s.log_lines(".status");
  // With 16 connections the two rounds must leave 32 lines, so a line lost on any loop is noticed.
  ASSERT_EQ(statuses.size(), 2 * connections);
  EXPECT_EQ(statuses.front(), "200");
  EXPECT_EQ(statuses.back(), "401");
}

// Requests that arrive together, or a head that arrives in pieces, are each answered in turn.
TEST(ApiServerLayers, PipelinedAndSplitHeadsAreAnswered) {
  ApiServer s;
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  int fd = connect_loopback(s.port());
  ASSERT_GE(fd, 0);
  const std::string one = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          token + "\r\n\r\n";
  // Asking for a close on the last request ends the read loop below; without it recv would wait on
  // the open connection.
  const std::string last = "GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // The cuts fall inside the request lines: the first piece is one whole request plus "GET
  // /api/status HTTP", the second completes that one and adds "GET /ap", and the third brings the
  // rest.
  const std::string pieces[] = {one + one.substr(0, 20), one.substr(20) + last.substr(0, 7),
                                last.substr(7)};
  for (const auto& piece : pieces)
    ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(piece.size()));
  std::string replies;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) replies.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  std::vector<std::string> statuses;
  // Nine is the length of "HTTP/1.1 ", so the step moves past the match and the code is the three
  // characters after it.
  for (std::size_t at = 0; (at = replies.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
    statuses.push_back(replies.substr(at + 9, 3));
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "200", "404"})) << replies;
}

// Waits, with a generous deadline, until the server has closed `fd`, reading and dropping what
// it sends; `between` runs at each short wait in which nothing came. False when it never closed.
bool closed_by_server(int fd, const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0) return false;
    if (ready == 0) {
      if (between) between();
      continue;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // A return of 0 is an orderly close, and an error such as a reset counts as closed too. Only
    // "nothing to read yet" and an interrupted call lead to another wait.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// The head of the reply on `fd`, waited for with a generous deadline; "" when none came.
std::string reply_head(int fd) {
  // Bytes that arrive together with the head but after it are read and dropped, so a second call
  // on the same socket sees only what comes later. That suits a test that sends something between
  // two replies.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  std::string in;
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t end = in.find("\r\n\r\n");
  return end == std::string::npos ? "" : in.substr(0, end);
}

// Everything the server sends on `fd` until it closes the connection, waited for with a
// generous deadline; and whether it closed (a reset, which may lose the reply, is no close).
std::pair<std::string, bool> read_until_closed(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  std::string in;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Only a clean end of stream gives true. A reset gives false with the text received so far,
    // unlike closed_by_server, where either one will do.
    if (n == 0) return {in, true};
    if (n < 0 && errno != EAGAIN && errno != EINTR) return {in, false};
    if (n > 0) in.append(buf, static_cast<std::size_t>(n));
  }
  return {in, false};
}

// A single send is expected to take the whole text. MSG_NOSIGNAL turns a write to a closed
// connection into a false result, where SIGPIPE would end the test process.
bool send_all(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// At the cap a new client is still served: the connection that has waited longest without a
// request makes room for it, and the others stay.
TEST(ApiServerLayers, AtTheConnectionCapTheLongestIdleMakesRoom) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s(nullptr, ServerLimits{.max_connections = 8});
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  std::vector<int> idle;
  // The connections are opened one after the other and send nothing, so the first in the list has
  // been idle the longest. They fill the cap of 8, which makes curl's connection the ninth.
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connect_loopback(s.port()));
    ASSERT_GE(idle.back(), 0);
  }
  auto r = s.curl({.target = "/api/status", .headers = {"Authorization: Bearer " + token}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(closed_by_server(idle.front())) << "the oldest idle connection stayed open";
  char c;
  // On an open connection with nothing to read a non-blocking recv returns -1, while a closed one
  // returns 0, so -1 means that the connection was kept.
  for (std::size_t i = 1; i < idle.size(); ++i)
    EXPECT_EQ(::recv(idle[i], &c, 1, MSG_DONTWAIT), -1) << "connection " << i << " was closed";
  for (int fd : idle) ::close(fd);
}

// A head that never completes is closed at its deadline; a connection that keeps waiting for its
// next request at its own; a request being answered (a long poll here) is never cut.
TEST(ApiServerLayers, HeadsAndIdleConnectionsAreTimedOutRequestsNever) {
  using std::chrono::milliseconds;
  // The limits are short to keep the test quick, but differ from each other: 300 ms to complete a
  // head, 400 ms to wait for the next request.
  ApiServer s(nullptr,
              ServerLimits{.head_timeout = milliseconds(300), .idle_timeout = milliseconds(400)});
  const std::string token = s.add_client("Extension", ClientScope::Secrets, {}, "extension");
  {
    SCOPED_TRACE("a head trickled in, a byte at a time");
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, "GET /api/status HTTP/1.1\r\nX-Slow: "));
    // One more byte follows at each 50 ms pause, so the connection is never silent for long. It
    // must be closed all the same, which shows that arriving bytes do not extend the deadline for
    // the head.
    EXPECT_TRUE(closed_by_server(fd, [&] { (void)send_all(fd, "x"); }));
    ::close(fd);
  }
  const std::string request =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  {
    SCOPED_TRACE("a keep-alive connection after its answer");
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, request));
    EXPECT_TRUE(reply_head(fd).starts_with("HTTP/1.1 200")) << "no reply";
    // Nothing more is sent after the answer, so this close comes from the idle limit and not from
    // the one for heads.
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
  }
  {
    SCOPED_TRACE("a long poll, three times the timeouts");
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    // The wait asked for has to outlast both limits; a shorter one would be over before either
    // could cut the request, and the case would prove nothing.
    ASSERT_TRUE(send_all(fd,
                         "GET /api/browser/jobs?wait=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Authorization: Bearer " +
                             token + "\r\n\r\n"));
    EXPECT_TRUE(reply_head(fd).starts_with("HTTP/1.1 200")) << "the long poll was cut";
    ::close(fd);
  }
}

// The bearer layer runs on the head: a request it refuses is answered at once, its body never
// awaited, and its connection closed. A head past the limit is refused as such.
TEST(ApiServerLayers, RefusalsComeBeforeTheBodyAndOversizedHeadsGet431) {
  ApiServer s;
  {
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    // The head announces 2,000,000 bytes and none are sent, so a server that waited for the body
    // would never answer. The authorization header is missing, which gives the 401.
    ASSERT_TRUE(send_all(fd,
                         "POST /api/generate/password HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nContent-Length: 2000000\r\n\r\n"));
    EXPECT_TRUE(reply_head(fd).starts_with("HTTP/1.1 401")) << "no answer before the body";
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
  }
  {
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    // No authorization header is sent here either, so 431 in place of 401 shows that the size of
    // the head is judged before the token.
    ASSERT_TRUE(send_all(fd, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " +
                                 std::string(16 * 1024, 'a') + "\r\n\r\n"));
    EXPECT_TRUE(reply_head(fd).starts_with("HTTP/1.1 431"));
    ::close(fd);
  }
}

// A client that asks before it sends its body is told to go on once the head has passed every
// check that could refuse it; one refused, or one past the body limit, gets its answer at once
// and no 100, and an HTTP/1.0 client, which cannot read a 100, gets none.
TEST(ApiServerLayers, ExpectContinueIsAnsweredOnceTheHeadPasses) {
  ApiServer s;
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  const std::string body = R"({"title": "asked first", "content": "x"})";
  // Version, token and announced length are the three things that vary between the cases; the
  // length is only announced, and the body is sent by the case itself, if at all.
  auto head = [&](const std::string& version, const std::string& bearer, std::size_t length) {
    return "PUT /api/memory/proj HTTP/" + version + "\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bearer +
           "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  {
    SCOPED_TRACE("a good token");
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, head("1.1", token, body.size())));
    // Whole equality means that the interim reply has a status line and no headers. The body goes
    // out only after it, and the next reply_head call then reads the final answer.
    EXPECT_EQ(reply_head(fd), "HTTP/1.1 100 Continue");
    ASSERT_TRUE(send_all(fd, body));
    EXPECT_TRUE(reply_head(fd).starts_with("HTTP/1.1 200 ")) << "no answer after the body";
    ::close(fd);
  }
  const struct {
    const char* name;
    std::string head;
    std::string first;
  } refused[] = {
      {"a token no client has", head("1.1", "srvs_" + std::string(64, '0'), body.size()), "HTTP/1.1 401 "},
      {"a length past the limit", head("1.1", token, 3'000'000), "HTTP/1.1 413 "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.head));
    // The first head on the wire must be the refusal. Had a 100 been sent before it, that would be
    // returned here and the comparison would fail.
    const std::string first = reply_head(fd);
    EXPECT_TRUE(first.starts_with(c.first)) << first;
    ::close(fd);
  }
  {
    SCOPED_TRACE("HTTP/1.0");
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    // This client cannot be told to go on, so it sends head and body together. The server closes
    // after an HTTP/1.0 reply, which lets the whole exchange be read and searched for a stray 100.
    ASSERT_TRUE(send_all(fd, head("1.0", token, body.size()) + body));
    const auto [reply, closed] = read_until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 ")) << reply;
    EXPECT_EQ(reply.find(" 100 "), std::string::npos) << reply;
  }
}

// curl asks before every upload past 1 MiB and waits a second for the answer when none comes.
TEST(ApiServerLayers, CurlIsToldToSendALargeBodyAtOnce) {
  SORVEL_REQUIRE_PEER(have_program("curl"), "curl");
  ApiServer s;
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  const fs::path data = s.root() / ".large-body";
  // The content alone is 1,536 x 1,024 = 1,572,864 bytes: past the size from which curl asks
  // first, yet within what the route accepts, as the 200 below requires.
  std::ofstream(data, std::ios::binary)
      << core::dump_compact(nlohmann::ordered_json{{"title", "large"}, {"content", std::string(1'536 * 1024, 'x')}});
  // The command is written out here because ApiServer::curl suppresses the Expect header. With -v
  // curl writes its trace to standard error, marking sent lines with ">" and received ones with
  // "<", and 2>&1 brings the trace into the captured text.
  const std::string trace =
      stdout_of("curl -s -v -o /dev/null -X PUT -H 'Content-Type: application/json' -H " +
                quote("Authorization: Bearer " + token) + " --data-binary @" + quote(data.string()) +
                " http://127.0.0.1:" + std::to_string(s.port()) + "/api/memory/proj 2>&1");
  const std::size_t asked = trace.find("> Expect: 100-continue");
  const std::size_t told = trace.find("< HTTP/1.1 100 Continue");
  std::size_t uploaded = trace.find("completely uploaded");  // curl 8 says "upload completely sent off"
  if (uploaded == std::string::npos) uploaded = trace.find("upload completely sent off");
  const std::size_t answered = trace.find("< HTTP/1.1 200 ");
  ASSERT_NE(asked, std::string::npos) << trace;
  ASSERT_NE(told, std::string::npos) << trace;
  // Positions in the trace stand for the order of events: asked, told to go on, upload finished,
  // answered. If neither wording of the upload message is found its position is npos, the largest
  // value, and the last comparison fails.
  EXPECT_LT(asked, told) << trace;
  EXPECT_LT(told, uploaded) << trace;
  EXPECT_LT(uploaded, answered) << trace;
}

// A head the parser refuses, of a version the server does not speak, or naming two hosts, is
// answered 400 with an empty body before the connection closes, whatever follows it.
TEST(ApiServerLayers, MalformedHeadsGet400AndAClose) {
  ApiServer s;
  const std::string token = s.add_client("Secrets caller", ClientScope::Secrets);
  const std::string post = "POST /api/generate/password HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Authorization: Bearer " + token +
                           "\r\nContent-Type: application/json\r\n";
  const std::string get_tail = "Host: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  // Each case breaks a well-formed request in one respect. A length of 2^64 is one more than 64
  // bits can hold, so a parser that wrapped would take it for 0. Both names in the two-loopback
  // case would be accepted singly, so it is the second Host that is refused.
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"two different lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"a negative length", post + "Content-Length: -1\r\n\r\n{}"},
      {"a length of 2^64", post + "Content-Length: 18446744073709551616\r\n\r\n{}"},
      {"chunks with a length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"HTTP/2.0", "GET /api/status HTTP/2.0\r\n" + get_tail},
      {"no version", "GET /api/status\r\n" + get_tail},
      {"a control byte in the method", "G\x01T /api/status HTTP/1.1\r\n" + get_tail},
      {"a space in the path", "GET /api/st atus HTTP/1.1\r\n" + get_tail},
      {"two Hosts", "GET /api/status HTTP/1.1\r\nHost: evil.example\r\n" + get_tail},
      {"two loopback Hosts", "GET /api/status HTTP/1.1\r\nHost: localhost\r\n" + get_tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    // A well-formed request after it: it must not be answered on the same connection.
    ASSERT_TRUE(send_all(fd, c.request + "GET /api/status HTTP/1.1\r\n" + get_tail));
    // The close has to be a clean one, because a reset could throw away the 400 before it is read.
    const auto [reply, closed] = read_until_closed(fd);
    ::close(fd);
    EXPECT_TRUE(closed);
    // Lower-casing the whole reply makes the searches independent of how the server spells its
    // header names.
    const std::string lower = core::ascii_lower(reply);
    EXPECT_TRUE(lower.starts_with("http/1.1 400 ")) << reply;
    EXPECT_NE(lower.find("\r\ncontent-length: 0\r\n"), std::string::npos) << reply;
    EXPECT_NE(lower.find("\r\nconnection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(lower.ends_with("\r\n\r\n")) << "a body, or a second reply: " << reply;
    // The search starts at 1 to step over the reply's own beginning; another match would be an
    // answer to the request sent after the malformed one.
    EXPECT_EQ(lower.find("http/1.1", 1), std::string::npos) << reply;
  }
  // The same header lines with a proper request line get 200, so the refusals above come from what
  // each case changed and not from the shared part.
  int fd = connect_loopback(s.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "GET /api/status HTTP/1.1\r\n" + get_tail));
  EXPECT_TRUE(reply_head(fd).starts_with("HTTP/1.1 200 ")) << "a well-formed request alone";
  ::close(fd);
}

// The "Cpus_allowed_list" of a /proc status file.
std::string cpu_list_of(const fs::path& status_file) {
  std::ifstream status(status_file);
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Cpus_allowed_list:")) {
      // 18 is the length of "Cpus_allowed_list:"; the blanks and tabs after it are skipped,
      // leaving a list such as "0-7".
      auto at = line.find_first_not_of(" \t", 18);
      return at == std::string::npos ? std::string() : line.substr(at);
    }
  return {};
}

// The connection loops' CPU lists, by loop number.
std::map<int, std::string> loop_cpu_lists() {
  std::map<int, std::string> lists;
  // Each thread of the process has a directory here, and its comm file holds the thread's name.
  // The loop number follows the nine characters of the prefix, so "api-conn-3" is stored under 3.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("api-conn-"))
      lists[std::stoi(name.substr(9))] = cpu_list_of(task.path() / "status");
  }
  return lists;
}

// No loop is held to a CPU: one held there waits behind whatever else runs on it while other
// CPUs stand idle.
TEST(ApiServerLayers, EveryLoopMayRunOnEveryCpuOfTheProcess) {
  ApiServer s;
  const unsigned loops = std::max(2u, std::thread::hardware_concurrency());
  const std::string all = cpu_list_of("/proc/self/status");
  ASSERT_FALSE(all.empty());
  std::map<int, std::string> expected;
  for (unsigned i = 0; i < loops; ++i) expected[static_cast<int>(i)] = all;
  // The threads appear and take their names in their own time, so the map is read again until it
  // matches. Comparing whole maps also catches a missing loop or one too many, not just a narrowed
  // CPU list.
  EXPECT_EQ(wait_for_value(loop_cpu_lists, [&](const auto& seen) { return seen == expected; }),
            expected);
}

// The inodes of this process's TCP sockets whose local port is `port`: the server's listening
// socket and the connections it accepted.
std::set<std::string> sockets_on_local_port(std::uint16_t port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  // The first row holds the column titles.
  std::getline(table, line);
  char local_port[8];
  // The table writes ports as four upper-case hex digits after the address, so port 9315 is looked
  // for as ":2463".
  std::snprintf(local_port, sizeof local_port, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // Only the local column is compared. The client's end of the connection, which belongs to this
    // same process, has the port in its remote column and is left out.
    if (local.ends_with(local_port) && inode != "0") inodes.insert(inode);  // 0: TIME_WAIT
  }
  return inodes;
}

// A child the desktop window starts (its web view's processes) must not hold the port after
// the server let it go: the listening socket and each accepted one are close-on-exec.
TEST(ApiServerLayers, ItsSocketsAreCloseOnExec) {
  ApiServer s;
  int client = connect_loopback(s.port());
  ASSERT_GE(client, 0);
  const std::string ask = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(client, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  char buf[512];
  // The request has no token, but any reply will do: it proves that the connection was accepted,
  // so its socket is in the table when that is read next.
  ASSERT_GT(::recv(client, buf, sizeof buf, 0), 0);  // accepted and answered
  const std::set<std::string> server_side = sockets_on_local_port(s.port());
  ASSERT_EQ(server_side.size(), 2u) << "the listening socket and the accepted connection";
  std::map<std::string, bool> close_on_exec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (ec || !target.starts_with("socket:[")) continue;
    // The link reads "socket:[12345]": eight characters before the number and one after it, hence
    // the start at 8 and a length of size minus 9.
    const std::string inode = target.substr(8, target.size() - 9);
    if (!server_side.contains(inode)) continue;
    // A descriptor whose flags cannot be read counts as lacking the flag, so an error here fails
    // the test.
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    close_on_exec[inode] = flags >= 0 && (flags & FD_CLOEXEC) != 0;
  }
  ::close(client);
  // Without this count the loop below could pass over an empty map and prove nothing.
  ASSERT_EQ(close_on_exec.size(), 2u);
  for (const auto& [inode, flag] : close_on_exec) EXPECT_TRUE(flag) << "socket " << inode;
}

TEST(ApiServerLayers, OnlyTheLoopbackAddressIsBound) {
  SORVEL_REQUIRE_PEER(curl_and_jq_present(), "curl or jq");
  ApiServer s;
  std::string refused =
      stdout_of("curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.2:" +
                std::to_string(s.port()) + "/api/status");
  EXPECT_EQ(refused, "000");
}

}  // namespace
}  // namespace sorvel::testing
