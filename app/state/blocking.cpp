#include "app/state/blocking.h"

#include <algorithm>
#include <thread>

namespace sorvel {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace sorvel
