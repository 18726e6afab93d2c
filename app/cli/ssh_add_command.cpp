// Apart from the other tool commands: opening the key needs the crypto library, which the
// command line's quick start does not load.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/page_commands.h"
#include "app/cli/tool_commands.h"
#include "app/pages/secret.h"
#include "app/ssh_keys/keys.h"
#include "app/ssh_keys/openssh_key.h"
#include "app/terminal/output.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace sorvel::cli {

using ssh_agent::load_private_key_from_block;
using ssh_agent::parse_openssh_private_key;
using ssh_agent::public_key_line;
using ssh_agent::strip_pem_armor;

std::expected<void, std::string> run_ssh_add(const ApiConnection& api, const SshAdd& add) {
  auto text = core::read_whole_file(add.file);
  if (!text) return std::unexpected("cannot read " + add.file.string() + ": " + text.error().message);
  if (!core::is_valid_utf8(*text))
    return std::unexpected("cannot read " + add.file.string() + ": stream did not contain valid UTF-8");
  if (auto parsed = parse_openssh_private_key(*text); !parsed) return std::unexpected(parsed.error());
  std::string body = strip_pem_armor(*text);
  auto key = parse_openssh_private_key(body);
  if (!key) return std::unexpected(key.error());
  nlohmann::ordered_json fields;
  fields["private_key"] = body;
  if (key->encrypted()) {
    if (!add.passphrase_stdin)
      return std::unexpected(std::string(
          "this key has a passphrase; rerun with --passphrase-stdin and pipe it in, or add a 'passphrase' field to "
          "the block in the app"));
    std::string passphrase, error;
    if (!read_stdin_bytes(passphrase, error)) {
      core::secure_zero(passphrase.data(), passphrase.capacity());
      return std::unexpected("cannot read passphrase: " + error);
    }
    while (!passphrase.empty() && (passphrase.back() == '\n' || passphrase.back() == '\r')) passphrase.pop_back();
    if (passphrase.empty()) return std::unexpected(std::string("empty passphrase"));
    // A block holds text: bytes of another encoding could be stored only altered, and then would
    // never open the key.
    if (!core::is_valid_utf8(passphrase)) {
      core::secure_zero(passphrase.data(), passphrase.capacity());
      return std::unexpected(std::string("passphrase is not valid UTF-8"));
    }
    // A mistyped passphrase would be stored and fail every signature later: open the key now.
    auto opened = load_private_key_from_block({SecretField{"private_key", body}, SecretField{"passphrase", passphrase}});
    if (!opened) {
      core::secure_zero(passphrase.data(), passphrase.capacity());
      return std::unexpected(opened.error());
    }
    fields["passphrase"] = passphrase;
    core::secure_zero(passphrase.data(), passphrase.capacity());
  }
  std::filesystem::path pub = add.file;
  std::string ext = add.file.extension().string();
  pub.replace_extension(!ext.empty() && core::is_valid_utf8(ext) ? ext + ".pub" : std::string(".pub"));
  // A .pub file that is not text (another encoding of its comment) counts as unreadable.
  std::string public_key;
  if (auto pub_text = core::read_utf8_file(pub)) {
    public_key = std::string(core::trim_unicode(*pub_text));
  } else {
    public_key = public_key_line(key->public_key);
  }
  if (!public_key.empty()) fields["public_key"] = public_key;
  std::string label = add.label ? *add.label
                      : add.file.filename().empty() ? std::string("SSH key")
                                                     : core::utf8_lossy(add.file.filename().native());
  nlohmann::ordered_json body_json;
  body_json["service"] = add.page;
  body_json["label"] = label;
  body_json["fields"] = std::move(fields);
  body_json["tags"] = nlohmann::ordered_json::array({"ssh-key"});
  body_json["agent_ns"] = "cli";
  // A block of the same label on the page written is replaced: the keys offered before the store
  // tell which one goes. Without the list the line stays the plain one.
  std::vector<std::pair<std::string, std::string>> earlier;  // page and fingerprint of each key so labelled
  if (auto listed = api_get(api, "/api/ssh/identities"); listed && listed->is_object())
    if (auto items = listed->find("items"); items != listed->end() && items->is_array())
      for (const auto& item : *items)
        if (string_member(item, "label") == label)
          earlier.emplace_back(string_member(item, "page"), string_member(item, "fingerprint"));
  auto reply = api_post_json(api, "/api/secrets", body_json);
  if (!reply) return std::unexpected(reply.error());
  bool has_path = reply->is_object() && reply->contains("path") && (*reply)["path"].is_string();
  const std::string path = has_path ? string_member(*reply, "path") : std::string("the page");
  for (const auto& [page, fingerprint] : earlier)
    if (has_path && page == path) {
      write_stdout("Replaced '" + label + "' (was " + fingerprint + ") on " + path +
                   " (tagged ssh-key); the agent offers the new key now.\n");
      return {};
    }
  write_stdout("Stored '" + label + "' on " + path + " (tagged ssh-key); the agent offers it now.\n");
  return {};
}

}  // namespace sorvel::cli
