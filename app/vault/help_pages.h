#pragma once
// The built-in help pages: fifteen ordinary pages in the vault's folder "help", written with a
// new vault and refreshed once per program version (recorded in `help_pages_version`). The
// program recognises its own pages by title; pages with other titles are never touched.

#include <filesystem>
#include <span>
#include <string_view>

namespace sorvel {

inline constexpr std::string_view kHelpPagesVersion = "4.2.1";
inline constexpr std::string_view kHelpLogTarget = "sorvel_lib::vault::init";

struct HelpPage {
  std::string_view title;
  std::string_view body;
};

// The 15 pages in their order.
std::span<const HelpPage> builtin_help_pages();
// The 23 titles earlier versions gave their help pages, in order.
std::span<const std::string_view> superseded_help_titles();

// New vaults: creates every page in "help" and records the version. Failures are logged or
// ignored.
void write_initial_help_pages(const std::filesystem::path& vault_root);

// Existing vaults: unless the recorded version is current, trashes superseded pages, restores
// the built-in body of current ones (unless encrypted), creates missing ones and records the
// version. Failures are logged.
void install_help_pages(const std::filesystem::path& vault_root);

}  // namespace sorvel
