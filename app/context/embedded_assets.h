#pragma once
// The compiled-in user interface: one brotli stream per file, keyed by request path ("/index.html",
// "/assets/index-1a2b3c4d.js"), plus the script hash sources of the content security policy.
// The bytes live in the executable's read-only data; nothing here copies them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sorvel::context {

struct AssetEntry {
  std::string_view path;
  const std::uint8_t* data;  // brotli stream
  std::size_t size;
};

struct PageHash {
  std::string_view page;  // "/index.html"
  std::string_view hash;  // "'sha256-<Base64>'" of one inline script of that page
};

struct EmbeddedAssets {
  std::span<const AssetEntry> files;
  std::span<const std::string_view> global_script_hashes;  // one per script file
  std::span<const PageHash> page_hashes;
};

// The assets generated from the built interface when the program was built.
const EmbeddedAssets& embedded_assets();

}  // namespace sorvel::context
