#pragma once
// The updater's network side: asks the update endpoint whether a newer version exists and
// downloads it. A download is handed back only after its minisign signature verified against
// the updater's key, so nothing unverified ever reaches the installer.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/updater.h"

namespace sorvel::shell {

// What the endpoint answers when an update exists (a JSON object; 204 means none).
struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // where the update file is
  std::string signature;  // minisign signature of the file (text or its Base64)
};

struct UpdateFetchOptions {
  // Plain HTTP is refused except to a loopback host, and only when this is set (tests).
  bool allow_loopback_http = false;
  long timeout_seconds = 60;
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t{512} << 20;
};

// The processor architecture and operating-system target of this build, as the endpoint names them.
std::string_view build_target();
std::string_view build_arch();

// True when `candidate` is a higher dotted version than `current` ("4.10.0" > "4.9.1";
// a pre-release suffix ranks below the same release). Unreadable versions are never newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

// Asks the endpoint. Gives no manifest when the server has nothing newer than `current_version`.
std::expected<std::optional<UpdateManifest>, std::string> check_for_update(const UpdaterSettings& s,
                                                                           std::string_view current_version,
                                                                           const UpdateFetchOptions& opts = {});

// Called with the bytes received so far and the announced length (0 when unknown).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Downloads the manifest's file and verifies its signature; gives the bytes only when it verifies.
std::expected<std::vector<std::uint8_t>, std::string> download_update(const UpdaterSettings& s,
                                                                      const UpdateManifest& m,
                                                                      const DownloadProgress& progress,
                                                                      const UpdateFetchOptions& opts = {});

}  // namespace sorvel::shell
