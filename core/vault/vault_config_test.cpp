/*
 * Exercises reading and writing of the settings record purely on texts and values in memory,
 * without touching a settings file. Most reading tests start from kRequired, a valid minimal body,
 * and use with() to add members, so that a refusal can be pinned on the one thing changed. The
 * writing tests check the exact text and then read it back, which ties both directions together.
 * The last test feeds in systematically damaged texts.
 */
#include "core/vault/vault_config.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/util/json.h"

namespace {

using sorvel::core::VaultConfig;

// The values equal the struct's defaults, which lets a record read from these keys alone compare
// equal to default_config(). Tests below find and cut pieces of this text by exact spelling and
// length, so a change of spacing or order here breaks them.
const std::string kRequired =
    R"("vault_version": "2.0", "theme": "dark", "editor_font_size": 14,
       "editor_font_family": "JetBrains Mono", "auto_save_delay_ms": 5000,
       "clipboard_clear_seconds": 30, "secret_auto_hide_seconds": 30, "auto_lock_minutes": 15,
       "biometric_mode": "disabled", "sync_backend": "local_git", "sync_interval_seconds": 60)";

// Extra members follow the required ones, and the comma is left out when there are none, since
// JSON allows no trailing comma.
std::string with(const std::string& extra) {
  return "{" + kRequired + (extra.empty() ? "" : ", " + extra) + "}";
}

TEST(VaultConfigRead, RequiredKeysAloneGiveTheDefaults) {
  auto cfg = VaultConfig::deserialize(with(""));
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(*cfg, VaultConfig::default_config());
  EXPECT_EQ(cfg->encrypted_page_display, "lock_overlay");
  EXPECT_EQ(cfg->local_api_port, 9315);
  EXPECT_FALSE(cfg->local_api_enabled);
}

TEST(VaultConfigRead, RefusalsAsATable) {
  struct Case {
    std::string json;
    std::string error;  // exact, or a prefix when it ends in "..."
  };
  std::string no_theme = with("");
  // 17 is the length of `"theme": "dark", ` with its comma and final space, so what remains is
  // valid JSON that lacks just this key.
  no_theme.replace(no_theme.find(R"("theme": "dark", )"), 17, "");
  // The numbers sit outside their types: 70000 is above the u16 limit of 65535, and 2147483648 is
  // one more than the largest i32. In the second duplicate case the repeat is null, which still
  // counts as a second occurrence. `{}` lacks all the required keys, and the error names the first
  // in declaration order.
  const std::vector<Case> cases = {
      {"{}", "missing field `vault_version`"},
      {no_theme, "missing field `theme`"},
      {"{\"theme\": \"x\", " + kRequired + "}", "duplicate field `theme`"},
      {with(R"("markdown_extensions": {}, "markdown_extensions": null)"),
       "duplicate field `markdown_extensions`"},
      {"{" + kRequired.substr(0, kRequired.find("\"theme\"")) + R"("theme": null, )" +
           kRequired.substr(kRequired.find("\"editor_font_size\"")) + "}",
       "invalid type: null, expected a string"},
      {with(R"("local_api_port": 70000)"), "invalid value: integer `70000`, expected u16"},
      {with(R"("local_api_port": -1)"), "invalid value: integer `-1`, expected u16"},
      {with(R"("trash_retention_days": 5.0)"), "invalid type: floating point `5.0`, expected u32"},
      {with(R"("trash_retention_days": "5")"), "invalid type: string \"5\", expected u32"},
      {with(R"("window_x": 2147483648)"), "invalid value: integer `2147483648`, expected i32"},
      {with(R"("encrypted_page_display": null)"), "invalid type: null, expected a string"},
      {with(R"("ui_scale": null)"), "invalid type: null, expected f64"},
      {with(R"("server_enabled": 1)"), "invalid type: integer `1`, expected a boolean"},
      {with(R"("markdown_extensions": {"math": 1})"),
       "invalid type: integer `1`, expected a boolean"},
      {with(R"("markdown_extensions": [])"), "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected struct VaultConfig"},
      {"5", "invalid type: integer `5`, expected struct VaultConfig"},
      {"\"x\"", "invalid type: string \"x\", expected struct VaultConfig"},
      {with("") + " x", "trailing characters..."},
      {"{\"theme\": ", "EOF while parsing a value..."},
  };
  // Syntax errors also carry a position, so those rows compare a prefix: "trailing characters..."
  // loses its three dots and is matched against the start of the message.
  for (const auto& c : cases) {
    auto r = VaultConfig::deserialize(c.json);
    ASSERT_FALSE(r) << c.json;
    if (c.error.ends_with("..."))
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // The editor font size given as 14.0 with the rest valid: a fraction where an integer is due.
  std::string frac = with("");
  // 22 characters cover the key and its 14, so the replacement leaves the following comma in
  // place.
  frac.replace(frac.find("\"editor_font_size\": 14"), 22, "\"editor_font_size\": 14.0");
  EXPECT_EQ(VaultConfig::deserialize(frac).error(),
            "invalid type: floating point `14.0`, expected u32");
}

TEST(VaultConfigRead, AcceptedForms) {
  auto cfg = VaultConfig::deserialize(
      " \r\n\t" +
      with(
          R"("ui_scale": 1, "colour": {"a": [1, {"b": "}"}]}, "colour": 2, "local_api_enabled": null,
              "markdown_extensions": {"math": true, "math": false, "mermaid": true},
              "window_x": -20, "tour_version_seen": null, "\u0076ault_id": "id-1", "user_email": "\u00e9@x")") +
      "\n");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->ui_scale, 1.0);
  EXPECT_FALSE(cfg->local_api_enabled.has_value());
  ASSERT_TRUE(cfg->markdown_extensions);
  EXPECT_EQ(cfg->markdown_extensions->at("math"), false);
  // Three members were given but two distinct names, and the later "math" replaced the earlier.
  EXPECT_EQ(cfg->markdown_extensions->size(), 2u);
  EXPECT_EQ(cfg->window_x, -20);
  EXPECT_EQ(cfg->vault_id, "id-1");
  EXPECT_EQ(cfg->user_email, "\xC3\xA9@x");
}

