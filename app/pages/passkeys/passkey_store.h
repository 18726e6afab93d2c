#pragma once
// Passkeys kept in the vault: one secret block per credential on the relying party's passkey
// page (folder "passkeys", titled with the relying party id, tagged "passkey"). The walk that
// finds those pages, the scan that reads their passkeys, and the writer that puts fields into
// one block. Writers of one relying party are serialised within the process.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/pages/page_files.h"
#include "app/pages/secret.h"
#include "app/pages/watched_page_files.h"
#include "core/pages/page_error.h"
#include "core/util/clock.h"
#include "core/util/secret.h"

namespace sorvel::passkeys {

inline constexpr std::string_view kPasskeyFolder = "passkeys";
inline constexpr std::string_view kPasskeyTag = "passkey";

struct StoredPasskey {
  std::string page_path;
  std::string label;
  std::string rp_id;
  std::string rp_name;
  std::string credential_id;
  std::string user_name;
  std::string user_display_name;
  std::string created;
  std::optional<std::string> last_used;
  std::vector<std::uint8_t> user_handle;
  core::SecretBytes private_key;
};

// The listed form, without key material: {page_path, label, rp_id, rp_name, credential_id,
// user_name, user_display_name, created, last_used (null when never)}.
nlohmann::ordered_json passkey_summary_json(const StoredPasskey& p);

struct PasskeyPage {
  std::string path;  // vault-relative, "/"-separated
  std::string body;  // as stored
  bool encrypted = false;
};

struct PasskeyPageSource;

// Which page files are passkey pages, and of which relying party: each file's path and title
// when its folder is "passkeys", nothing else of it (no body, no block, no key). A lookup
// brings it up to date through the vault's tree watch first, so a page saved by any writer
// before the lookup is seen by it; the pages it names are then read afresh. One per open vault,
// emptied with the vault's keys. Safe on any thread.
class PasskeyPageIndex {
 public:
  void clear();
  std::size_t size() const;  // page files remembered
  struct Facts {
    std::string title;
    std::filesystem::path file;  // as the walk reached it
  };

 private:
  friend std::vector<PasskeyPage> find_passkey_pages(const std::filesystem::path&,
                                                     std::optional<std::string_view>,
                                                     const PasskeyPageSource&);
  mutable std::mutex mutex_;
  WatchedPageFiles<std::optional<Facts>> files_;  // Facts of passkey pages only
};

// Where the passkey pages are looked for: with an index (and the vault's tree watch, for this
// root) only the pages of the relying party are read; without one the whole tree is walked.
// The answers are the same either way.
struct PasskeyPageSource {
  PasskeyPageIndex* index = nullptr;
  PageTreeWatch* watch = nullptr;
};

// The pages of folder "passkeys" (titled `rp_id` ignoring ASCII case, when given), sorted by
// path. Never fails: unreadable files are passed over.
std::vector<PasskeyPage> find_passkey_pages(const std::filesystem::path& root,
                                            std::optional<std::string_view> rp_id,
                                            const PasskeyPageSource& source = {});

// The body of a passkey page with every block it can open opened (a whole-body sealed page
// opened first).
core::PageResult<std::string> open_passkey_body(const PasskeyPage& page, MasterKey key);

// The complete passkeys of the relying party's pages, in page then block order. A block is one
// when its first `type` is "passkey" and it has `credential_id`, `private_key` and a `user_id`
// that decode; others are passed over. With `minimal`, a block needs only `type` and
// `credential_id` (the listing of every passkey); its key and handle are then left empty.
core::PageResult<std::vector<StoredPasskey>> load_passkeys(
    const std::filesystem::path& root, MasterKey key, std::optional<std::string_view> rp_id,
    bool minimal = false, const PasskeyPageSource& source = {});

enum class PasskeyWrite {
  // A new block: the label must be free among every block label of the page written; when it
  // is not, the label with " " and `collision_suffix` is tried once (none when the suffix is
  // empty), then "LabelConflict".
  NewBlock,
  // Fields merged into the block of that label on `page_path`.
  Merge,
};

struct PasskeyStoreRequest {
  std::string_view rp_id;
  std::string label;
  std::vector<SecretField> fields;
  PasskeyWrite mode = PasskeyWrite::NewBlock;
  std::string_view collision_suffix;          // NewBlock
  std::optional<std::string> page_path;       // Merge: the page that holds the block
};

struct PasskeyStored {
  Page page;          // as written
  std::string label;  // as written
};

// Writes the block on the first passkey page of the relying party (a new page when it has
// none), or on `page_path` when given: that page alone is read, and it must be a passkey page
// of the relying party, else not found. Seals the block, adds the "passkey" tag, stamps
// `updated_at`.
core::PageResult<PasskeyStored> store_passkey(
    const std::filesystem::path& root, MasterKey key, const PasskeyStoreRequest& request,
    const core::Clock& clock = core::SystemClock::instance(), const PasskeyPageSource& source = {});

}  // namespace sorvel::passkeys
