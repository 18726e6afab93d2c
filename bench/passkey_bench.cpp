// Passkeys: ES256 signatures per second of our signer (the RFC 6979 nonce by HMAC-SHA-256, r
// and s with BN) beside `openssl speed -seconds 3 ecdsap256` in the same run; and sign-ins
// through the authenticate route of the loopback API, 500 sequential requests of the paired
// extension under a secret-read limit of 600 a minute, in vaults of 1,000 and 10,000 pages
// (latency percentiles of the whole HTTP exchange, a fresh connection per request).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/local_api/clients.h"
#include "app/local_api/server.h"
#include "app/local_api/test_services.h"
#include "app/net/http_client.h"
#include "app/pages/passkeys/authenticator.h"
#include "app/pages/passkeys/webauthn.h"
#include "bench/generated_pages.h"
#include "core/util/random.h"
#include "core/vault/settings_file.h"

namespace {

using namespace sorvel;
namespace fs = std::filesystem;

constexpr int kRequests = 500;

const std::vector<std::uint8_t>& key() {
  static const std::vector<std::uint8_t> k(32, 11);
  return k;
}

passkeys::SigningKey random_key() {
  std::vector<std::uint8_t> d(32);
  do {
    if (!core::fill_random(d)) std::abort();
  } while (!passkeys::valid_p256_scalar(d));
  return passkeys::signing_key_from_scalar(d);
}

// What a sign-in signs: the 37 bytes of authenticator data and a client data text.
void BM_SignEs256(benchmark::State& state) {
  const passkeys::SigningKey k = random_key();
  const passkeys::Bytes auth = passkeys::build_authenticator_data("example.com", 0x05, std::nullopt);
  std::string client = passkeys::build_client_data_json("webauthn.get", "Y2hhbGxlbmdl",
                                                        "https://example.com", false);
  std::uint64_t n = 0;
  for (auto _ : state) {
    client[client.size() - 3] = static_cast<char>('a' + n++ % 26);  // a new message each time
    auto sig = passkeys::sign_es256(
        k, auth, passkeys::ByteView(reinterpret_cast<const std::uint8_t*>(client.data()), client.size()));
    benchmark::DoNotOptimize(sig);
  }
  state.counters["signs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignEs256)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

// One run of OpenSSL's own measurement, its sign/s reported as the counter.
void BM_OpensslSpeedEcdsaP256(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen("openssl speed -seconds 3 ecdsap256 2>/dev/null", "r"), ::pclose);
    std::string out;
    char buf[4096];
    std::size_t got;
    while (pipe && (got = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, got);
    std::smatch m;
    static const std::regex kLine(R"(\(nistp256\)\s+([0-9.]+)s\s+([0-9.]+)s\s+([0-9.]+)\s+([0-9.]+))");
    if (!std::regex_search(out, m, kLine)) {
      state.SkipWithError("openssl speed gave no nistp256 line");
      return;
    }
    state.counters["signs_per_s"] = std::stod(m[3].str());
    state.counters["verifies_per_s"] = std::stod(m[4].str());
  }
}
BENCHMARK(BM_OpensslSpeedEcdsaP256)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A vault of `pages` pages (the generated ones, and one passkey page holding one passkey), the
// API server over it, and the extension's token.
class PasskeyServer {
 public:
  explicit PasskeyServer(int pages) {
    char tmpl[] = "/tmp/sorvel-passkey-bench-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    bench::write_generated_pages(root_, pages - 1, key());
    fs::create_directories(root_ / ".zuzovidodod");
    core::VaultConfig config = core::VaultConfig::default_config();
    config.secret_read_rate_limit_per_minute = 600;
    (void)core::write_config(root_, config);
    passkeys::RegisterRequest r;
    r.origin = "https://example.com";
    r.rp = {"example.com", "Example"};
    r.user = {"dXNlcjE", "alice", "Alice"};
    r.challenge = "c1";
    if (!passkeys::register_passkey(root_, key(), r)) std::abort();
    auto client = register_client(root_, "Browser", ClientScope::Secrets, {}, std::string("extension"));
    if (!client) std::abort();
    token_ = std::string(client->token.view());
    services_ = std::make_shared<testing::TestServices>(&runtime_);
    (void)services_->vault->set_root(root_);
    (void)services_->vault->store_master_key(core::SecretBytes(key()));
    auto services = services_;
    if (!start_server(
            state_,
            ServerHost{&runtime_.context(), [services] { return services; }, ServerLimits{}}, 0,
            nullptr))
      std::abort();
    url_ = fmt::format("http://127.0.0.1:{}/api/passkeys/example.com/authenticate", state_->current_port());
  }
  ~PasskeyServer() {
    stop_server(*state_);
    while (state_->is_running()) ::usleep(10'000);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // One sign-in; its status.
  int sign_in(int i) {
    const std::string body = fmt::format(
        R"({{"rp_id":"example.com","challenge":"Y2hhbGxlbmdl{}","origin":"https://example.com"}})", i);
    net::HttpRequest req{"POST", url_, {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, body};
    net::HttpOptions o;
    o.allowed = net::AllowedAddresses::LoopbackOnly;
    o.total_timeout = std::chrono::milliseconds(30'000);
    auto answer = net::http_request(req, o);
    return answer ? answer->status : 0;
  }

 private:
  AsyncRuntime runtime_;  // the desktop's own size
  fs::path root_;
  std::string token_, url_;
  std::shared_ptr<testing::TestServices> services_;
  std::shared_ptr<LocalApiState> state_ = std::make_shared<LocalApiState>();
};

void BM_PasskeySignInRoute(benchmark::State& state) {
  PasskeyServer server(static_cast<int>(state.range(0)));
  if (server.sign_in(-1) != 200) {  // the first walk warms the page cache
    state.SkipWithError("the warm-up sign-in failed");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kRequests - 1; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const int status = server.sign_in(i);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (status != 200) {
        state.SkipWithError(fmt::format("sign-in {} answered {}", i, status).c_str());
        return;
      }
    }
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
  state.counters["requests"] = static_cast<double>(ms.size() + 1);
}
BENCHMARK(BM_PasskeySignInRoute)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
