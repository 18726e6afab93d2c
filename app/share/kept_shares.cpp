/*
 * Looks a share up among the kept packages, then among the fetches under way, and only then calls
 * `fetch_share` itself, with the mutex released for that call alone.
 */
#include "app/share/kept_shares.h"

#include <algorithm>

namespace sorvel {

core::ShareResult<core::SharePackage> KeptShares::package(const ShareServiceOptions& service,
                                                          std::string_view share_id) {
  Key key{service.base_url, std::string(share_id)};
  std::unique_lock lock(mutex_);
  auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == key; });
  if (kept != kept_.end()) return kept->second;
  // Copies the shared_ptr, since the fetching thread erases the map entry before it sets the
  // answer. A waiter gets that fetch's error as well, and a failed fetch is not kept.
  if (auto under_way = fetching_.find(key); under_way != fetching_.end()) {
    std::shared_ptr<Fetch> fetch = under_way->second;
    fetched_.wait(lock, [&] { return fetch->answer.has_value(); });
    return *fetch->answer;
  }
  auto fetch = std::make_shared<Fetch>();
  fetching_.emplace(key, fetch);
  lock.unlock();
  core::ShareResult<core::SharePackage> fetched = fetch_share(service, share_id);
  lock.lock();
  fetching_.erase(key);
  if (!fetched) {
    // After five different shares the first is in `dropped_`, so a 410 for it reads as opened
    // already.
    if (fetched.error().kind == core::ShareError::Kind::Expired && dropped_.contains(key))
      fetched = std::unexpected(core::ShareError::opened_already());
  } else {
    dropped_.erase(key);
    if (kept_.size() == kCapacity) {
      dropped_.insert(std::move(kept_.front().first));
      kept_.pop_front();
    }
    kept_.emplace_back(std::move(key), *fetched);
  }
  fetch->answer = fetched;
  fetched_.notify_all();
  return fetched;
}

KeptShares& kept_shares() {
  static KeptShares shares;
  return shares;
}

}  // namespace sorvel
