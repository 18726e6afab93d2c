#pragma once
// Authorising a Google Drive account for the open vault: an OAuth 2.0 authorisation-code flow
// with PKCE, the consent page opened in the desktop's browser and the answer received by a
// listener on 127.0.0.1, then the code exchanged for tokens. The tokens and the client secret
// are kept sealed under the master key in `sync.json`, whose backend becomes "gdrive"; hosted
// sync stops first (its engine would write its own state back).
//
// Blocks until the browser comes back (or the wait ends): the command runs it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/sync/sync_error.h"

namespace sorvel {

struct SyncV2Managed;
struct VaultState;

struct GdriveOAuthOptions {
  std::string authorize_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token_endpoint = "https://oauth2.googleapis.com/token";
  std::string scope = "https://www.googleapis.com/auth/drive.file";
  // Opens the consent page; none: the desktop's default program.
  std::function<std::expected<void, std::string>(const std::string& url)> open_browser;
  std::chrono::seconds wait_for_browser{300};
  bool allow_loopback_http = false;  // tests: stand-in endpoints on plain http
};

struct GdriveTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
};

// The authorisation itself: tokens for the client, or a SyncError.
core::SyncResult<GdriveTokens> authorize_gdrive(const std::string& client_id, const std::string& client_secret,
                                                const GdriveOAuthOptions& options);

// `sync_v2_gdrive_auth`: the client from GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET, the
// authorisation, then `sync.json` for the "gdrive" backend.
core::SyncResult<void> gdrive_auth(SyncV2Managed& sync, VaultState& vault, const GdriveOAuthOptions& options);

// The options the command uses (tests point the endpoints and the browser at stand-ins).
GdriveOAuthOptions gdrive_oauth_options();
void set_gdrive_oauth_options(GdriveOAuthOptions options);

}  // namespace sorvel
