// The generator routes over real HTTP: single values with their strength, UUIDs, the strength
// rating, the bulk route, and the body refusals of each.

#include <algorithm>
#include <cmath>

#include "tests/api_vault_fixture.h"
#include "tests/peer.h"

namespace sorvel::testing {
namespace {

// Sends option bodies to the generator endpoints and judges the replies by form, since random
// values cannot be compared with a fixed text. A Shape is a test on one string; generated and
// values wrap a Shape into a check of a whole reply, for a single value and for a list. post fills
// in what the POST rows share, and the function given to `with` then sets what is special to a
// row. Refusals are compared with their message text, in full or in part.
const std::string kText = "text/plain; charset=utf-8";
// Opens the message of each 422 row; what follows it names the field or the position. Syntax
// errors and unusable options answer 400 without it.
const std::string k422 = "Failed to deserialize the JSON body into the target type: ";

using Shape = std::function<bool(const std::string&)>;

// Upper case, lower case and digits, the classes a password draws from when the request names
// none. Special characters are absent, so the default rows fail if one slips in.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kLower = "abcdefghijklmnopqrstuvwxyz";
const std::string kDigits = "0123456789";

// `n` characters of `set` (any number for n = 0).
Shape chars(std::string set, std::size_t n) {
  // Captures by value, because the Shape is kept in a row and called long after `set` and `n` are
  // gone. For example chars(kDigits, 6) accepts "012345" and rejects "12345" and "12345a";
  // chars(kLower, 0) accepts any non-empty run of small letters.
  return [=](const std::string& v) {
    return (n == 0 ? !v.empty() : v.size() == n) &&
           v.find_first_not_of(set) == std::string::npos;
  };
}
// Words of small letters joined by "-": at least `n` of them (list words may hold a "-").
Shape words(std::size_t n) {
  // `n` must be at least 1, since `n - 1` is unsigned and would wrap. Five words need at least
  // four dashes, and more are accepted. With n of 2 or more an empty string already fails the
  // count, before front() and back() are reached.
  return [=](const std::string& v) {
    return v.find_first_not_of(kLower + "-") == std::string::npos &&
           static_cast<std::size_t>(std::count(v.begin(), v.end(), '-')) >= n - 1 &&
           v.front() != '-' && v.back() != '-';
  };
}
// Four syllables in groups of three: "xxxxxx-xx".
const Shape kMemorable = [](const std::string& v) {
  // The length is tested first, which keeps v[6] and both substr calls in range. Two letters a
  // syllable give 6 letters, the dash at index 6, then 2 letters: 9 in all.
  return v.size() == 9 && v[6] == '-' && chars(kLower, 6)(v.substr(0, 6)) &&
         chars(kLower, 2)(v.substr(7));
};
const Shape kUuid = [](const std::string& v) {
  // The length test must come first, as the two index reads rely on it. Index 14 holds the version
  // digit, 4 for a random UUID, and index 19 the variant, one of 8, 9, a or b.
  if (v.size() != 36 || v[14] != '4' || std::string("89ab").find(v[19]) == std::string::npos)
    return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The groups of 8, 4, 4, 4 and 12 digits put the dashes at exactly these places.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Compares two truths, so it catches both a missing dash and one in the wrong place. Capital
    // hex digits fail the next test.
    if (dash != (v[i] == '-')) return false;
    if (!dash && std::string("0123456789abcdef").find(v[i]) == std::string::npos) return false;
  }
  return true;
};

// A GeneratedValue whose value has the shape, its keys in order, both entropies equal.
Check generated(Shape pattern, double entropy = -1) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    // Compares the keys as a list, so their order counts as well as their names.
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"value", "entropy_bits", "strength"}));
    EXPECT_EQ(keys_of(doc["strength"]),
              (std::vector<std::string>{"entropy_bits", "crack_time_display", "score", "label",
                                        "suggestions"}));
    EXPECT_TRUE(pattern(doc["value"].get<std::string>())) << r.body;
    EXPECT_EQ(doc["entropy_bits"], doc["strength"]["entropy_bits"]);
    // A negative entropy, the default, means the row does not state one. The passphrase rows do:
    // five words from a list of 7776 give 5 x log2(7776), about 64.6 bits, and three words at 11
    // bits give 33.
    if (entropy >= 0) {
      EXPECT_NEAR(doc["entropy_bits"].get<double>(), entropy, 1e-9);
    }
    // Writing the parsed document out again gives the same text only if the reply had no spare
    // blanks and the parser kept the order of the keys.
    EXPECT_EQ(r.body, doc.dump());  // compact, keys as written
  };
}

