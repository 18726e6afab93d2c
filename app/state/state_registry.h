#pragma once
// The registry of managed states: one instance per type for the life of the process, handed to
// commands, the setup step and the services of the local API. Registration order is kept
// because later subsystems rely on the order in which the desktop start-up creates them.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace sorvel {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers `state` under its type and `full_name`; false (and nothing changes) when that
  // type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> state, std::string_view full_name) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) names_.emplace_back(full_name);
    return inserted;
  }

  // The registered state of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Full type names in registration order.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> names_;
};

}  // namespace sorvel
