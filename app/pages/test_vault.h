#pragma once
// A temporary vault directory for the page tests, removed with everything in it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/pages/page_write.h"
#include "core/util/clock.h"

namespace sorvel::testing {

class TempVault {
 public:
  TempVault() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvel-pages-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~TempVault() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempVault(const TempVault&) = delete;
  TempVault& operator=(const TempVault&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes a file below the root, creating its folders.
  void write(std::string_view rel, std::string_view text) const {
    auto p = root_ / std::string(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(std::string_view rel) const {
    std::ifstream in(root_ / std::string(rel), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(std::string_view rel) const {
    return std::filesystem::exists(root_ / std::string(rel));
  }

 private:
  std::filesystem::path root_;
};

// A new page through the one page write: with a key its body is sealed as the program seals
// it; without one it is stored as given.
inline PageWriteResult<PageWritten> write_new_page(const std::filesystem::path& root,
                                                   std::string_view title, std::string_view folder,
                                                   std::string_view body,
                                                   std::span<const std::uint8_t> key = {}) {
  PageWriteContext ctx;
  ctx.root = root;
  ctx.key = key;
  return write_page(ctx, NewPage{std::string(title), std::string(folder)}, {},
                    [&](PageDraft& draft) {
                      if (key.empty()) {
                        draft.set_stored_body(std::string(body));
                      } else {
                        draft.set_plain_body(std::string(body));
                      }
                      return true;
                    });
}

// A change of an existing page through the one page write, without the key.
inline PageWriteResult<PageWritten> edit_page(const std::filesystem::path& root,
                                              std::string_view path,
                                              const std::function<void(PageDraft&)>& change) {
  PageWriteContext ctx;
  ctx.root = root;
  return write_page(ctx, ExistingPage{std::string(path)}, {}, [&](PageDraft& draft) {
    change(draft);
    return true;
  });
}

// A minimal valid page.
inline std::string page_text(std::string_view id, std::string_view title, std::string_view body,
                             std::string_view extra = "",
                             std::string_view updated = "2024-01-01T00:00:00Z") {
  return "---\nid: " + std::string(id) + "\ntitle: " + std::string(title) +
         "\ncreated_at: 2024-01-01T00:00:00Z\nupdated_at: " + std::string(updated) + "\n" +
         std::string(extra) + "---\n" + std::string(body);
}

// A clock standing at `at` that requests `stop` when it is first read: the vault's background
// tasks read the time as their work begins, so the stop reaches them while they run.
class StopOnReadClock final : public core::Clock {
 public:
  StopOnReadClock(core::UtcTime at, std::stop_source stop) : at_(at), stop_(std::move(stop)) {}
  core::UtcTime now() const override {
    stop_.request_stop();
    return at_;
  }
  std::chrono::steady_clock::time_point steady() const override { return {}; }

 private:
  core::UtcTime at_;
  mutable std::stop_source stop_;
};

}  // namespace sorvel::testing
