#pragma once

// How many indexing workers a writer starts and how much memory each may use.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quernix {

// The only budget the program uses, shared by all workers of a writer.
inline constexpr std::size_t kWriterMemoryBudget = 50'000'000;
inline constexpr std::size_t kMaxIndexingWorkers = 3;

// The processors this process may use: its affinity mask, lowered by the CPU quota of its
// control group; at least 1.
std::size_t available_parallelism();
// The processor count that a cgroup "cpu.max" text ("max 100000" or "<quota> <period>")
// allows, rounded up; none without a limit or for a text that does not parse.
std::optional<std::size_t> cpu_quota_limit(std::string_view cpu_max_text);

// min(available, 3), at least 1.
std::size_t default_num_workers(std::size_t available);

}  // namespace quernix