// Any JSON number is accepted: an underflow reads as 0, an overflow as the largest double of
// its sign, known or unknown key alike, and the file stays readable.
TEST(VaultConfigRead, NumbersBeyondADoubleKeepTheFileReadable) {
  auto small = VaultConfig::deserialize(with(R"("ui_scale": 1e-400, "extra": -1e400)"));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->ui_scale, 0.0);
  auto large = VaultConfig::deserialize(with(R"("ui_scale": -1e400, "extra": [1e-999])"));
  ASSERT_TRUE(large) << large.error();
  // The result is finite, not minus infinity, so serialize() would keep it rather than fall back
  // to 1.0.
  EXPECT_EQ(large->ui_scale, -std::numeric_limits<double>::max());
}

TEST(VaultConfigRead, FromValueUsesTheSameRules) {
  auto v = nlohmann::json::parse(with(R"("ui_scale": 1.25, "local_api_port": 8080)"));
  auto cfg = VaultConfig::from_value(v);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->ui_scale, 1.25);
  EXPECT_EQ(cfg->local_api_port, 8080);
  // Assigning a double keeps the value a floating-point number, so it is refused although 14.0 is
  // whole. The other keys stay valid, which makes this the sole cause of the error.
  v["editor_font_size"] = 14.0;
  EXPECT_EQ(VaultConfig::from_value(v).error(),
            "invalid type: floating point `14.0`, expected u32");
  EXPECT_EQ(VaultConfig::from_value(nlohmann::json::object()).error(),
            "missing field `vault_version`");
  EXPECT_EQ(VaultConfig::from_value(nlohmann::json(true)).error(),
            "invalid type: boolean `true`, expected struct VaultConfig");
}

