// The local API's per-request costs that come on top of the route: the approval broker when
// the session approval or a standing grant answers at once, and one `record_read` of the
// secret-read limiter. Each should stay far under 50 µs a request.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/local_api/approval.h"
#include "app/local_api/approval_request.h"
#include "app/local_api/rate_limit.h"
#include "app/local_api/test_services.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

// Runs a coroutine that never waits to its end on this thread.
bool run_here(boost::asio::io_context& io, boost::asio::awaitable<bool> task) {
  bool result = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr, bool r) { result = r; });
  io.restart();
  io.run();
  return result;
}

void BM_ApprovalSessionApproved(benchmark::State& state) {
  testing::TempVault v;
  testing::TestServices services;
  services.approvals->session_approved = true;
  boost::asio::io_context io;
  for (auto _ : state) {
    bool ok =
        run_here(io, request_approval(services, v.root(),
                                      {"client", "Client", "bank.md", "/api/pages/bank.md", 1}));
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ApprovalSessionApproved);

// The grants file is read afresh for every request; with `range(0)` grants in it, the match last.
void BM_ApprovalStandingGrant(benchmark::State& state) {
  testing::TempVault v;
  testing::TestServices services;
  std::vector<Grant> grants;
  for (int i = 0; i < state.range(0); ++i)
    grants.push_back({"client-" + std::to_string(i),
                      "Client",
                      "page-" + std::to_string(i) + ".md",
                      {1'700'000'000, 0}});
  (void)save_grants(v.root(), grants);
  const std::string client = grants.back().client_id, target = grants.back().target;
  boost::asio::io_context io;
  for (auto _ : state) {
    bool ok = run_here(
        io, request_approval(services, v.root(), {client, "Client", target, "/api/pages/x", 1}));
    if (!ok) state.SkipWithError("the grant did not match");
  }
}
BENCHMARK(BM_ApprovalStandingGrant)->Arg(1)->Arg(20)->Arg(200);

// One counted read per call, the window full at the limit of `range(0)`.
void BM_RecordRead(benchmark::State& state) {
  SecretReadLimiter limiter;
  const auto limit = static_cast<std::uint32_t>(state.range(0));
  auto now = std::chrono::steady_clock::time_point();
  const auto step = std::chrono::microseconds(60'000'000 / limit + 1);
  for (auto _ : state) {
    now += step;
    benchmark::DoNotOptimize(limiter.record_read("client", limit, now));
  }
}
BENCHMARK(BM_RecordRead)->Arg(15)->Arg(600);

}  // namespace
}  // namespace sorvel

BENCHMARK_MAIN();
