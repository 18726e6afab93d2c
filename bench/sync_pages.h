#pragma once
// The pages of the sync benchmarks' 10,000-page vault: 100 folders, about 500 bytes each.

#include <string>

namespace sorvel::bench {

inline constexpr int kSyncPages = 10'000;

inline std::string sync_page_text(int i, int version) {
  return "---\nid: page-" + std::to_string(i) + "\ntitle: Page " + std::to_string(i) +
         "\ncreated_at: 2025-01-01T00:00:00Z\nupdated_at: 2025-01-01T00:00:00Z\n---\n" +
         std::string(400, 'a' + static_cast<char>(i % 26)) + "\nversion " + std::to_string(version) + "\n";
}

inline std::string sync_page_path(int i) {
  return "folder" + std::to_string(i % 100) + "/page" + std::to_string(i) + ".md";
}

}  // namespace sorvel::bench
