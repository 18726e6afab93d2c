/*
 * Works out how many indexing workers this process can use. available_parallelism starts from the
 * scheduler's affinity mask and lowers that count by each cpu.max quota between the cgroup root
 * and the process's own group. default_num_workers then caps whatever count its caller passes in.
 * No result is kept, so each call of available_parallelism reads the files again.
 */
#include "quernix/indexer/index_writer_config.h"

#include <sched.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quernix {

namespace {

std::optional<std::size_t> parse_size(std::string_view text) {
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first non-digit, so the end check is what refuses text such as "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A file that cannot be opened gives an empty string, which cpu_quota_limit takes as no limit.
std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cgroup v2 path of this process, from the "0::<path>" line of /proc/self/cgroup.
std::optional<std::filesystem::path> own_cgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("0::")) return std::filesystem::path(line.substr(3));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> cpu_quota_limit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view quota_text = text.substr(0, space);
  if (quota_text == "max") return std::nullopt;
  auto quota = parse_size(quota_text);
  auto period = parse_size(text.substr(space + 1));
  if (!quota || !period || *period == 0 || *quota == 0) return std::nullopt;
  // 150000 over 100000 gives 249999 / 100000 = 2; a non-zero quota below one period still gives 1.
  return (*quota + *period - 1) / *period;
}

std::size_t available_parallelism() {
  std::size_t count = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) count = static_cast<std::size_t>(n);
  }
  if (auto group = own_cgroup()) {
    // The tightest quota on the way from this process's group up to the root applies.
    const std::filesystem::path root = "/sys/fs/cgroup";
    std::filesystem::path dir = root;
    std::vector<std::filesystem::path> chain{root};
    // relative_path drops the leading slash, which would otherwise replace dir instead of
    // extending it. "/a/b" yields the root, root/a and root/a/b.
    for (const auto& part : group->relative_path()) {
      if (part.empty() || part == "." || part == "..") continue;
      dir /= part;
      chain.push_back(dir);
    }
    for (const auto& d : chain) {
      if (auto limit = cpu_quota_limit(read_small_file(d / "cpu.max")); limit && *limit < count)
        count = *limit;
    }
  }
  return count == 0 ? 1 : count;
}

std::size_t default_num_workers(std::size_t available) {
  if (available == 0) return 1;
  return available < kMaxIndexingWorkers ? available : kMaxIndexingWorkers;
}

}  // namespace quernix
