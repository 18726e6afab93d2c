#include "app/share/kept_shares.h"

#include <algorithm>

namespace sorvel {

core::ShareResult<core::SharePackage> KeptShares::package(const ShareServiceOptions& service,
                                                          std::string_view share_id) {
  Key key{service.base_url, std::string(share_id)};
  std::lock_guard lock(mutex_);
  auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == key; });
  if (kept != kept_.end()) return kept->second;
  auto fetched = fetch_share(service, share_id);
  if (!fetched) {
    if (fetched.error().kind == core::ShareError::Kind::Expired && dropped_.contains(key))
      return std::unexpected(core::ShareError::opened_already());
    return fetched;
  }
  dropped_.erase(key);
  if (kept_.size() == kCapacity) {
    dropped_.insert(std::move(kept_.front().first));
    kept_.pop_front();
  }
  kept_.emplace_back(std::move(key), *fetched);
  return fetched;
}

KeptShares& kept_shares() {
  static KeptShares shares;
  return shares;
}

}  // namespace sorvel
