#pragma once
// The share packages this process fetched, kept in memory so that a share is fetched once: the
// service serves a burn-after-reading share a single time, and a mistyped access code, a
// preview before the open, or an import tried again must not need a second fetch. At most
// `kCapacity` are kept, the oldest fetched going first; only sealed packages are kept, never a
// code or what one opened.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/share/share_client.h"

namespace sorvel {

class KeptShares {
 public:
  static constexpr std::size_t kCapacity = 4;

  // The kept package of `share_id` at `service`'s address, else the fetched one, which is then
  // kept. The lock covers the look-up and the keeping, never the network: an open of one share
  // does not wait for a slow fetch of another, while a second open of a share being fetched
  // waits for that fetch, so two opens of one share at once make one request. A share this process fetched and no longer keeps, which the service now answers
  // Expired for, is OpenedAlready: the service's gone share does not say it expired.
  core::ShareResult<core::SharePackage> package(const ShareServiceOptions& service, std::string_view share_id);

 private:
  using Key = std::pair<std::string, std::string>;  // the service's base address, the share id

  // One fetch under way, and its answer once it came.
  struct Fetch {
    std::optional<core::ShareResult<core::SharePackage>> answer;
  };

  std::mutex mutex_;
  std::condition_variable fetched_;  // a fetch of `fetching_` answered
  std::deque<std::pair<Key, core::SharePackage>> kept_;  // oldest first
  std::set<Key> dropped_;                                // fetched here, no longer kept
  std::map<Key, std::shared_ptr<Fetch>> fetching_;       // under way, without the lock
};

// The process's own: what the sharing commands open and preview through.
KeptShares& kept_shares();

}  // namespace sorvel
