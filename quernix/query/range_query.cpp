/*
 * Turns a range over one field into a weight that yields the matching documents of a segment. The
 * weight method checks the field's type, then picks a road: fast numeric and address fields have
 * their bound bytes decoded into integers and their column scanned, while other fields stream the
 * dictionary terms between the raw bounds into a bit set. Both roads end in a scorer that gives
 * the boost as a constant, and both explain a document by running that scorer.
 */
#include "quernix/query/range_query.h"

#include "quernix/columnar/columnar_file.h"
#include "quernix/common/bitset.h"
#include "quernix/query/all_query.h"
#include "quernix/query/automaton_weight.h"
#include "quernix/query/bitset_doc_set.h"
#include "quernix/reader/fast_field_readers.h"
#include "quernix/reader/inverted_index_reader.h"
#include "quernix/reader/segment_reader.h"
#include "quernix/termdict/termdict.h"

namespace quernix {
namespace {

QuernixError invalid(std::string text) {
  return QuernixError::with_text(QuernixError::Kind::InvalidArgument, std::move(text));
}

std::string bytes_debug(const std::vector<uint8_t>& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

// An unbounded side leaves the switch and takes the final return, since it has no bytes to print.
std::string bound_debug(const ByteBound& b) {
  switch (b.kind) {
    case ByteBound::Kind::Included:
      return "Included(" + bytes_debug(b.value) + ")";
    case ByteBound::Kind::Excluded:
      return "Excluded(" + bytes_debug(b.value) + ")";
    case ByteBound::Kind::Unbounded:
      break;
  }
  return "Unbounded";
}

// The big-endian number in the first `width` bytes of a present bound; exact: no more bytes
// either.
template <class T>
Result<Bound<T>> number_bound(const ByteBound& b, size_t width, bool exact, std::string_view what) {
  // An open side carries no value, so it passes before the width is checked.
  if (b.is_unbounded()) return Bound<T>::unbounded();
  // This must come before the decoding loop, which reads `width` bytes without looking at the
  // size. When `exact` is false, extra bytes are accepted and ignored.
  if (b.value.size() < width || (exact && b.value.size() != width)) {
    return std::unexpected(invalid("A range bound of " + std::string(what) + " needs " +
                                   std::to_string(width) + " bytes, got " +
                                   std::to_string(b.value.size())));
  }
  T v = 0;
  // The most significant byte comes first: eight bytes ending in 1, 44 after six zeros give 1 *
  // 256 + 44 = 300.
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b.value[i];
  return Bound<T>{static_cast<typename Bound<T>::Kind>(b.kind), v};
}

// [start, end] of the bounds over a column's values; none when nothing can lie inside.
template <class T>
std::optional<std::pair<T, T>> value_range(const Bound<T>& lower, const Bound<T>& upper, T min,
                                           T max, bool raise_to_min) {
  // The largest value of T, used to catch an excluded lower bound that has nothing above it. For a
  // column spanning 5 to 90, excluded bounds 10 and 20 become the closed range [11, 19].
  const T top = ~T{0};
  T start = min, end = max;
  if (lower.kind == Bound<T>::Kind::Included) start = lower.value;
  if (lower.kind == Bound<T>::Kind::Excluded) {
    // Adding 1 here would wrap to 0 and turn an empty range into one that starts at the bottom.
    if (lower.value == top) return std::nullopt;
    start = lower.value + 1;
  }
  // An included lower bound of 2 on a column whose minimum is 5 starts at 5. With an upper bound
  // of 3 the range is then inverted, and the check below reports it as empty without a scan.
  if (raise_to_min) start = std::max(start, min);
  if (upper.kind == Bound<T>::Kind::Included) end = upper.value;
  if (upper.kind == Bound<T>::Kind::Excluded) {
    // Nothing lies below 0 in an unsigned type, and subtracting 1 would wrap to the largest value.
    if (upper.value == 0) return std::nullopt;
    end = upper.value - 1;
  }
  if (raise_to_min && end < start) return std::nullopt;
  return std::pair{start, end};
}

Result<Explanation> explain_const(const Weight& w, const SegmentReader& reader, DocId doc,
                                  const char* description) {
  auto s = w.scorer(reader, 1.0f);
  if (!s) return std::unexpected(s.error());
  // A scorer moves forward only, so its position is compared before seeking; one already past the
  // document, or exhausted, cannot match it. Otherwise seek stops at the first match at or after
  // the document, and landing elsewhere means no match.
  if ((*s)->doc() > doc || (*s)->seek(doc) != doc) return std::unexpected(does_not_match(doc));
  return Explanation(description, (*s)->score());
}

// The dictionary road. It keeps the bounds as raw bytes and looks the field up by name in each
// segment's schema when a scorer is made.
class RangeWeight final : public Weight {
 public:
  RangeWeight(std::string field, ByteBound lower, ByteBound upper, std::optional<uint64_t> limit)
      : field_(std::move(field)), lower_(std::move(lower)), upper_(std::move(upper)),
        limit_(limit) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override {
    auto field = reader.schema().get_field(field_);
    if (!field) return std::unexpected(field.error());
    auto index = reader.inverted_index(*field);
    if (!index) return std::unexpected(index.error());
    // The stream starts out covering the field's whole dictionary; each bound that is present
    // narrows one side, and an unbounded one leaves its side open.
    TermStreamerBuilder builder = (*index)->terms().range();
    if (lower_.kind == ByteBound::Kind::Included) builder.ge(lower_.value);
    if (lower_.kind == ByteBound::Kind::Excluded) builder.gt(lower_.value);
    if (upper_.kind == ByteBound::Kind::Included) builder.le(upper_.value);
    if (upper_.kind == ByteBound::Kind::Excluded) builder.lt(upper_.value);
    TermStreamer stream = builder.into_stream();
    // Gathering into a bit set keeps a document once even if several of its terms lie in the
    // range. When a limit is set, documents found only under terms beyond it are left out.
    auto docs = collect_term_docs(**index, stream, reader.max_doc(), limit_);
    if (!docs) return std::unexpected(docs.error());
    return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(*docs)), boost);
  }
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    return explain_const(*this, reader, doc, "RangeQuery");
  }

