/*
 * Keeps a JSON list of digests that is read anew for each call, with nothing cached in between.
 * The functions that change it load the list, edit it and write it back whole under one mutex, and
 * skip the write when nothing changed.
 */
#include "app/inbox/imported_sources.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/util/encoding.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kImportedSourcesLog = "sorvel_lib::inbox";

// One lock for all roots. read_record and write_record rely on the caller holding it, and it is
// not recursive, so the public functions must not call one another.
std::mutex& record_mutex() {
  static std::mutex m;
  return m;
}

fs::path record_path(const fs::path& root) { return root / ".zuzovidodod" / "inbox-imported.json"; }

// Any unexpected shape gives an empty list and items that are not strings are dropped, so the next
// write replaces a damaged record.
std::vector<std::string> read_record(const fs::path& root) {
  std::vector<std::string> out;
  auto text = core::read_whole_file(record_path(root));
  if (!text) return out;
  auto doc = core::parse_json(*text);
  if (!doc || !doc->is_object()) return out;
  auto it = doc->find("digests");
  if (it == doc->end() || !it->is_array()) return out;
  for (const auto& d : *it)
    if (d.is_string()) out.push_back(d.get<std::string>());
  return out;
}

void write_record(const fs::path& root, const std::vector<std::string>& digests) {
  std::error_code ec;
  fs::create_directories(root / ".zuzovidodod", ec);
  nlohmann::json doc = {{"digests", digests}};
  if (auto r = core::atomic_write(record_path(root), core::dump_compact(doc)); !r)
    log::warn(kImportedSourcesLog, "[inbox] Could not update {}: {}", record_path(root).string(),
              r.error().message);
}

}  // namespace

std::string imported_source_digest(std::string_view name, std::string_view bytes,
                                   std::span<const std::uint8_t> key) {
  std::string input(name);
  // The zero byte, which no file name can contain, keeps "a" with "bc" apart from "ab" with "c".
  input.push_back('\0');
  input.append(bytes);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len) == nullptr)
    len = 0;
  // If the HMAC fails, the length is 0 and the digest an empty string, which was_imported never
  // matches.
  return core::hex_encode(std::span<const std::uint8_t>(mac, len));
}

bool was_imported(const fs::path& root, std::string_view digest) {
  if (digest.empty()) return false;
  std::lock_guard lock(record_mutex());
  auto all = read_record(root);
  return std::find(all.begin(), all.end(), digest) != all.end();
}

void remember_imported(const fs::path& root, std::string_view digest) {
  std::lock_guard lock(record_mutex());
  auto all = read_record(root);
  if (std::find(all.begin(), all.end(), digest) != all.end()) return;
  all.emplace_back(digest);
  write_record(root, all);
}

void forget_imported(const fs::path& root, std::string_view digest) {
  std::lock_guard lock(record_mutex());
  auto all = read_record(root);
  // remove moves the kept digests to the front; an unchanged end means there was no match.
  auto end = std::remove(all.begin(), all.end(), digest);
  if (end == all.end()) return;
  all.erase(end, all.end());
  write_record(root, all);
}

// An empty `present` clears the record.
void keep_only_imported(const fs::path& root, const std::vector<std::string>& present) {
  std::lock_guard lock(record_mutex());
  auto all = read_record(root);
  auto end = std::remove_if(all.begin(), all.end(), [&](const std::string& d) {
    return std::find(present.begin(), present.end(), d) == present.end();
  });
  if (end == all.end()) return;
  all.erase(end, all.end());
  write_record(root, all);
}

}  // namespace sorvel
