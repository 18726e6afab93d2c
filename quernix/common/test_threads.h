#pragma once
// For tests: the names of this process's threads as the system shows them (15 bytes at most),
// to see which threads an operation started and left running.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quernix::testing {

inline std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  return names;
}

// How many threads have a name that begins with the prefix.
inline std::size_t count_threads_named(const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& name : process_thread_names()) n += name.starts_with(prefix) ? 1 : 0;
  return n;
}

}  // namespace quernix::testing
