#pragma once
// The queue of browser-login jobs between the API clients that ask for a login and the paired
// browser extension that performs it. A job is queued with its credential, taken by one long
// poll of the extension (the credential goes with it and is held nowhere else), and done with
// the extension's report or, untaken, 60 s after it was queued; a done job is forgotten 600 s
// later. Expiry happens only when a request sweeps. In memory only, for the life of the process.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/clock.h"

namespace sorvel {

class AsyncNotify;

struct BrowserCredential {
  std::string page_path;
  std::string page_title;
  std::string label;
  std::vector<std::pair<std::string, std::string>> fields;  // by name, in byte order; values opened
  std::optional<std::string> url;                           // the block's own site address

  BrowserCredential() = default;
  BrowserCredential(BrowserCredential&&) = default;
  BrowserCredential& operator=(BrowserCredential&&) = default;
  ~BrowserCredential();  // the values are zeroed
};

struct BrowserJobPayload {
  std::string id;
  std::optional<std::string> url;
  bool submit = true;
  std::string requested_by;
  BrowserCredential credential;

  // {id, url?, submit, requestedBy, credential: {pagePath, pageTitle, label, fields, url?}}.
  std::string to_json_text() const;
};

enum class BrowserJobState { Queued, Taken, Done };
std::string_view browser_job_state_name(BrowserJobState s);  // "queued", "taken", "done"

struct BrowserJob {
  std::string id;
  BrowserJobState state = BrowserJobState::Queued;
  std::optional<bool> ok;
  std::optional<std::string> message;
  std::optional<BrowserJobPayload> payload;
  std::chrono::steady_clock::time_point changed_at;
};

struct BrowserJobs {
  explicit BrowserJobs(std::shared_ptr<const core::Clock> clock = nullptr);

  static constexpr std::chrono::seconds kUntakenExpiry{60};
  static constexpr std::chrono::seconds kDoneKept{600};
  static constexpr const char* kExpiredMessage = "no browser extension picked the job up in time";

  // Writes a new id into the payload, queues it (sweeping first) and wakes one long poll.
  std::string enqueue(BrowserJobPayload payload);
  // With `mutex` held.
  void sweep(std::chrono::steady_clock::time_point now);

  std::mutex mutex;
  std::vector<BrowserJob> jobs;                                    // guarded by mutex
  std::optional<std::chrono::steady_clock::time_point> last_poll;  // guarded by mutex

  AsyncNotify& notify() { return *notify_; }
  const core::Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<const core::Clock> clock_;
  std::shared_ptr<AsyncNotify> notify_;
};

}  // namespace sorvel
