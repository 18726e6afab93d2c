/*
 * Reads the options of a schema field from JSON, writes them back, and answers questions that span
 * the field types. read_field_type_options picks a reader by type index; the reader opens a Record
 * with a fixed list of member names and then fetches members by their place in that list. The
 * first failing member ends the read and its error is passed up. field_type_options_json is the
 * counterpart, and its keys must stay the ones the readers look up. The numeric index of a type is
 * also its place in the options variant.
 */
#include "quernix/schema/field_type.h"

#include "quernix/common/json_record.h"

namespace quernix {
namespace {

using json::Record;
using json::Value;

// The place of a name is the numeric value of its RecordOption, used by casts in both directions.
// Reordering either side alone would silently change the meaning of stored schemas.
constexpr std::string_view kRecordNames[] = {"basic", "freq", "position"};
// Tied to DatePrecision by position in the same way.
constexpr std::string_view kPrecisionNames[] = {"seconds", "milliseconds", "microseconds",
                                                "nanoseconds"};

// The fallback covers a missing member only. A null that is present goes on to read_bool, unlike
// in fieldnorms_or_indexed.
json::Result<bool> flag_or(const Record& r, std::size_t i, bool fallback) {
  const Value* v = r.get(i);
  if (v == nullptr) return fallback;
  return json::read_bool(*v);
}

// A missing member gives the error of require(), a present one whatever read_bool makes of it.
json::Result<bool> flag_required(const Record& r, std::size_t i) {
  auto v = r.require(i);
  if (!v) return std::unexpected(v.error());
  return json::read_bool(**v);
}

// fieldnorms of numeric and bytes fields: null counts as missing, and missing means "indexed".
json::Result<bool> fieldnorms_or_indexed(const Record& r, std::size_t i, bool indexed) {
  const Value* v = r.get(i);
  if (v == nullptr || v->is_null()) return indexed;
  return json::read_bool(*v);
}

// A missing record or tokenizer keeps the default of TextFieldIndexing, and missing fieldnorms
// count as true.
json::Result<TextFieldIndexing> read_text_indexing(const Value& v) {
  auto r = Record::open(v, "struct TextFieldIndexing", {"record", "fieldnorms", "tokenizer"},
                        "struct TextFieldIndexing with 3 elements");
  if (!r) return std::unexpected(r.error());
  TextFieldIndexing out;
  if (const Value* rec = r->get(0)) {
    auto idx = json::read_variant(*rec, kRecordNames);
    if (!idx) return std::unexpected(idx.error());
    // The index comes from kRecordNames, so "position" gives 2 and becomes the enumerator with
    // that value.
    out.record = static_cast<RecordOption>(*idx);
  }
  auto norms = flag_or(*r, 1, true);
  if (!norms) return std::unexpected(norms.error());
  out.fieldnorms = *norms;
  if (const Value* tok = r->get(2)) {
    auto name = json::read_string(*tok);
    if (!name) return std::unexpected(name.error());
    out.tokenizer = std::move(*name);
  }
  return out;
}

// Absent and null both give an empty optional, which means the field is not indexed. An object,
// even one that leaves members out, turns indexing on.
json::Result<std::optional<TextFieldIndexing>> read_optional_indexing(const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<TextFieldIndexing>{};
  auto idx = read_text_indexing(*v);
  if (!idx) return std::unexpected(idx.error());
  return std::optional<TextFieldIndexing>(std::move(*idx));
}

// Tries the boolean form, then the {"with_tokenizer": name} form; any other shape gets the one
// fixed error, whatever went wrong inside the attempts.
json::Result<FastFieldTextOptions> read_fast_text(const Value& v) {
  json::Error untagged =
      json::custom("data did not match any variant of untagged enum FastFieldTextOptions");
  if (v.kind == Value::Kind::Bool) return FastFieldTextOptions{v.boolean, std::nullopt};
  if (!v.is_object()) return std::unexpected(untagged);
  auto r = Record::open(v, "struct variant FastFieldTextOptions::EnabledWithTokenizer",
                        {"with_tokenizer"}, "");
  // The order of the tests matters: r must hold a record before get(0) is called, and get(0) must
  // be non-null before its kind is read.
  if (!r || r->get(0) == nullptr || r->get(0)->kind != Value::Kind::String)
    return std::unexpected(untagged);
  // enabled stays false here; the tokenizer name alone carries the choice, which is why
  // fast_text_json looks at the name first.
  return FastFieldTextOptions{false, r->get(0)->text};
}

// Only a missing member means the default. A null reaches read_fast_text, is neither boolean nor
// object, and gets the untagged error.
json::Result<FastFieldTextOptions> read_fast_text_or_off(const Value* v) {
  if (v == nullptr) return FastFieldTextOptions{};
  return read_fast_text(*v);
}

// No member is required here: missing indexing leaves the text unindexed, and the three others
// fall back to off.
json::Result<FieldType> read_text(const Value& v) {
  auto r = Record::open(v, "struct TextOptions", {"indexing", "stored", "fast", "coerce"},
                        "struct TextOptions with 4 elements");
  if (!r) return std::unexpected(r.error());
  TextOptions o;
  auto indexing = read_optional_indexing(r->get(0));
  if (!indexing) return std::unexpected(indexing.error());
  o.indexing = std::move(*indexing);
  auto stored = flag_or(*r, 1, false);
  if (!stored) return std::unexpected(stored.error());
  o.stored = *stored;
  auto fast = read_fast_text_or_off(r->get(2));
  if (!fast) return std::unexpected(fast.error());
  o.fast = std::move(*fast);
  auto coerce = flag_or(*r, 3, false);
  if (!coerce) return std::unexpected(coerce.error());
  o.coerce = *coerce;
  return FieldType::str(std::move(o));
}

json::Result<NumericOptions> read_numeric(const Value& v) {
  auto r = Record::open(v, "struct NumericOptionsDeser",
                        {"indexed", "fieldnorms", "fast", "stored", "coerce"},
                        "struct NumericOptionsDeser with 5 elements");
  if (!r) return std::unexpected(r.error());
  NumericOptions o;
  // Must be read before fieldnorms, whose fallback is this flag. With indexed true, stored false
  // and nothing else given, fieldnorms becomes true while fast and coerce become false.
  auto indexed = flag_required(*r, 0);
  if (!indexed) return std::unexpected(indexed.error());
  o.indexed = *indexed;
  auto norms = fieldnorms_or_indexed(*r, 1, o.indexed);
  if (!norms) return std::unexpected(norms.error());
  o.fieldnorms = *norms;
  auto fast = flag_or(*r, 2, false);
  if (!fast) return std::unexpected(fast.error());
  o.fast = *fast;
  auto stored = flag_required(*r, 3);
  if (!stored) return std::unexpected(stored.error());
  o.stored = *stored;
  auto coerce = flag_or(*r, 4, false);
  if (!coerce) return std::unexpected(coerce.error());
  o.coerce = *coerce;
  return o;
}

// Unlike the numeric reader, this one requires fieldnorms and does not derive it from indexed. A
// missing precision keeps the default of DateOptions.
json::Result<FieldType> read_date(const Value& v) {
  auto r = Record::open(v, "struct DateOptions",
                        {"indexed", "fieldnorms", "fast", "stored", "precision"},
                        "struct DateOptions with 5 elements");
  if (!r) return std::unexpected(r.error());
  DateOptions o;
  auto indexed = flag_required(*r, 0);
  if (!indexed) return std::unexpected(indexed.error());
  auto norms = flag_required(*r, 1);
  if (!norms) return std::unexpected(norms.error());
  auto fast = flag_or(*r, 2, false);
  if (!fast) return std::unexpected(fast.error());
  auto stored = flag_required(*r, 3);
  if (!stored) return std::unexpected(stored.error());
  o.indexed = *indexed;
  o.fieldnorms = *norms;
  o.fast = *fast;
  o.stored = *stored;
  if (const Value* p = r->get(4)) {
    auto idx = json::read_variant(*p, kPrecisionNames);
    if (!idx) return std::unexpected(idx.error());
    o.precision = static_cast<DatePrecision>(*idx);
  }
  return FieldType::date(o);
}

json::Result<FieldType> read_facet(const Value& v) {
  auto r = Record::open(v, "struct FacetOptions", {"stored"}, "struct FacetOptions with 1 element");
  if (!r) return std::unexpected(r.error());
  auto stored = flag_required(*r, 0);
  if (!stored) return std::unexpected(stored.error());
  return FieldType::facet(FacetOptions{*stored});
}

json::Result<FieldType> read_bytes(const Value& v) {
  auto r = Record::open(v, "struct BytesOptionsDeser", {"indexed", "fieldnorms", "fast", "stored"},
                        "struct BytesOptionsDeser with 4 elements");
  if (!r) return std::unexpected(r.error());
  BytesOptions o;
  auto indexed = flag_required(*r, 0);
  if (!indexed) return std::unexpected(indexed.error());
  o.indexed = *indexed;
  auto norms = fieldnorms_or_indexed(*r, 1, o.indexed);
  if (!norms) return std::unexpected(norms.error());
  o.fieldnorms = *norms;
  // Required here, whereas the numeric and date readers let a missing fast mean false.
  auto fast = flag_required(*r, 2);
  if (!fast) return std::unexpected(fast.error());
  o.fast = *fast;
  auto stored = flag_required(*r, 3);
  if (!stored) return std::unexpected(stored.error());
  o.stored = *stored;
  return FieldType::bytes(o);
}

json::Result<FieldType> read_json_object(const Value& v) {
  auto r = Record::open(v, "struct JsonObjectOptions",
                        {"stored", "indexing", "fast", "expand_dots_enabled"},
                        "struct JsonObjectOptions with 4 elements");
  if (!r) return std::unexpected(r.error());
  JsonObjectOptions o;
  auto stored = flag_required(*r, 0);
  if (!stored) return std::unexpected(stored.error());
  o.stored = *stored;
  // The array form has no default for indexing: it must be given, null for absent.
  if (r->from_array()) {
    if (auto present = r->require(1); !present) return std::unexpected(present.error());
  }
  // In the object form a missing member arrives as a null pointer and means not indexed, the same
  // as an explicit null.
  auto indexing = read_optional_indexing(r->get(1));
  if (!indexing) return std::unexpected(indexing.error());
  o.indexing = std::move(*indexing);
  // Required in both forms, so a JSON field has to state its fast setting, while a text field may
  // leave it out.
  auto fast_value = r->require(2);
  if (!fast_value) return std::unexpected(fast_value.error());
  auto fast = read_fast_text(**fast_value);
  if (!fast) return std::unexpected(fast.error());
  o.fast = std::move(*fast);
  auto expand = flag_or(*r, 3, false);
  if (!expand) return std::unexpected(expand.error());
  o.expand_dots_enabled = *expand;
  return FieldType::json_object(std::move(o));
}

json::Result<FieldType> read_ip(const Value& v) {
  auto r = Record::open(v, "struct IpAddrOptions", {"fast", "stored", "indexed", "fieldnorms"},
                        "struct IpAddrOptions with 4 elements");
  if (!r) return std::unexpected(r.error());
  bool flags[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto f = flag_required(*r, i);
    if (!f) return std::unexpected(f.error());
    flags[i] = *f;
  }
  // The flags go into the struct by position, so the name list above and the members of
  // IpAddrOptions must keep the same order: fast, stored, indexed, fieldnorms. As they are four
  // booleans, a swap would still compile.
  return FieldType::ip_addr(IpAddrOptions{flags[0], flags[1], flags[2], flags[3]});
}

Value indexing_json(const TextFieldIndexing& idx) {
  Value o = Value::object();
  o.add("record", Value::of_string(std::string(kRecordNames[static_cast<int>(idx.record)])));
  o.add("fieldnorms", Value::of_bool(idx.fieldnorms));
  o.add("tokenizer", Value::of_string(idx.tokenizer));
  return o;
}

Value fast_text_json(const FastFieldTextOptions& f) {
  // With a tokenizer set, the enabled flag is not written, so reading the result back gives
  // enabled false and the same name.
  if (!f.with_tokenizer) return Value::of_bool(f.enabled);
  Value o = Value::object();
  o.add("with_tokenizer", Value::of_string(*f.with_tokenizer));
  return o;
}

}  // namespace

// Indexes 1 to 4 are U64, I64, F64 and Bool, which share one options struct. They are picked by
// index because std::get by type needs a type that occurs once in the variant. The pointer refers
// into this object and is null for the other field types.
const NumericOptions* FieldType::numeric_options() const {
  switch (options.index()) {
    case 1:
      return &std::get<1>(options);
    case 2:
      return &std::get<2>(options);
    case 3:
      return &std::get<3>(options);
    case 4:
      return &std::get<4>(options);
    default:
      return nullptr;
  }
}

// Null has two meanings: a text or JSON field without indexing, or a field type that has no such
// options. Callers that need to tell them apart must check the type too. The pointer refers into
// this object.
const TextFieldIndexing* FieldType::text_indexing() const {
  if (auto* t = text_options()) return t->indexing ? &*t->indexing : nullptr;
  if (auto* j = json_object_options()) return j->indexing ? &*j->indexing : nullptr;
  return nullptr;
}

bool FieldType::is_fast() const {
  if (auto* t = text_options()) return t->fast.is_on();
  if (auto* j = json_object_options()) return j->fast.is_on();
  // A facet has no fast flag to consult; it counts as fast whatever its options say, and
  // is_indexed() treats it likewise.
  if (facet_options()) return true;
  if (auto* ip = ip_addr_options()) return ip->fast;
  if (auto* n = numeric_options()) return n->fast;
  if (auto* d = date_options()) return d->fast;
  if (auto* b = bytes_options()) return b->fast;
  return false;
}

bool FieldType::is_indexed() const {
  // Text and JSON fields have no indexed flag; the presence of their indexing options is the
  // answer.
  if (text_options() || json_object_options()) return text_indexing() != nullptr;
  if (facet_options()) return true;
  if (auto* ip = ip_addr_options()) return ip->indexed;
  if (auto* n = numeric_options()) return n->indexed;
  if (auto* d = date_options()) return d->indexed;
  if (auto* b = bytes_options()) return b->indexed;
  return false;
}

bool FieldType::is_stored() const {
  // Compiles only while each alternative of the variant has a stored member, so a new field type
  // must bring one.
  return std::visit([](const auto& o) { return o.stored; }, options);
}

// The cases must follow the order of the variant alternatives, the same numbering that
// numeric_options() uses.
json::Result<FieldType> read_field_type_options(std::size_t type_index, const json::Value& v) {
  switch (type_index) {
    case 0:
      return read_text(v);
    case 1:
    case 2:
    case 3:
    case 4: {
      // The four numeric types share one reader, and the index then picks the wrapper: the same
      // options become a U64 field for 1 and a Bool field for 4.
      auto n = read_numeric(v);
      if (!n) return std::unexpected(n.error());
      if (type_index == 1) return FieldType::u64(*n);
      if (type_index == 2) return FieldType::i64(*n);
      if (type_index == 3) return FieldType::f64(*n);
      return FieldType::boolean(*n);
    }
    case 5:
      return read_date(v);
    case 6:
      return read_facet(v);
    case 7:
      return read_bytes(v);
    case 8:
      return read_json_object(v);
    case 9:
      return read_ip(v);
    default:
      // Reached for 10 and above, which becomes an error for the caller.
      return std::unexpected(json::custom("unknown field type index " + std::to_string(type_index)));
  }
}

// Walks the accessors until one returns non-null; since a field has one kind of options, a single
// branch fills the object.
json::Value field_type_options_json(const FieldType& type) {
  Value o = Value::object();
  auto flag = [&](std::string key, bool b) { o.add(std::move(key), Value::of_bool(b)); };
  if (auto* t = type.text_options()) {
    if (t->indexing) o.add("indexing", indexing_json(*t->indexing));
    flag("stored", t->stored);
    o.add("fast", fast_text_json(t->fast));
    // Written only when true, as in the numeric branch, because the readers take a missing coerce
    // as false.
    if (t->coerce) flag("coerce", true);
  } else if (auto* n = type.numeric_options()) {
    flag("indexed", n->indexed);
    flag("fieldnorms", n->fieldnorms);
    flag("fast", n->fast);
    flag("stored", n->stored);
    if (n->coerce) flag("coerce", true);
  } else if (auto* d = type.date_options()) {
    flag("indexed", d->indexed);
    flag("fieldnorms", d->fieldnorms);
    flag("fast", d->fast);
    flag("stored", d->stored);
    o.add("precision",
          Value::of_string(std::string(kPrecisionNames[static_cast<int>(d->precision)])));
  } else if (auto* f = type.facet_options()) {
    // Being indexed and fast is fixed for a facet, so stored is the one setting to save.
    flag("stored", f->stored);
  } else if (auto* b = type.bytes_options()) {
    flag("indexed", b->indexed);
    flag("fieldnorms", b->fieldnorms);
    flag("fast", b->fast);
    flag("stored", b->stored);
  } else if (auto* j = type.json_object_options()) {
    flag("stored", j->stored);
    // Absent indexing is written as null here but left out for a text field.
    // read_optional_indexing turns both into an empty optional, so either survives a round trip.
    o.add("indexing", j->indexing ? indexing_json(*j->indexing) : Value::null());
    o.add("fast", fast_text_json(j->fast));
    flag("expand_dots_enabled", j->expand_dots_enabled);
  } else if (auto* ip = type.ip_addr_options()) {
    flag("fast", ip->fast);
    flag("stored", ip->stored);
    flag("indexed", ip->indexed);
    flag("fieldnorms", ip->fieldnorms);
  }
  return o;
}

}  // namespace quernix
