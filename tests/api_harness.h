#pragma once
// The local API over real HTTP for the route tests: a server of this process on 127.0.0.1 and
// a port of the kernel's choice, over a temporary vault with its settings and a master key, and
// `curl` as the client. `ApiRow` is one line of the route × credential tables: the request,
// who sends it, the state of the vault, and what must come back, including the access-log
// line (read with `jq`).
//
// A route family adds its rows in a file of its own:
//
//   const ApiRow kPageRows[] = {
//       {.name = "notes_reads_redacted", .method = "GET", .target = "/api/pages/a.md",
//        .as = Caller::Notes, .setup = write_page("a.md", ...),
//        .status = 200, .body_contains = "[REDACTED]", .log = LogLine::Client},
//   };
//   SORVEL_API_ROWS(Pages, kPageRows);
//
// The credential matrix every bearer route gets without a row (no token, a bad token, a wrong
// Host or Origin, no vault open, 405, HEAD) is generated from the route table itself
// (api_matrix_test.cpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/local_api/server.h"
#include "app/local_api/test_services.h"
#include "app/token/token.h"

// The rows name only the members they set (designated initializers); g++ 12 would warn of the
// others, whose defaults are the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace sorvel::testing {

struct CurlReply {
  int status = 0;  // 0 when curl could not talk to the server
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string header(std::string_view name) const;           // "" when absent
};

struct CurlCall {
  std::string method = "GET";
  std::string target;                         // the path and query, sent as they are
  std::vector<std::string> headers;           // "Name: value"; "Host:" alone drops curl's own Host
  std::optional<std::string> body;            // sent with --data-binary
  std::optional<std::string> request_target;  // an absolute-form target, for instance
  bool head = false;                          // HEAD (curl --head)
  // Sent as written over a socket of the test's own instead: curl trims header values.
  bool raw = false;
};

// Who sends a row's request.
enum class Caller {
  None,       // no authorization header
  Raw,        // `raw_authorization` as the header's value
  Notes,      // a registered Notes client
  Secrets,    // a registered Secrets client
  Extension,  // a paired browser extension (Secrets, kind "extension")
  ExtensionNotes,
  Revoked,      // a Secrets client that was revoked
  DoubleBlank,  // "Bearer", two blanks, a Secrets client's token
  Trailing,     // a Secrets client's token with a blank after it (sent over a raw socket)
  Unknown,      // a well-formed token no client has
};

enum class VaultMode { Open, Closed, KeyLocked };

// What the access log must hold after the request.
enum class LogLine { Unchecked, None, Unauthenticated, Client };

class ApiServer {
 public:
  // The clock is the vault's (its timers and the routes that read the time through it).
  explicit ApiServer(std::shared_ptr<const core::Clock> clock = nullptr, ServerLimits limits = {});
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::uint16_t port() const { return port_; }
  TestServices& services() { return *services_; }
  AsyncRuntime& runtime() { return runtime_; }

  // Registers a client and answers its token.
  std::string add_client(std::string name, ClientScope scope,
                         std::vector<std::string> namespaces = {},
                         std::optional<std::string> kind = std::nullopt);
  std::string client_id_of(const std::string& token) const;
  void set_vault(VaultMode mode);
  void write(const std::string& rel, const std::string& text) const;
  // Changes the vault settings file (a key and its JSON value).
  void set_setting(const std::string& key, const std::string& json_value) const;

  CurlReply curl(const CurlCall& call) const;
  // The authorization header of the row's caller, for the further requests of a check.
  std::string caller_authorization;
  // The access log's lines as jq prints `filter` for each, newest last; [] without a log.
  std::vector<std::string> log_lines(const std::string& jq_filter = ".") const;

 private:
  AsyncRuntime runtime_{2};
  std::filesystem::path root_;
  std::shared_ptr<TestServices> services_;
  std::shared_ptr<LocalApiState> state_ = std::make_shared<LocalApiState>();
  std::uint16_t port_ = 0;
};

struct ApiRow;
void PrintTo(const ApiRow& row, std::ostream* os);

struct ApiRow {
  std::string name;
  std::string method = "GET";
  std::string target;
  Caller as = Caller::Secrets;
  std::string raw_authorization;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  VaultMode vault = VaultMode::Open;
  std::function<void(ApiServer&)> setup;  // before the request

  int status = 200;
  std::optional<std::string> body_is;  // the whole body
  std::optional<std::string> body_contains;
  std::optional<std::string> content_type;                  // "" for none
  std::function<void(ApiServer&, const CurlReply&)> check;  // anything more
  LogLine log = LogLine::Unchecked;
  std::string log_action;  // with LogLine::Client or Unauthenticated; "" leaves it unchecked
};

// A row with what `f` sets beyond the fields a shorter maker filled.
inline ApiRow with(ApiRow r, const std::function<void(ApiRow&)>& f) {
  f(r);
  return r;
}

// Runs one row against a fresh server and checks everything it names.
void run_api_row(const ApiRow& row);

bool curl_and_jq_present();

}  // namespace sorvel::testing

// One parameterised test per row of `table`, named by the rows' names.
#define SORVEL_API_ROWS(Family, table)                                                   \
  class Family##ApiRows : public ::testing::TestWithParam<::sorvel::testing::ApiRow> {}; \
  TEST_P(Family##ApiRows, Row) {                                                         \
    SORVEL_REQUIRE_PEER(::sorvel::testing::curl_and_jq_present(), "curl or jq");         \
    ::sorvel::testing::run_api_row(GetParam());                                          \
  }                                                                                      \
  INSTANTIATE_TEST_SUITE_P(                                                              \
      Routes, Family##ApiRows, ::testing::ValuesIn(table),                               \
      [](const ::testing::TestParamInfo<::sorvel::testing::ApiRow>& i) { return i.param.name; })
