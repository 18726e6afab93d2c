#pragma once
// Secret references, "sorvel://secret/<page>?block=<label>#<field>": their parser, the scanner
// that finds them in free text, and their resolution through the local API with a per-run
// cache of each page's secret blocks (one request per page text, whatever the references).

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/client/api_client.h"
#include "core/util/secret.h"

namespace sorvel::secret_ref {

inline constexpr std::string_view kSecretRefPrefix = "sorvel://secret/";

struct SecretRef {
  std::string page;
  std::optional<std::string> block;
  std::string field;
  friend bool operator==(const SecretRef&, const SecretRef&) = default;
};

struct SecretBlock {
  std::string label;
  std::map<std::string, core::SecretString> fields;  // ascending byte order of the names
};
using SecretBlocks = std::vector<SecretBlock>;

struct FoundRef {
  std::size_t start = 0;
  std::size_t end = 0;
  SecretRef ref;
};

std::expected<SecretRef, std::string> parse_secret_ref(std::string_view text);
// Percent-decoding ("+" kept, a "%" without two hex digits kept) that must end in UTF-8.
std::expected<std::string, std::string> decode_ref_part(std::string_view text);
// Every reference in `text`, in order; the first one that does not parse fails the scan.
std::expected<std::vector<FoundRef>, std::string> find_secret_refs(std::string_view text);

std::expected<SecretBlocks, std::string> secret_blocks_from_reply(
    const nlohmann::ordered_json& reply);
std::expected<core::SecretString, std::string> select_secret_field(const SecretRef& ref,
                                                                   const SecretBlocks& blocks);

// One per command run; `requests` counts the pages fetched.
struct SecretResolver {
  explicit SecretResolver(const cli::ApiConnection& api) : api(&api) {}
  const cli::ApiConnection* api;
  std::map<std::string, SecretBlocks> cache;
  std::size_t requests = 0;
};

std::expected<core::SecretString, std::string> resolve_secret_ref(SecretResolver& resolver,
                                                                  const SecretRef& ref);

}  // namespace sorvel::secret_ref