// A JSON array of `n` strings, each of the shape.
Check values(std::size_t n, Shape pattern) {
  return [=](ApiServer&, const CurlReply& r) {
    auto doc = body_json(r);
    // Stops here if the reply is not an array, for instance an error object, as the loop below
    // would then judge the wrong things.
    ASSERT_TRUE(doc.is_array()) << r.body;
    EXPECT_EQ(doc.size(), n);
    for (const auto& v : doc) {
      // get<std::string>() throws on a value of another type, so the type is asserted first and
      // the row fails with a plain message.
      ASSERT_TRUE(v.is_string());
      EXPECT_TRUE(pattern(v.get<std::string>())) << v;
    }
  };
}


ApiRow post(std::string name, std::string path, std::string body, int status) {
  // Sets the JSON content type for each row; the rows about a missing or different type replace
  // the whole header list afterwards. Fields not named here keep their defaults.
  return {.name = std::move(name),
          .method = "POST",
          .target = "/api/generate/" + path,
          .headers = {kJson},
          .body = std::move(body),
          .status = status};
}

// Unknown keys are tolerated: "colour" in the custom-special row does not turn the reply into a
// 422. The variant rows show that a word list is matched by exact case, and may also be written as
// an object with a null value.
const std::vector<ApiRow> kGeneratorRows = {
    with(post("password_defaults", "password", R"({"length":0})", 200),
         [](ApiRow& r) {
           r.content_type = "application/json";
           // A length of 0 is raised to 4, not refused. The PIN row with the body "[3]" shows the
           // same lower limit, and that an array fills the fields by position.
           r.check = generated(chars(kAlnum, 4));
           r.log = LogLine::Client;
           r.log_action = "generate";
         }),
    with(post("password_custom_special", "password",
              R"({"length":20,"special":true,"custom_special":"#!","colour":"blue"})", 200),
         [](ApiRow& r) { r.check = generated(chars(kAlnum + "#!", 20)); }),
    with(post("password_by_notes_client", "password", R"({"length":1000})", 200),
         [](ApiRow& r) {
           r.as = Caller::Notes;
           // The upper limit: 1000 is cut to 128 and still answered with 200.
           r.check = generated(chars(kAlnum, 128));
         }),
    with(post("password_plus_json_type", "password", R"({"length":12})", 200),
         [](ApiRow& r) {
           // A vendor type that ends in "+json" counts as JSON, and the charset parameter does not
           // matter.
           r.headers = {"Content-Type: application/vnd.sorvel+json; charset=utf-8"};
           r.check = generated(chars(kAlnum, 12));
         }),
    with(post("password_without_content_type", "password", R"({"length":12})", 415),
         [](ApiRow& r) {
           // A header name with nothing after the colon makes curl leave out the header it would
           // otherwise add, so the request really has no content type.
           r.headers = {"Content-Type:"};
           r.body_is = "Expected request with `Content-Type: application/json`";
           r.content_type = kText;
         }),
    with(post("password_text_plain", "password", R"({"length":12})", 415),
         [](ApiRow& r) { r.headers = {"Content-Type: text/plain"}; }),
    with(post("password_duplicate_length", "password", R"({"length":12,"length":14})", 422),
         [](ApiRow& r) {
           // Column 25 is the closing brace, the last character of the body, and not the place of
           // the second key. The missing-field rows count the same way: 2 for "{}" and 7 for
           // {"x":1}.
           r.body_is = k422 + "duplicate field `length` at line 1 column 25";
           r.content_type = kText;
         }),
    with(post("password_fraction_names_the_key", "password", R"({"length":8.0})", 422),
         [](ApiRow& r) { r.body_contains = k422 + "length: invalid type: floating point"; }),
    with(post("password_negative", "password", R"({"length":-1})", 422),
         [](ApiRow& r) { r.body_contains = k422 + "length: invalid value: integer `-1`"; }),
    with(post("password_no_class", "password",
              R"({"length":16,"uppercase":false,"lowercase":false,"numbers":false})", 400),
         [](ApiRow& r) {
           // The body is well formed and its types fit, so it passes the 422 stage; only the
           // options together make no sense, and that is a 400.
           r.body_is = "At least one character category must be enabled";
           r.content_type = kText;
         }),
    with(post("passphrase_eff", "passphrase", R"({"word_count":5})", 200),
         [](ApiRow& r) { r.check = generated(words(5), 5 * std::log2(7776.0)); }),
    with(post("passphrase_variant_case", "passphrase", R"({"word_count":5,"word_list":"BIP39"})",
              422),
         [](ApiRow& r) {
           // The message lists the accepted names, which are in small letters; "BIP39" is not
           // folded to match.
           r.body_contains = k422 + "word_list: unknown variant `BIP39`, expected `eff` or `bip39`";
         }),
    with(post("passphrase_variant_object", "passphrase",
              R"({"word_count":3,"word_list":{"bip39":null},"separator":""})", 200),
         [](ApiRow& r) { r.check = generated(chars(kLower, 0), 3 * 11.0); }),
    with(post("memorable_empty_object", "memorable", "{}", 200),
         [](ApiRow& r) { r.check = generated(kMemorable); }),
    with(post("memorable_empty_body", "memorable", "", 400),
         [](ApiRow& r) {
           // An empty body is not taken for an empty object: "{}" in the row before yields a
           // value, while no text at all is a parse error.
           r.body_contains = "Failed to parse the request body as JSON: ";
           r.content_type = kText;
         }),
    with(post("pin_six", "pin", R"({"length":6})", 200),
         [](ApiRow& r) { r.check = generated(chars(kDigits, 6), 6 * std::log2(10.0)); }),
    with(post("pin_missing_length", "pin", "{}", 422),
         [](ApiRow& r) { r.body_is = k422 + "missing field `length` at line 1 column 2"; }),
    with(post("pin_array_form", "pin", "[3]", 200),
         [](ApiRow& r) { r.check = generated(chars(kDigits, 4)); }),
    {.name = "uuid_ignores_query_and_body",
     .method = "GET",
     .target = "/api/generate/uuid?x=1",
     .body = "not json",
     .status = 200,
     .content_type = "application/json",
     .check =
         [](ApiServer&, const CurlReply& r) {
           auto doc = body_json(r);
           // Only the value is returned, without the entropy and strength that the password,
           // passphrase and PIN replies carry. The stray query and the body that is not JSON must
           // have no effect.
           EXPECT_EQ(keys_of(doc), std::vector<std::string>{"value"});
           EXPECT_TRUE(kUuid(doc["value"].get<std::string>()));
         },
     .log = LogLine::Client,
     .log_action = "generate"},
    with(post("strength_empty", "strength", R"({"password":""})", 200),
         [](ApiRow& r) {
           // The full text is compared, which fixes the number forms too: the entropy is written
           // 0.0 and the score 0. An empty password is rated, not refused.
           r.body_is =
               R"({"entropy_bits":0.0,"crack_time_display":"instant","score":0,"label":"Very Weak",)"
               R"("suggestions":["Add more characters or use a passphrase",)"
               R"("Consider using at least 12 characters",)"
               R"("Mix uppercase, lowercase, numbers, and symbols"]})";
           r.content_type = "application/json";
         }),
    with(post("strength_strong", "strength", R"({"password":"Xq7!mzRRp2","other":[1]})", 200),
         [](ApiRow& r) {
           r.check = [](ApiServer&, const CurlReply& reply) {
             auto doc = body_json(reply);
             // Ten characters at log2(94), about 6.55 bits each, make 65.5; less 3 that leaves
             // about 62.5 bits.
             EXPECT_NEAR(doc["entropy_bits"].get<double>(), 10 * std::log2(94.0) - 3, 1e-9);
             EXPECT_EQ(doc["score"], 3);
             EXPECT_EQ(doc["label"], "Strong");
             EXPECT_EQ(doc["crack_time_display"], "39 days");
             // An empty array is expected, so the key must be there and must not be null.
             EXPECT_EQ(doc["suggestions"], nlohmann::ordered_json::array());
           };
         }),
    with(post("strength_null_password", "strength", R"({"password":null})", 422),
         [](ApiRow& r) { r.body_contains = k422 + "password: invalid type: null"; }),
    with(post("strength_without_password", "strength", R"({"x":1})", 422),
         [](ApiRow& r) { r.body_is = k422 + "missing field `password` at line 1 column 7"; }),
    with(post("bulk_uuid_default_count", "bulk", R"({"type":"uuid","options":"x"})", 200),
         [](ApiRow& r) {
           r.content_type = "application/json";
           // Without a count ten values are made, and for this type the odd "options" string is
           // not looked at. The next two rows show the limits: 0 is raised to 1 and 1000 is cut to
           // 100.
           r.check = values(10, kUuid);
           r.log = LogLine::Client;
           r.log_action = "generate";
         }),
    with(post("bulk_count_zero", "bulk", R"({"type":"uuid","count":0})", 200),
         [](ApiRow& r) { r.check = values(1, kUuid); }),
    with(post("bulk_count_1000", "bulk", R"({"type":"uuid","count":1000})", 200),
         [](ApiRow& r) { r.check = values(100, kUuid); }),
    with(post("bulk_pins", "bulk", R"({"type":"pin","options":{"length":6},"count":3})", 200),
         [](ApiRow& r) { r.check = values(3, chars(kDigits, 6)); }),
    with(post("bulk_array_form", "bulk", R"(["pin",{"length":4},2])", 200),
         [](ApiRow& r) { r.check = values(2, chars(kDigits, 4)); }),
    with(post("bulk_memorable_defaults", "bulk", R"({"type":"memorable"})", 200),
         [](ApiRow& r) { r.check = values(10, kMemorable); }),
    with(post("bulk_options_last_duplicate_wins", "bulk",
              R"({"type":"password","options":{"length":8,"length":12}})", 200),
         [](ApiRow& r) { r.check = values(10, chars(kAlnum, 12)); }),
    with(post("bulk_pin_missing_length", "bulk", R"({"type":"pin"})", 400),
         [](ApiRow& r) {
           // The single PIN route answers the same omission with 422, the prefix and a position.
           // In bulk a fault inside the options gives 400 and the bare message, while a fault in
           // the outer object, such as a negative count or a repeated type, still gives 422.
           r.body_is = "missing field `length`";
           r.content_type = kText;
         }),
    with(post("bulk_passphrase_missing_count", "bulk", R"({"type":"passphrase"})", 400),
         [](ApiRow& r) { r.body_is = "missing field `word_count`"; }),
    with(post("bulk_memorable_null_options", "bulk", R"({"type":"memorable","options":null})",
              400),
         [](ApiRow& r) { r.body_is = "invalid type: null, expected struct MemorableOptions"; }),
    with(post("bulk_type_case", "bulk", R"({"type":"Password","options":{"length":8}})", 400),
         [](ApiRow& r) { r.body_is = "Unknown type: Password"; }),
    with(post("bulk_type_empty", "bulk", R"({"type":""})", 400),
         [](ApiRow& r) { r.body_is = "Unknown type: "; }),
    with(post("bulk_no_class", "bulk",
              R"({"type":"password","options":{"length":16,"uppercase":false,"lowercase":false,"numbers":false}})",
              400),
         [](ApiRow& r) { r.body_is = "At least one character category must be enabled"; }),
    with(post("bulk_negative_count", "bulk",
              R"({"type":"password","options":{"length":12},"count":-1})", 422),
         [](ApiRow& r) { r.body_contains = k422 + "count: invalid value: integer `-1`"; }),
    with(post("bulk_duplicate_type", "bulk", R"({"type":"pin","type":"uuid"})", 422),
         [](ApiRow& r) { r.body_contains = k422 + "duplicate field `type` at line 1"; }),
    with(post("bulk_without_type", "bulk", R"({"count":2})", 422),
         [](ApiRow& r) { r.body_contains = k422 + "missing field `type`"; }),
};
SORVEL_API_ROWS(Generator, kGeneratorRows);

}  // namespace
}  // namespace sorvel::testing