TEST(VaultConfigWrite, AllKeysInOrderAndRoundTrip) {
  VaultConfig def = VaultConfig::default_config();
  auto j = def.serialize();
  ASSERT_EQ(j.size(), 53u);
  EXPECT_EQ(j.begin().key(), "vault_version");
  EXPECT_EQ((--j.end()).key(), "window_y");
  EXPECT_TRUE(j["vault_id"].is_null());
  EXPECT_TRUE(j["markdown_extensions"].is_null());
  EXPECT_TRUE(j["window_y"].is_null());

  std::string text = def.to_pretty_json();
  EXPECT_TRUE(text.starts_with("{\n  \"vault_version\": \"2.0\",\n  \"vault_id\": null,\n"));
  // The scale keeps its ".0" in the text, so it remains visibly a floating-point number.
  EXPECT_NE(text.find("\n  \"ui_scale\": 1.0,\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"window_y\": null\n}"));
  // The nulls written for unset optionals have to read back as unset, or the records would differ.
  EXPECT_EQ(*VaultConfig::deserialize(text), def);

  VaultConfig c = def;
  c.ui_scale = 1.1;
  // Given as math, then kanban, but std::map sorts by name, so the text checked below has kanban
  // first.
  c.markdown_extensions = std::map<std::string, bool>{{"math", true}, {"kanban", false}};
  c.window_x = -5;
  c.user_email = "z\xC3\xBC@example.org";
  // Quotes and a line break need escaping in JSON; the round trip below shows that they survive
  // it.
  c.theme = "a \"quoted\"\ntheme";
  text = c.to_pretty_json();
  EXPECT_NE(text.find("\"ui_scale\": 1.1,"), std::string::npos);
  EXPECT_NE(
      text.find("  \"markdown_extensions\": {\n    \"kanban\": false,\n    \"math\": true\n  },"),
      std::string::npos);
  EXPECT_NE(text.find("z\xC3\xBC@example.org"), std::string::npos);
  EXPECT_EQ(*VaultConfig::deserialize(text), c);

  c.markdown_extensions = std::map<std::string, bool>{};
  EXPECT_NE(c.to_pretty_json().find("\"markdown_extensions\": {},"), std::string::npos);
}

// A non-finite scale written as null would make the next read refuse the whole file.
TEST(VaultConfigWrite, NonFiniteScaleIsWrittenAsDefault) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    VaultConfig c;
    c.ui_scale = bad;
    std::string text = c.to_pretty_json();
    EXPECT_NE(text.find("\"ui_scale\": 1.0,"), std::string::npos);
    auto back = VaultConfig::deserialize(text);
    ASSERT_TRUE(back) << back.error();
    // Only the scale is compared, because the record written from holds the non-finite value and
    // cannot equal the one read back.
    EXPECT_EQ(back->ui_scale, 1.0);
  }
}

TEST(VaultConfigWrite, DescribeMarkdownExtensions) {
  EXPECT_EQ(sorvel::core::describe_markdown_extensions(std::nullopt), "None");
  EXPECT_EQ(sorvel::core::describe_markdown_extensions(
                std::map<std::string, bool>{{"a", true}, {"b", false}}),
            "Some({\"a\": true, \"b\": false})");
}

// The reader walks the members of a text it has already validated; damaged texts of every
// kind must come back as errors (or records), never as reads out of bounds.
TEST(VaultConfigRead, DamagedTextsNeverCrash) {
  // Quotes, a backslash and opening brackets inside strings make the damage below also fall within
  // escapes and next to misleading punctuation.
  VaultConfig c;
  c.markdown_extensions = std::map<std::string, bool>{{"m\"x", true}};
  c.theme = "a\\b \"q\" {[";
  const std::string good = c.to_pretty_json();
  ASSERT_TRUE(VaultConfig::deserialize(good));
  // The closing brace is the last byte of the text, so each shorter prefix, the empty one
  // included, is an incomplete object and must be refused.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    auto r = VaultConfig::deserialize(good.substr(0, cut));
    EXPECT_FALSE(r);
  }
  // One byte at a time is overwritten with a character that matters to JSON. Some results are
  // still valid, such as a comma put inside a string, so the outcome is not checked, only that the
  // call returns.
  for (std::size_t i = 0; i < good.size(); ++i)
    for (char ch : {'"', '\\', '}', ']', ','}) {
      std::string t = good;
      t[i] = ch;
      (void)VaultConfig::deserialize(t);
    }
}

}  // namespace
