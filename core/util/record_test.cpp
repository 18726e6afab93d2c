/*
 * Feeds JSON texts to the record reader and checks both the values that come out and the exact
 * wording of each refusal. The local record types return a schema that ties JSON keys to members,
 * and the reader works from it: which keys it takes, which may be absent, and which type name an
 * error shows. Manifest nests Entry and Snapshot, so one text reaches lists, maps, optionals and
 * inner records, while Device covers the form where a record arrives as an array. Member
 * initialisers matter too, since the tests check them as the values of absent fields.
 */
#include "core/util/record.h"

#include <gtest/gtest.h>

#include "core/util/json.h"

namespace sorvel::core {
namespace {

enum class Kind { Incremental, Snapshot };

// The position of the word in the list picks the enumerator, so the list order and the test on `i`
// must change together: "snapshot" is at 1 and gives Kind::Snapshot. A refused word returns before
// `out` is written.
FieldError read_kind(const nlohmann::json& v, Kind& out) {
  std::size_t i = 0;
  if (auto e = read_word(v, {"incremental", "snapshot"}, i)) return e;
  out = i == 0 ? Kind::Incremental : Kind::Snapshot;
  return std::nullopt;
}

// Both fields are required, so {"version": 1} is refused for its missing `blob_key`. The schema is
// a function-local static, built on the first call and shared by reference after that.
struct Snapshot {
  std::uint64_t version = 0;
  std::string blob_key;
  static const RecordSchema& record_schema() {
    static const RecordSchema s{
        "struct Snapshot",
        {field<&Snapshot::version>("version"), field<&Snapshot::blob_key>("blob_key")}};
    return s;
  }
};

// Only `version` is required. `blob_key` may also arrive under the key "blob_path", and `kind` is
// read from "bundle_type" through read_kind; without that key it stays Incremental.
struct Entry {
  std::uint64_t version = 0;
  std::string blob_key;
  Kind kind = Kind::Incremental;
  static const RecordSchema& record_schema() {
    static const RecordSchema s{
        "struct Entry",
        {field<&Entry::version>("version"),
         field<&Entry::blob_key>("blob_key", Presence::Optional, "blob_path"),
         field<&Entry::kind, read_kind>("bundle_type", Presence::Optional)}};
    return s;
  }
};

// The integer members differ in width and sign so that each limit can be tested on its own.
// `small` starts at 7 rather than 0, which lets a test tell a field left alone from one reset to
// zero.
struct Manifest {
  std::string vault_id;
  std::uint64_t current_version = 0;
  std::int64_t offset = 0;
  std::uint32_t small = 7;
  std::vector<Entry> bundles;
  std::optional<Snapshot> snapshot;
  std::optional<std::string> note;
  std::map<std::string, bool> flags;
  std::vector<float> vector;
  double scale = 1.0;
  static const RecordSchema& record_schema() {
    static const RecordSchema s{"struct Manifest",
                                {field<&Manifest::vault_id>("vault_id"),
                                 field<&Manifest::current_version>("current_version"),
                                 field<&Manifest::offset>("offset", Presence::Optional),
                                 field<&Manifest::small>("small", Presence::Optional),
                                 field<&Manifest::bundles>("bundles", Presence::Optional, "blobs"),
                                 field<&Manifest::snapshot>("snapshot", Presence::Optional),
                                 field<&Manifest::note>("note", Presence::Optional),
                                 field<&Manifest::flags>("flags", Presence::Optional),
                                 field<&Manifest::vector>("vector", Presence::Optional),
                                 field<&Manifest::scale>("scale", Presence::Optional)}};
    return s;
  }
};

// The closing `true` in the schema goes with the array form: Device is read from ["d1", 2], while
// Manifest, which lacks it, refuses a sequence. The order of the fields in the schema is then the
// order of the values in the array.
struct Device {
  std::string device_id;
  std::int64_t sync_version = 0;
  std::optional<std::string> last_seen;
  static const RecordSchema& record_schema() {
    static const RecordSchema s{
        "struct Device",
        {field<&Device::device_id>("device_id"), field<&Device::sync_version>("sync_version"),
         field<&Device::last_seen>("last_seen", Presence::Optional)},
        true};
    return s;
  }
};

TEST(RecordReader, ReadsEveryKindOfField) {
  // The numbers sit on the edges of their types: the largest u64, the smallest i64 and the largest
  // u32. The keys "extra" and "other" belong to no schema and must be passed over, at the top
  // level as well as inside a list element.
  auto m = read_json_text<Manifest>(
      R"({"extra": {"x": [1]}, "vault_id": "v", "current_version": 18446744073709551615,
      "offset": -9223372036854775808, "small": 4294967295, "blobs": [{"version": 3, "blob_path": "b/3"},
      {"version": 4, "bundle_type": "snapshot", "other": null}], "snapshot": {"version": 4, "blob_key": "s"},
      "note": null, "flags": {"a": true, "b": false}, "vector": [1, -0.5, 2.25], "scale": 2})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->vault_id, "v");
  EXPECT_EQ(m->current_version, 18446744073709551615ull);
  EXPECT_EQ(m->offset, INT64_MIN);
  EXPECT_EQ(m->small, 4294967295u);
  ASSERT_EQ(m->bundles.size(), 2u);
  // This element came in under "blobs" and "blob_path", so it checks the second names of both
  // fields. It has no "bundle_type", hence the Incremental below.
  EXPECT_EQ(m->bundles[0].blob_key, "b/3");
  EXPECT_EQ(m->bundles[0].kind, Kind::Incremental);
  EXPECT_EQ(m->bundles[1].kind, Kind::Snapshot);
  ASSERT_TRUE(m->snapshot);
  EXPECT_EQ(m->snapshot->blob_key, "s");
  // An explicit null for an optional member reads as no value, not as a type error.
  EXPECT_FALSE(m->note);
  EXPECT_EQ(m->flags, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
  // These fractions have exact binary forms, so comparing floats for equality is sound here. The
  // text gives 1 and 2 as integers, and floating-point members accept them.
  EXPECT_EQ(m->vector, (std::vector<float>{1.0f, -0.5f, 2.25f}));
  EXPECT_EQ(m->scale, 2.0);

  // Absent optional fields keep what the record was built with.
  auto bare = read_json_text<Manifest>(R"( {"current_version": 0, "vault_id": ""} )");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->small, 7u);
  EXPECT_TRUE(bare->bundles.empty());
  EXPECT_FALSE(bare->snapshot);

