#include "app/cli/tool_commands.h"

#include "app/cli/page_commands.h"
#include "app/terminal/output.h"

namespace sorvel::cli {
namespace {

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

std::string string_member(const nlohmann::ordered_json& v, const char* name) {
  if (!v.is_object()) return {};
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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
  write_stdout(text);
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
      write_stdout(string_member(*reply, "value") + "\n");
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
  write_stdout(text);
  return {};
}

}  // namespace sorvel::cli
