#pragma once
// A local stand-in of the Pwned Passwords range API for the breach-check tests, on 127.0.0.1
// with a port of the system's choosing. GET /range/{5 hex digits} answers the "SUFFIX:COUNT"
// lines of the known passwords under that prefix, upper-case and CRLF as the service sends
// them, after a few lines of other suffixes. Knobs make it answer in lower case, with a count
// text of the test's choosing, with an error status, stalled or cut.

#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/test_http_server.h"

namespace sorvel::testing {

class RangeApiFake {
 public:
  RangeApiFake() : server_([this](const ScriptedRequest& r) { return reply(r); }) {}

  // The count text the service gives for a password ("" and "abc" are allowed on purpose).
  void breached(std::string_view password, std::string count) {
    std::lock_guard l(mu_);
    counts_[sha1(password)] = std::move(count);
  }
  // Applied to every later answer.
  void set_reply(ScriptedReply r) {
    std::lock_guard l(mu_);
    shape_ = std::move(r);
  }
  void lower_case_suffixes(bool on) {
    std::lock_guard l(mu_);
    lower_ = on;
  }

  std::string base() const { return server_.base(); }
  std::vector<ScriptedRequest> requests() { return server_.requests(); }

  static std::string sha1(std::string_view s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out += kHex[d[i] >> 4];
      out += kHex[d[i] & 0xF];
    }
    return out;
  }

 private:
  ScriptedReply reply(const ScriptedRequest& r) {
    std::lock_guard l(mu_);
    ScriptedReply out = shape_;
    if (!out.body.empty() || out.status != 200) return out;
    const std::string prefix = r.target.size() > 7 ? r.target.substr(7) : "";
    out.body = "0000000000000000000000000000000000A:3\r\nFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:0\r\n";
    for (const auto& [digest, count] : counts_) {
      if (digest.compare(0, 5, prefix) != 0) continue;
      std::string suffix = digest.substr(5);
      if (lower_)
        for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.body += suffix + ":" + count + "\r\n";
    }
    return out;
  }

  std::mutex mu_;
  std::map<std::string, std::string> counts_;
  ScriptedReply shape_;
  bool lower_ = false;
  ScriptedHttpServer server_;  // last: it stops before the tables it reads go
};

}  // namespace sorvel::testing
