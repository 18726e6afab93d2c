/*
 * Turns parsed command-line options into requests to the local API and prints the replies as plain
 * text or JSON. Generating values takes the most work: the type is checked, length and count are
 * brought into range with a notice on standard error, and the count then selects the single or the
 * bulk endpoint. Replies are read defensively, so a missing or mistyped member becomes an empty or
 * substitute value instead of an exception.
 */
#include "app/cli/tool_commands.h"

#include <cstdio>

#include "app/cli/page_commands.h"
#include "app/generator/bounds.h"
#include "app/terminal/output.h"

namespace sorvel::cli {
namespace {

// What `--length` means for a type: its default and the range the generator keeps it in.
struct LengthRule {
  std::string_view type;
  std::uint64_t fallback;
  CountBound bound;
};
// The unit depends on the type: options_of sends the number as a word count for `passphrase` and a
// syllable count for `memorable`. A fallback is used without a range check, so it must lie within
// its bound.
constexpr LengthRule kLengthRules[] = {{"password", 20, kPasswordLength},
                                       {"pin", 12, kPinLength},
                                       {"passphrase", 12, kPassphraseWords},
                                       {"memorable", 8, kMemorableSyllables}};

// The server clamps a count silently; the user who asked for another one is told first.
std::uint64_t within(std::string_view option, std::uint64_t value, CountBound bound) {
  // Both ends are inclusive. With a bound of 4 to 64, a value of 100 becomes 64 and 2 becomes 4,
  // each with a notice.
  if (value >= bound.min && value <= bound.max) return value;
  const bool above = value > bound.max;
  const std::uint64_t used = above ? bound.max : bound.min;
  const std::string line = std::string(option) + " " + std::to_string(value) +
                           (above ? " is above the largest, " : " is below the smallest, ") +
                           std::to_string(used) + ": using " + std::to_string(used) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return used;
}

// The length the type's options carry: its default, or the given one within its range. uuid has
// none.
std::uint64_t length_of(const Generate& g) {
  for (const LengthRule& rule : kLengthRules)
    if (rule.type == g.type) return g.length ? within("length", *g.length, rule.bound) : rule.fallback;
  // Reached when no rule matches, as for `uuid`; a given length is then ignored without a notice,
  // and options_of does not use the 0.
  return 0;
}

nlohmann::ordered_json options_of(const Generate& g, std::uint64_t length) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  if (g.type == "pin") {
    o["length"] = length;
  } else if (g.type == "password") {
    o["length"] = length;
    o["uppercase"] = true;
    o["lowercase"] = true;
    o["numbers"] = true;
    o["special"] = true;
  } else if (g.type == "memorable") {
    o["style"] = g.style ? *g.style : std::string("pronounceable");
    o["syllable_count"] = length;
  } else if (g.type == "passphrase") {
    o["word_count"] = length;
    o["separator"] = g.separator;
    o["capitalize"] = true;
    o["word_list"] = g.word_list;
  }
  // A type without a branch, such as `uuid`, yields an empty object rather than null, which the
  // bulk request sends as its options.
  return o;
}

}  // namespace

std::string string_member(const nlohmann::ordered_json& v, const char* name) {
  if (!v.is_object()) return {};
  auto it = v.find(name);
  // A member of another type is treated like a missing one, which avoids the exception that `get`
  // would throw.
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::expected<void, std::string> run_ssh_list(const ApiConnection& api) {
  auto reply = api_get(api, "/api/ssh/identities");
  if (!reply) return std::unexpected(reply.error());
  const auto& r = *reply;
  // Anything but a JSON `true` counts as stopped, including a missing member.
  bool running = r.is_object() && r.contains("agent_running") && r["agent_running"] == true;
  std::string socket = r.is_object() && r.contains("socket") && r["socket"].is_string()
                           ? r["socket"].get<std::string>()
                           : std::string("?");
  std::string text = "agent: " + std::string(running ? "running" : "stopped") + " (" + socket + ")\n";
  if (r.is_object() && r.contains("items") && r["items"].is_array()) {
    // An identity lacking a member still gets its line, with that column empty.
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
  // Refusing unknown types first matters because the type becomes part of the request path below.
  if (!known) return std::unexpected("Unknown type: " + g.type);
  const std::uint64_t length = length_of(g);
  // `--count 0` asks for one value as `--count 1` does: nothing to tell.
  const std::uint64_t count = g.count < 2 ? g.count : within("count", g.count, kBulkRequestCount);
  if (count < 2) {
    // A uuid has no options, so it is fetched with GET; the other types post theirs.
    auto reply = g.type == "uuid" ? api_get(api, "/api/generate/uuid")
                                  : api_post_json(api, "/api/generate/" + g.type, options_of(g, length));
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
  body["options"] = options_of(g, length);
  body["count"] = count;
  auto reply = api_post_json(api, "/api/generate/bulk", body);
  if (!reply) return std::unexpected(reply.error());
  if (g.json) {
    print_json(*reply);
    return {};
  }
  std::string text;
  if (reply->is_array()) {
    // An element that is not a string prints as an empty line, so the output keeps one line per
    // element.
    for (const auto& v : *reply) text += (v.is_string() ? v.get<std::string>() : std::string()) + "\n";
  }
  write_stdout(text);
  return {};
}

}  // namespace sorvel::cli
