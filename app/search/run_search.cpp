#include "app/search/run_search.h"

#include <charconv>
#include <cmath>
#include <memory>

#include "app/search/search_engine.h"
#include "app/search/search_text.h"
#include "core/pages/text.h"
#include "core/util/utf8.h"
#include "core/util/json.h"
#include "quernix/collector/top_docs.h"
#include "quernix/query/boolean_query.h"
#include "quernix/query/boost_query.h"
#include "quernix/query/phrase_prefix_query.h"
#include "quernix/query/query_parser.h"
#include "quernix/query/range_query.h"

namespace sorvel {
namespace {

using quernix::Occur;
using QueryPtr = std::unique_ptr<quernix::Query>;

std::string json_text(std::string_view s) { return core::dump_compact(nlohmann::json(std::string(s))); }

std::string score_json(float score) {
  if (!std::isfinite(score)) return "null";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, score);
  return ec == std::errc{} ? std::string(buf, end) : "null";
}

struct FieldBoost {
  quernix::Field field;
  float boost;
};

std::vector<FieldBoost> default_fields(const SearchFields& f) {
  return {{f.title, 3.0F}, {f.tags, 2.0F}, {f.secret_labels, 2.0F}, {f.content, 1.0F}};
}

quernix::QueryParser make_parser(const SearchEngine& engine) {
  std::vector<quernix::Field> fields;
  for (const auto& fb : default_fields(engine.fields)) fields.push_back(fb.field);
  quernix::QueryParser parser(engine.index.schema(), fields, engine.index.tokenizers());
  for (const auto& fb : default_fields(engine.fields)) parser.set_field_boost(fb.field, fb.boost);
  parser.set_conjunction_by_default();
  return parser;
}

SearchResult<QueryPtr> parse(const quernix::QueryParser& parser, std::string_view text) {
  auto q = parser.parse_query(text);
  if (!q) return std::unexpected(SearchError::query_parse(q.error().message()));
  return std::move(*q);
}

QueryPtr both(QueryPtr a, QueryPtr b) {
  std::vector<quernix::BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::Must, std::move(a));
  clauses.emplace_back(Occur::Must, std::move(b));
  return std::make_unique<quernix::BooleanQuery>(std::move(clauses));
}

// The word being typed: a term starting with its last word must follow its other words, in
// any of the four text fields.
QueryPtr tail_query(const SearchEngine& engine, std::string_view last_word) {
  std::vector<std::string> words = query_words(last_word);
  std::vector<quernix::BooleanQuery::Clause> clauses;
  if (!words.empty()) {
    for (const auto& fb : default_fields(engine.fields)) {
      std::vector<quernix::Term> terms;
      for (const auto& w : words) terms.push_back(quernix::Term::from_field_text(fb.field, w));
      auto phrase = std::make_unique<quernix::PhrasePrefixQuery>(quernix::PhrasePrefixQuery::make(std::move(terms)));
      clauses.emplace_back(Occur::Should, std::make_unique<quernix::BoostQuery>(std::move(phrase), fb.boost));
    }
  }
  return std::make_unique<quernix::BooleanQuery>(std::move(clauses));
}

// The pages filed in `folder` or below it, as a clause that adds nothing to a hit's score: the
// folder's own term, and every term from the name and "/" up to the name and "0" (the byte after
// "/"), however many there are.
QueryPtr folder_filter(std::string_view folder) {
  using quernix::ByteBound;
  auto bytes = [&](std::string_view tail) {
    std::vector<std::uint8_t> out(folder.begin(), folder.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  auto range = [](ByteBound lower, ByteBound upper) {
    return std::make_unique<quernix::RangeQuery>("folder", quernix::Type::Str, std::move(lower),
                                                 std::move(upper));
  };
  std::vector<quernix::BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::Should, range(ByteBound::included(bytes("")), ByteBound::included(bytes(""))));
  clauses.emplace_back(Occur::Should, range(ByteBound::included(bytes("/")), ByteBound::excluded(bytes("0"))));
  return std::make_unique<quernix::BoostQuery>(std::make_unique<quernix::BooleanQuery>(std::move(clauses)), 0.0F);
}

bool is_space_at(std::string_view s, std::size_t i, std::size_t& size) {
  auto ch = core::decode_utf8(s, i);
  size = ch.size;
  return ch.valid && core::is_unicode_space(ch.code);
}

// The text after the last white space character, and the text before it (none without one).
void split_last_word(std::string_view t, std::string_view& head, std::string_view& last, bool& has_head) {
  has_head = false;
  last = t;
  for (std::size_t i = 0, size = 0; i < t.size(); i += size) {
    if (is_space_at(t, i, size)) {
      has_head = true;
      head = t.substr(0, i);
      last = t.substr(i + size);
    }
  }
}

std::string first_text(const quernix::Document& doc, quernix::Field field) {
  for (const auto& fv : doc.field_values)
    if (fv.field == field) {
      const std::string* s = fv.value.as_str();
      return s ? *s : std::string();
    }
  return {};
}

}  // namespace