 private:
  std::string field_;
  ByteBound lower_, upper_;
  std::optional<uint64_t> limit_;
};

// The fast-field roads: T is uint64_t (numbers in their order-preserving form) or U128
// (addresses).
template <class T>
class FastFieldRangeWeight final : public Weight {
 public:
  FastFieldRangeWeight(std::string field, Bound<T> lower, Bound<T> upper)
      : field_(std::move(field)), lower_(lower), upper_(upper) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override {
    // One field name can come with several columns of different types, so the loop looks for the
    // first that suits T.
    auto handles = reader.fast_fields().columnar().read_columns(field_);
    if (!handles) return std::unexpected(QuernixError::from_io_error(handles.error()));
    for (const auto& handle : *handles) {
      // Skips the column when exactly one of the two is about addresses: a numeric weight passes
      // over address columns, and an address weight passes over everything else.
      if (constexpr bool ip = std::is_same_v<T, columnar::U128>;
          ip != (handle.type == columnar::ColumnType::IpAddr)) {
        continue;
      }
      auto opened = reader.fast_fields().columnar().open_column(handle);
      if (!opened) return std::unexpected(QuernixError::from_io_error(opened.error()));
      std::optional<columnar::Column<T>> column;
      // The choice has to be made at compile time, because the two branches produce columns of
      // different value types and each fits just one T.
      if constexpr (std::is_same_v<T, columnar::U128>) {
        if (auto* c = std::get_if<columnar::Column<columnar::U128>>(&*opened)) column = *c;
      } else {
        column = columnar::to_u64_column(*opened);
      }
      if (!column) continue;
      constexpr bool numeric = std::is_same_v<T, uint64_t>;
      auto range = value_range<T>(lower_, upper_, column->min_value(), column->max_value(),
                                  numeric);
      // An empty range on the first suitable column settles the segment; later columns are not
      // tried.
      if (!range) return std::make_unique<EmptyScorer>();
      return std::make_unique<ConstScorer<RangeDocSet<T>>>(
          RangeDocSet<T>(range->first, range->second, std::move(*column)), boost);
    }
    // A segment with no suitable column for the field matches nothing, which is not an error.
    return std::make_unique<EmptyScorer>();
  }
  Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override {
    return explain_const(*this, reader, doc, "Const");
  }

 private:
  std::string field_;
  Bound<T> lower_, upper_;
};

}  // namespace

std::string RangeQuery::debug() const {
  return "RangeQuery { field: " + debug_quote(field_) +
         ", value_type: " + std::string(type_name(value_type_)) +
         ", lower_bound: " + bound_debug(lower_) + ", upper_bound: " + bound_debug(upper_) +
         ", limit: " + (limit_ ? "Some(" + std::to_string(*limit_) + ")" : "None") + " }";
}

// Checks run from cheap to specific: the field must exist, its type must be the one the query was
// made for, and then the bounds must have the right width. Failures surface here, before any
// segment is opened.
Result<std::unique_ptr<Weight>> RangeQuery::weight(const EnableScoring& scoring) const {
  auto field = scoring.schema().get_field(field_);
  if (!field) return std::unexpected(field.error());
  const FieldEntry& entry = scoring.schema().field_entry(*field);
  const Type t = quernix::value_type(entry.field_type);
  // The bound bytes have meaning only for the type they were encoded from, so a mismatch is
  // refused before they are decoded.
  if (t != value_type_) {
    return std::unexpected(QuernixError::with_text(
        QuernixError::Kind::SchemaError,
        "Create a range query of the type " + std::string(type_name(value_type_)) +
            ", when the field given was of type " + std::string(type_name(t))));
  }
  const bool fast = entry.field_type.is_fast();
  if (fast && t == Type::IpAddr) {
    // An address bound must be exactly 16 bytes, where a numeric one below may be longer than its
    // 8.
    auto lo = number_bound<columnar::U128>(lower_, 16, true, "an address");
    if (!lo) return std::unexpected(lo.error());
    auto hi = number_bound<columnar::U128>(upper_, 16, true, "an address");
    if (!hi) return std::unexpected(hi.error());
    return std::make_unique<FastFieldRangeWeight<columnar::U128>>(field_, *lo, *hi);
  }
  // These types share one road because their values are compared as unsigned 64-bit integers. The
  // limit is not passed on, as it counts dictionary terms and a column scan visits none.
  if (fast && (t == Type::U64 || t == Type::I64 || t == Type::F64 || t == Type::Bool ||
               t == Type::Date)) {
    auto lo = number_bound<uint64_t>(lower_, 8, false, "a number");
    if (!lo) return std::unexpected(lo.error());
    auto hi = number_bound<uint64_t>(upper_, 8, false, "a number");
    if (!hi) return std::unexpected(hi.error());
    return std::make_unique<FastFieldRangeWeight<uint64_t>>(field_, *lo, *hi);
  }
  // Reached by fields that are not fast, and also by fast fields of the remaining types, such as
  // text. The bounds go on undecoded, so no width is required of them.
  return std::make_unique<RangeWeight>(field_, lower_, upper_, limit_);
}

}  // namespace quernix