  // The same rules over a value already parsed.
  auto parsed = parse_json(R"({"vault_id": "p", "current_version": 2, "note": "n"})");
  ASSERT_TRUE(parsed);
  auto from_value = read_json_value<Manifest>(*parsed);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value->note, "n");
}

TEST(RecordReader, RefusalsNameTheFieldOrTheValue) {
  // The base is 37 characters long and has no braces, so cases can add members after it. The
  // columns below follow from that: in "{" + base + "} x" the x is character 41, the unclosed
  // object ends at 38 and is reported at 39, and the second "version" opens its quote at 68.
  const std::string base = R"("vault_id": "v", "current_version": 1)";
  // An integer outside the range is an "invalid value", as -1 for u64, while another kind of
  // number is an "invalid type", even 14.0. A field given under both its names is a duplicate
  // reported by its first name, `bundles`. With several fields missing, the one listed first in
  // the schema is named.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"vault_id": "v"})", "missing field `current_version`"},
      {R"({})", "missing field `vault_id`"},
      {"{" + base + R"(, "vault_id": "w"})", "duplicate field `vault_id`"},
      {"{" + base + R"(, "bundles": [], "blobs": []})", "duplicate field `bundles`"},
      {R"({"vault_id": "v", "current_version": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"vault_id": "v", "current_version": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"vault_id": "v", "current_version": 14.0})",
       "invalid type: floating point `14.0`, expected u64"},
      {R"({"vault_id": "v", "current_version": "5"})", "invalid type: string \"5\", expected u64"},
      {R"({"vault_id": null, "current_version": 1})", "invalid type: null, expected a string"},
      {R"({"vault_id": true, "current_version": 1})",
       "invalid type: boolean `true`, expected a string"},
      {"{" + base + R"(, "offset": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"{" + base + R"(, "small": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + base + R"(, "snapshot": [1]})", "invalid type: sequence, expected struct Snapshot"},
      {"{" + base + R"(, "snapshot": {"version": 1}})", "missing field `blob_key`"},
      {"{" + base + R"(, "bundles": {}})", "invalid type: map, expected a sequence"},
      {"{" + base + R"(, "bundles": [{"version": 1, "bundle_type": "weird"}]})",
       "unknown variant `weird`, expected `incremental` or `snapshot`"},
      {"{" + base + R"(, "flags": {"a": 1}})", "invalid type: integer `1`, expected a boolean"},
      {"{" + base + R"(, "vector": [1, "x"]})", "invalid type: string \"x\", expected f32"},
      {"[1, 2]", "invalid type: sequence, expected struct Manifest"},
      {R"("text")", "invalid type: string \"text\", expected struct Manifest"},
      {"{" + base + "} x", "trailing characters at line 1 column 41"},
      {"{" + base + R"(, "snapshot": {"version": 1, "version": 2}})",
       "duplicate key `version` at line 1 column 68"},
      {"{" + base, "EOF while parsing an object at line 1 column 39"},
  };
  for (const auto& c : cases) {
    auto r = read_json_text<Manifest>(c.text);
    // Stops at the first text that is wrongly accepted, because error() may only be called on a
    // result that holds an error. Printing the text shows which case failed.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(RecordReader, ARecordMayComeAsAnArrayOfItsValues) {
  auto d = read_json_text<Device>(R"(["d1", -4, "2025-01-01T00:00:00Z"])");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->device_id, "d1");
  EXPECT_EQ(d->sync_version, -4);
  EXPECT_EQ(d->last_seen, "2025-01-01T00:00:00Z");
  // Two values are enough because only the trailing `last_seen` is optional. One value is refused
  // below, and that message still counts all 3 elements.
  auto short_optional = read_json_text<Device>(R"(["d1", 2])");
  ASSERT_TRUE(short_optional) << short_optional.error();
  EXPECT_FALSE(short_optional->last_seen);
  EXPECT_EQ(read_json_text<Device>(R"(["d1"])").error(),
            "invalid length 1, expected struct Device with 3 elements");
  EXPECT_EQ(read_json_text<Device>(R"(["d1", 1, null, 4])").error(),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read_json_text<Device>(R"(["d1", "x"])").error(),
            "invalid type: string \"x\", expected i64");
  // A list of records reads each element by the same rules.
  auto list =
      read_json_text<std::vector<Device>>(R"([{"device_id": "a", "sync_version": 1}, ["b", 2]])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // The second element was written as an array and the first as an object, so one list may mix the
  // two forms.
  EXPECT_EQ((*list)[1].device_id, "b");
  EXPECT_EQ(read_json_text<std::vector<Device>>(R"([{"device_id": "a"}])").error(),
            "missing field `sync_version`");
  EXPECT_EQ(read_json_text<std::vector<Device>>("{}").error(),
            "invalid type: map, expected a sequence");
}

TEST(RecordReader, WordsNameTheirChoices) {
  // Starts outside the list's range, so the 1 checked below must have been written by read_word.
  std::size_t i = 9;
  EXPECT_EQ(read_word(nlohmann::json("b"), {"a", "b", "c"}, i), std::nullopt);
  EXPECT_EQ(i, 1u);
  // The wording depends on how many words are allowed: one stands alone, and three are introduced
  // by "one of". The pair joined by "or" is covered by the "weird" case above.
  EXPECT_EQ(read_word(nlohmann::json("z"), {"a"}, i), "unknown variant `z`, expected `a`");
  EXPECT_EQ(read_word(nlohmann::json("z"), {"a", "b", "c"}, i),
            "unknown variant `z`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(read_word(nlohmann::json(3), {"a"}, i), "invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace sorvel::core
