#include "app/cli/tool_commands.h"

#include <cstdio>

#include "app/cli/page_commands.h"
#include "app/pages/secret.h"
#include "app/ssh_agent/keys.h"
#include "app/ssh_agent/openssh_key.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace sorvel::cli {
namespace {

using ssh_agent::load_private_key_from_block;
using ssh_agent::parse_openssh_private_key;
using ssh_agent::public_key_line;
using ssh_agent::strip_pem_armor;

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string string_member(const nlohmann::ordered_json& v, const char* name) {
  if (!v.is_object()) return {};
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::ordered_json options_of(const Generate& g) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  if (g.type == "pin") {
    o["length"] = g.length;
  } else if (g.type == "password") {
    o["length"] = g.length;
    o["uppercase"] = true;
    o["lowercase"] = true;
    o["numbers"] = true;
    o["special"] = true;
  } else if (g.type == "memorable") {
    o["style"] = g.style ? *g.style : std::string("pronounceable");
    o["syllable_count"] = g.length;
  } else if (g.type == "passphrase") {
    o["word_count"] = g.length;
    o["separator"] = g.separator;
    o["capitalize"] = true;
    o["word_list"] = g.word_list;
  }
  return o;
}

}  // namespace

std::expected<void, std::string> run_ssh_list(const ApiConnection& api) {
  auto reply = api_get(api, "/api/ssh/identities");
  if (!reply) return std::unexpected(reply.error());
  const auto& r = *reply;
  bool running = r.is_object() && r.contains("agent_running") && r["agent_running"] == true;
  std::string socket = r.is_object() && r.contains("socket") && r["socket"].is_string()
                           ? r["socket"].get<std::string>()
                           : std::string("?");
  std::string text = "agent: " + std::string(running ? "running" : "stopped") + " (" + socket + ")\n";
  if (r.is_object() && r.contains("items") && r["items"].is_array()) {
    for (const auto& item : r["items"]) {
      text += string_member(item, "fingerprint") + "  " + string_member(item, "label") + "  " +
              string_member(item, "page_title") + " [" + string_member(item, "page") + "]\n";
    }
  }
  out(text);
  return {};
}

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
    if (!read_all_stdin(passphrase, error)) return std::unexpected("cannot read passphrase: " + error);
    while (!passphrase.empty() && (passphrase.back() == '\n' || passphrase.back() == '\r')) passphrase.pop_back();
    if (passphrase.empty()) return std::unexpected(std::string("empty passphrase"));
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
  std::string public_key;
  if (auto pub_text = core::read_whole_file(pub)) {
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
  auto reply = api_post_json(api, "/api/secrets", body_json);
  if (!reply) return std::unexpected(reply.error());
  bool has_path = reply->is_object() && reply->contains("path") && (*reply)["path"].is_string();
  out("Stored '" + label + "' on " + (has_path ? string_member(*reply, "path") : std::string("the page")) +
      " (tagged ssh-key); the agent offers it now.\n");
  return {};
}

std::expected<void, std::string> run_audit(const ApiConnection& api, const Audit& audit) {
  auto reply = api_get(api, audit.rotation ? "/api/audit/rotation" : "/api/audit/secrets");
  if (!reply) return std::unexpected(reply.error());
  print_json(*reply);
  return {};
}

std::expected<void, std::string> run_generate(const ApiConnection& api, const Generate& g) {
  static constexpr std::string_view kTypes[] = {"pin", "uuid", "password", "memorable", "passphrase"};
  bool known = false;
  for (auto t : kTypes) known = known || g.type == t;
  if (!known) return std::unexpected("Unknown type: " + g.type);
  if (g.count < 2) {
    auto reply = g.type == "uuid" ? api_get(api, "/api/generate/uuid")
                                  : api_post_json(api, "/api/generate/" + g.type, options_of(g));
    if (!reply) return std::unexpected(reply.error());
    if (g.json) {
      print_json(*reply);
    } else {
      out(string_member(*reply, "value") + "\n");
    }
    return {};
  }
  nlohmann::ordered_json body;
  body["type"] = g.type;
  body["options"] = options_of(g);
  body["count"] = g.count;
  auto reply = api_post_json(api, "/api/generate/bulk", body);
  if (!reply) return std::unexpected(reply.error());
  if (g.json) {
    print_json(*reply);
    return {};
  }
  std::string text;
  if (reply->is_array()) {
    for (const auto& v : *reply) text += (v.is_string() ? v.get<std::string>() : std::string()) + "\n";
  }
  out(text);
  return {};
}

}  // namespace sorvel::cli
