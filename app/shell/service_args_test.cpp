/*
 * Tests the argument check from two sides. The first test walks the whole command table and
 * derives the expected error text from each declared kind, so a new command is covered as soon as
 * it has a row. The second compares chosen payloads with the exact object or error text they
 * should give.
 */
#include "app/shell/service_args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sorvel::shell {
namespace {

using nlohmann::json;

// The name of the expected type as it stands in the error text. I32 gives "i64" because such a
// value is first read as i64, and a map already fails there.
std::string expected_kind(ArgKind k) {
  switch (k) {
    case ArgKind::Text:
    case ArgKind::OptText: return "a string";
    case ArgKind::Bool:
    case ArgKind::OptBool: return "a boolean";
    case ArgKind::U32: return "u32";
    case ArgKind::I32:
    case ArgKind::OptI32: return "i64";
    case ArgKind::OptFilters: return "a sequence";
  }
  return "";
}

// Has to list each optional kind. One left out would be taken for required, and the test would
// then expect a missing key error that does not come.
bool optional(ArgKind k) {
  return k == ArgKind::OptText || k == ArgKind::OptBool || k == ArgKind::OptI32 || k == ArgKind::OptFilters;
}

// Every service command, with an array instead of an argument object and with a value of the
// wrong kind under each of its keys: the answer is the dispatcher's text, never a throw.
TEST(ServiceArgs, EveryCommandRefusesArgumentsOfTheWrongShape) {
  for (const ServiceCommand& c : service_commands()) {
    const std::string name(c.name);
    SCOPED_TRACE(name);
    const ServiceArg* first_required = nullptr;
    // The check stops at the first failure in declared order, so just the first required key can
    // appear in the error; for set_size that is "width".
    for (const ServiceArg& a : c.args)
      if (!optional(a.kind) && first_required == nullptr) first_required = &a;

    // An array has no keys, so optional arguments count as absent and a required one as missing. A
    // command with no required argument therefore accepts it.
    auto as_array = check_service_args(name, json::array({1}));
    if (first_required == nullptr) {
      EXPECT_TRUE(as_array) << as_array.error();
    } else {
      ASSERT_FALSE(as_array);
      const std::string key(first_required->key);
      EXPECT_EQ(as_array.error(), "invalid args `" + key + "` for command `" + name + "`: command " + name +
                                      " missing required key " + key);
    }

    for (const ServiceArg& a : c.args) {
      const std::string key(a.key);
      json args = json::object();
      // Fills the required keys with values of the right kind, so that the key under test is the
      // one thing that can fail.
      for (const ServiceArg& other : c.args) {
        if (other.kind == ArgKind::Text) args[std::string(other.key)] = "t";
        if (other.kind == ArgKind::Bool) args[std::string(other.key)] = true;
        if (other.kind == ArgKind::U32 || other.kind == ArgKind::I32) args[std::string(other.key)] = 1;
      }
      // Must follow the loop, which may have given this key a valid value. An empty object fits
      // none of the kinds, filters included, as those need a list.
      args[key] = json::object();
      auto r = check_service_args(name, args);
      ASSERT_FALSE(r) << key;
      EXPECT_EQ(r.error(), "invalid args `" + key + "` for command `" + name +
                               "`: invalid type: map, expected " + expected_kind(a.kind));
    }
  }
}

TEST(ServiceArgs, ValuesAreCheckedAndNormalised) {
  // Among the rows: an undeclared key is dropped, null for an optional argument counts as absent,
  // -20 is a valid position while -1 is no valid width, and 4294967296 is an integer but too large
  // for i32. A command without arguments and an unknown one both give an empty object.
  struct Case {
    std::string command;
    json args;
    std::optional<json> want;  // none: refused
    std::string error = "";
  } cases[] = {
      {"plugin:window|set_size", {{"width", 800}, {"height", 600}, {"extra", "x"}},
       json{{"width", 800}, {"height", 600}}},
      {"plugin:window|set_size", {{"width", "800"}, {"height", 600}}, std::nullopt,
       "invalid args `width` for command `plugin:window|set_size`: invalid type: string \"800\", expected u32"},
      {"plugin:window|set_size", {{"width", -1}, {"height", 600}}, std::nullopt,
       "invalid args `width` for command `plugin:window|set_size`: invalid value: integer `-1`, expected u32"},
      {"plugin:window|set_position", {{"x", -20}, {"y", 4294967296LL}}, std::nullopt,
       "invalid args `y` for command `plugin:window|set_position`: invalid value: integer `4294967296`, "
       "expected i32"},
      {"plugin:window|set_position", {{"x", -20}, {"y", 5}}, json{{"x", -20}, {"y", 5}}},
      {"plugin:dialog|open", json::object(), json::object()},
      {"plugin:dialog|open", {{"directory", nullptr}, {"multiple", true}}, json{{"multiple", true}}},
      // The file dialogs' filters, as the attach picker and the recovery-key save send them.
      {"plugin:dialog|open",
       {{"filters", json::array({{{"name", "Images"}, {"extensions", {"png", "jpg"}}, {"extra", 1}}})}},
       json{{"filters", json::array({{{"name", "Images"}, {"extensions", {"png", "jpg"}}}})}}},
      {"plugin:dialog|save", {{"filters", json::array({{{"name", "Text"}, {"extensions", {1}}}})}}, std::nullopt,
       "invalid args `filters` for command `plugin:dialog|save`: invalid value: expected filters with a name and a "
       "list of extensions"},
      {"plugin:dialog|open", {{"filters", json::array({"png"})}}, std::nullopt,
       "invalid args `filters` for command `plugin:dialog|open`: invalid type: string \"png\", expected a map"},
      {"plugin:process|exit", {{"code", nullptr}}, json::object()},
      {"plugin:process|exit", {{"code", 3}}, json{{"code", 3}}},
      {"plugin:app|name", "not even an object", json::object()},
      {"plugin:nobody|knows", {{"a", 1}}, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto r = check_service_args(c.command, c.args);
    if (c.want) {
      ASSERT_TRUE(r) << r.error();
      // Compares the whole object, so a key that should have been dropped fails the row too.
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace sorvel::shell
