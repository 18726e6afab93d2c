/*
 * Each page becomes one Markdown file: the body is built in memory, sealed where the index calls
 * for it, then written after its front matter. Folder, name, dates and flags follow from the index
 * alone, so equal counts give the same layout.
 */
#pragma once
// The generated pages of the vault benchmarks: `count` pages in 20 folders, every third with a
// secret block sealed under `key`, every fiftieth pinned.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/pages/secret.h"

namespace sorvel::bench {

inline void write_generated_pages(const std::filesystem::path& root, int count,
                                  const std::vector<std::uint8_t>& key) {
  for (int i = 0; i < count; ++i) {
    // Page 150 goes to folder10, is sealed and pinned, and is dated 2024-01-11 (1 + 150 % 28).
    std::filesystem::path dir = root / fmt::format("folder{}", i % 20);
    std::filesystem::create_directories(dir);
    std::string body = fmt::format("# Page {}\n\nSome notes about item {} with a few words.\n", i, i);
    for (int k = 0; k < 20; ++k) body += "A line of ordinary text that makes the page longer.\n";
    if (i % 3 == 0)
      body = *seal_secret_blocks(body + ":::secret[Login]\nuser: u\npassword: p\n:::\n", key);
    // The stream is a temporary, so the file is closed before the next page starts.
    std::ofstream(dir / fmt::format("page-{}.md", i))
        << fmt::format("---\nid: {:08x}-0000-4000-8000-000000000000\ntitle: Page {}\n"
                       "created_at: 2024-01-01T00:00:00Z\nupdated_at: 2024-01-{:02}T00:00:00Z\n"
                       "pinned: {}\narchived: false\ntags:\n- a\n- b\nfolder: folder{}\n"
                       "encrypted: false\n---\n{}",
                       i, i, 1 + i % 28, i % 50 == 0 ? "true" : "false", i % 20, body);
  }
}

}  // namespace sorvel::bench