std::string SearchHit::to_json() const {
  return "{\"page_id\":" + json_text(page_id) + ",\"title\":" + json_text(title) +
         ",\"snippet\":" + json_text(snippet) + ",\"folder\":" + json_text(folder) +
         ",\"path\":" + json_text(path) + ",\"score\":" + score_json(score) + "}";
}

std::string hits_json(const std::vector<SearchHit>& hits) {
  std::string out = "[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ',';
    out += hits[i].to_json();
  }
  return out + "]";
}

SearchResult<std::vector<SearchHit>> run_search(const SearchEngine& engine, std::string_view q,
                                                const SearchScope& scope, std::size_t limit) {
  // The parser sees parts of the text; its bound on the length holds for the whole.
  if (auto too_long = quernix::check_query_length(q)) {
    return std::unexpected(SearchError::query_parse(too_long->message()));
  }
  std::string_view t = core::trim_unicode(q);
  if (t.empty()) return std::vector<SearchHit>{};
  quernix::Searcher searcher = engine.reader.searcher();
  quernix::QueryParser parser = make_parser(engine);

  std::string_view head, last;
  bool has_head = false;
  split_last_word(t, head, last, has_head);
  // The parser reads a "*" as a prefix only after a quoted phrase; after a bare word it is part
  // of the word and the tokenizer drops it, so "gam*" would need the whole word "gam". A bare
  // word with trailing asterisks is the beginning of a word, as it is without them.
  std::string_view begun = last;
  while (begun.ends_with('*')) begun.remove_suffix(1);
  const bool starred_word = begun.size() != last.size() && begun.size() >= 2 &&
                            !begun.ends_with('"') && !begun.ends_with('\'');
  if (starred_word) last = begun;
  const bool whole = (t.size() >= 1 && t.front() == '"' && t.back() == '"') ||
                     (t.ends_with('*') && !starred_word) ||
                     last.find(':') != std::string_view::npos || last.size() < 2;

  QueryPtr query;
  if (whole) {
    auto parsed = parse(parser, q);
    if (!parsed) return std::unexpected(parsed.error());
    query = std::move(*parsed);
  } else {
    query = tail_query(engine, last);
    if (has_head) {
      auto parsed = parse(parser, head);
      if (!parsed) return std::unexpected(parsed.error());
      query = both(std::move(*parsed), std::move(query));
    }
  }
  // The user's query and the filter stay two clauses: no text of the user's can reach into
  // the filter.
  if (scope.kind == SearchScope::Kind::SecretsOnly) {
    auto filter = parse(parser, "has_secrets:true");
    if (!filter) return std::unexpected(filter.error());
    query = both(std::move(query), std::move(*filter));
  }
  if (scope.kind == SearchScope::Kind::Folder) query = both(std::move(query), folder_filter(scope.folder));

  auto collector = quernix::TopDocs::with_limit(limit);
  if (!collector) return std::unexpected(index_failure("search failed: ", collector.error()));
  auto top = searcher.search(*query, *collector);
  if (!top) return std::unexpected(index_failure("search failed: ", top.error()));

  std::vector<SearchHit> hits;
  const SearchFields& f = engine.fields;
  for (const auto& scored : *top) {
    auto doc = searcher.doc(scored.doc);
    if (!doc) return std::unexpected(index_failure("failed to retrieve doc: ", doc.error()));
    SearchHit hit;
    hit.folder = first_text(*doc, f.folder);
    hit.page_id = first_text(*doc, f.page_id);
    hit.title = first_text(*doc, f.title);
    hit.path = first_text(*doc, f.path);
    hit.snippet = build_snippet(first_text(*doc, f.content), q);
    hit.score = scored.score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace sorvel
