/*
 * Turns one leaf of the parsed query into a logical tree, checking it against the schema. The
 * leaf's type picks the path: a literal is spread over its target fields and each field's terms
 * are gathered into a clause, while ranges and sets name one field and turn each text into a
 * single term. Typed fields parse the text, and text fields run it through their tokenizer. Errors
 * are collected beside the tree, so a result can hold both. The scratch object carries analyzers
 * and the last token list from one field to the next.
 */
#include "quernix/query/query_parser.h"

#include <algorithm>

namespace quernix {
namespace {

using E = QueryParserError;
using K = QueryParserError::Kind;

E error(K kind, std::string text = {}, std::string text2 = {}) {
  return E::make(kind, std::move(text), std::move(text2));
}

// Kinds whose ranges and sets may be answered without an index when the field is fast. Bytes,
// facet, text and JSON fields have to be indexed.
bool is_fast_answerable(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool:
    case FieldTypeKind::Date:
    case FieldTypeKind::IpAddr:
      return true;
    default:
      return false;
  }
}

// The typed (non-text, non-JSON) field types: the same texts, errors and terms for literals,
// range bounds and set elements.
std::expected<Term, E> typed_term(Field field, FieldTypeKind kind, std::string_view text) {
  switch (kind) {
    case FieldTypeKind::U64: {
      auto v = parse_u64(text);
      if (!v) {
        E e = error(K::ExpectedInt);
        // The parse detail goes into its own member because the factory takes only texts; without
        // this line the message would report the default kind, Empty.
        e.int_error = v.error();
        return std::unexpected(e);
      }
      return Term::from_field_u64(field, *v);
    }
    case FieldTypeKind::I64: {
      auto v = parse_i64(text);
      if (!v) {
        E e = error(K::ExpectedInt);
        e.int_error = v.error();
        return std::unexpected(e);
      }
      return Term::from_field_i64(field, *v);
    }
    case FieldTypeKind::F64: {
      auto v = parse_f64(text);
      if (!v) {
        E e = error(K::ExpectedFloat);
        e.float_error = v.error();
        return std::unexpected(e);
      }
      return Term::from_field_f64(field, *v);
    }
    case FieldTypeKind::Bool:
      // Only these two exact spellings pass; \"True\" or \"1\" is refused.
      if (text == "true") return Term::from_field_bool(field, true);
      if (text == "false") return Term::from_field_bool(field, false);
      return std::unexpected(error(K::ExpectedBool));
    case FieldTypeKind::Date: {
      auto d = parse_rfc3339(text);
      if (!d) {
        E e = error(K::DateFormatError);
        e.date_error = d.error();
        return std::unexpected(e);
      }
      return Term::from_field_date(field, *d);
    }
    case FieldTypeKind::Facet: {
      auto f = Facet::from_text(text);
      if (!f) return std::unexpected(error(K::FacetFormatError, f.error().text));
      return Term::from_facet(field, *f);
    }
    case FieldTypeKind::Bytes: {
      auto b = decode_base64_strict(text);
      if (!b) {
        E e = error(K::ExpectedBase64);
        e.base64_error = b.error();
        return std::unexpected(e);
      }
      return Term::from_field_bytes(field, *b);
    }
    case FieldTypeKind::IpAddr: {
      auto ip = parse_ip_addr(text);
      // The reason is stored as plain text, so the message needs no separate member for address
      // errors.
      if (!ip) return std::unexpected(error(K::IpFormatError, std::string(addr_parse_error_text(ip.error()))));
      return Term::from_field_ip_addr(field, *ip);
    }
    default:
      // Both callers deal with text and JSON fields before they come here, so this answer covers a
      // kind that has no case above.
      return std::unexpected(error(K::UnsupportedQuery, "not a typed field"));
  }
}

}  // namespace

float QueryParser::field_boost(Field field) const {
  // A field without a configured boost counts as 1, which the literal conversion takes as a sign
  // to add no wrapper.
  auto it = boost_.find(field);
  return it == boost_.end() ? 1.0f : it->second;
}

// Looks the tokenizer up by the name in the field's options, or \"default\" for a field without
// text options. The error carries the tokenizer first and the field second, the order in which its
// message reads them.
std::expected<TextAnalyzer, E> QueryParser::analyzer_for(const FieldEntry& entry) const {
  const TextFieldIndexing* indexing = entry.field_type.text_indexing();
  std::string name = indexing ? indexing->tokenizer : "default";
  auto analyzer = tokenizer_manager_.get(name);
  if (!analyzer) return std::unexpected(error(K::UnknownTokenizer, name, entry.name));
  return std::move(*analyzer);
}

// Returns the tokens of the text under the field's tokenizer, as a pointer into the scratch. The
// next call with another text or tokenizer overwrites that list, so use it up before then.
// Analyzers are kept by name alone, so a scratch must stay with one parser whose tokenizers do not
// change.
std::expected<const std::vector<std::pair<std::size_t, std::string>>*, E> QueryParser::tokens_for(
    const FieldEntry& entry, std::string_view text, LeafScratch& scratch) const {
  const TextFieldIndexing* indexing = entry.field_type.text_indexing();
  const std::string_view name = indexing ? std::string_view(indexing->tokenizer) : "default";
  // Two default fields with the same tokenizer share one analysis: for hello on title and body,
  // the second field returns here.
  if (scratch.analysed && scratch.tokenizer == name && scratch.text == text) return &scratch.tokens;
  auto known = std::find_if(scratch.analyzers.begin(), scratch.analyzers.end(),
                            [&](const auto& a) { return a.first == name; });
  if (known == scratch.analyzers.end()) {
    auto analyzer = analyzer_for(entry);
    if (!analyzer) return std::unexpected(analyzer.error());
    scratch.analyzers.emplace_back(std::string(name), std::move(*analyzer));
    // emplace_back may move the vector's storage, so the iterator is taken anew.
    known = scratch.analyzers.end() - 1;
  }
  // The mark is cleared before the list is touched and set again only after the key is stored.
  // Should the tokenizer throw in between, a half-filled list is not taken for a finished one.
  scratch.analysed = false;
  scratch.tokens.clear();
  known->second.token_stream(text)->process(
      [&](const Token& token) { scratch.tokens.emplace_back(token.position, token.text); });
  scratch.tokenizer.assign(name);
  scratch.text.assign(text);
  scratch.analysed = true;
  return &scratch.tokens;
}

// Lists the field, JSON path and text combinations a literal stands for. Without a field name
// these are all default fields. A name the schema resolves gives exactly one. Otherwise the whole
// name is tried as a path inside each default JSON field that has text indexing: with attributes
// as a default field, color:red becomes the path color in attributes.
std::expected<std::vector<QueryParser::Triplet>, E> QueryParser::compute_path_triplets_for_literal(
    const UserInputLiteral& literal) const {
  std::vector<Triplet> out;
  if (!literal.field_name) {
    if (default_fields_.empty()) return std::unexpected(error(K::NoDefaultFieldDeclared));
    for (Field f : default_fields_) out.push_back({f, "", literal.phrase});
    return out;
  }
  if (auto found = schema_.find_field(*literal.field_name)) {
    out.push_back({found->first, found->second, literal.phrase});
    return out;
  }
  for (Field f : default_fields_) {
    const FieldEntry& e = schema_.field_entry(f);
    if (e.field_type.kind() == FieldTypeKind::JsonObject && e.field_type.text_indexing())
      out.push_back({f, *literal.field_name, literal.phrase});
  }
  if (out.empty()) return std::unexpected(error(K::FieldDoesNotExist, *literal.field_name));
  return out;
}

// Appends the literals for one field to out, or returns an error and appends nothing. Success with
// nothing appended is possible, when the text yields no token. JSON fields can append two
// literals, the other kinds at most one.
std::optional<E> QueryParser::convert_triplet(const Triplet& t, std::uint32_t slop, bool prefix,
                                              LeafScratch& scratch,
                                              std::vector<LogicalLiteral>& out) const {
  const FieldEntry& entry = schema_.field_entry(t.field);
  if (!entry.is_indexed()) return error(K::FieldNotIndexed, entry.name);
  FieldTypeKind kind = entry.field_type.kind();
  // Only JSON fields have paths. The full name is put together again for the message, so title.x
  // is reported as title.x and not as title.
  if (!t.json_path.empty() && kind != FieldTypeKind::JsonObject)
    return error(K::FieldDoesNotExist, entry.name + "." + std::string(t.json_path));
  // Typed fields take the text whole, without a tokenizer, so slop and prefix have no effect on
  // them.
  if (kind != FieldTypeKind::Str && kind != FieldTypeKind::JsonObject) {
    auto term = typed_term(t.field, kind, t.text);
    if (!term) return term.error();
    out.push_back({LogicalLiteral::TermLit{std::move(*term)}});
    return std::nullopt;
  }
  auto tokens = tokens_for(entry, t.text, scratch);
  if (!tokens) return tokens.error();
  // Relies on an indexed text or JSON field having text options; the check for an indexed field
  // has to stay ahead of this.
  const TextFieldIndexing& indexing = *entry.field_type.text_indexing();

  if (kind == FieldTypeKind::Str) {
    if ((*tokens)->size() <= 1) {
      // A phrase prefix needs a complete word before the partial one, so none or one token is
      // refused here, where the plain literal would be accepted.
      if (prefix) return error(K::PhrasePrefixRequiresAtLeastTwoTerms, std::string(t.text), indexing.tokenizer);
      if ((*tokens)->size() == 1) {
        out.push_back({LogicalLiteral::TermLit{Term::from_field_text(t.field, (*tokens)->front().second)}});
      }
      return std::nullopt;
    }
    // Positions matter only from two tokens on; a single word works on a field that records less.
    if (indexing.record != RecordOption::Position)
      return error(K::FieldDoesNotHavePositionsIndexed, entry.name);
    std::vector<std::pair<std::size_t, Term>> pairs;
    pairs.reserve((*tokens)->size());
    for (const auto& [position, text] : **tokens) {
      pairs.emplace_back(position, Term::from_field_text(t.field, text));
    }
    out.push_back({LogicalLiteral::Phrase{std::move(pairs), slop, prefix}});
    return std::nullopt;
  }

  const JsonObjectOptions& options = *entry.field_type.json_object_options();
  Term term = Term::with_capacity(100);
  auto writer = JsonTermWriter::from_field_and_json_path(t.field, t.json_path,
                                                         options.expand_dots_enabled, term);
  // The text is tried as a typed value while the path is still open, before the next line closes
  // it for text. A value such as 42 then gives both a typed and a text term, as the query does not
  // say how the document stored it.
  std::optional<Term> typed = convert_to_fast_value_and_get_term(writer, t.text);
  writer.close_path_and_set_type(Type::Str);
  std::size_t path_len = term.len();
  std::vector<std::pair<std::size_t, Term>> pairs;
  for (const auto& [position, text] : **tokens) {
    // Cuts the term back to path and type before each token. For big red the two terms are the
    // prefix with big and the prefix with red; without the cut the second would end in bigred.
    term.truncate(path_len);
    term.append_text(text);
    pairs.emplace_back(position, term);
  }
  // Checked before anything is appended, so a text of several tokens fails as a whole here, even
  // if it also gave a typed value.
  if (pairs.size() > 1 && indexing.record != RecordOption::Position)
    return error(K::FieldDoesNotHavePositionsIndexed, entry.name);
  if (typed) out.push_back({LogicalLiteral::TermLit{std::move(*typed)}});
  if (pairs.size() == 1) {
    out.push_back({LogicalLiteral::TermLit{std::move(pairs[0].second)}});
  } else if (pairs.size() > 1) {
    // Slop and prefix of the literal are not passed on: a JSON phrase is matched exactly, and a
    // prefix request on one token gives no error.
    out.push_back({LogicalLiteral::Phrase{std::move(pairs), 0, false}});
  }
  return std::nullopt;
}

// Converts a literal for each target field and joins the results as alternatives. A field that
// fails adds its error and the others go on, so a tree may come back along with errors. Only a
// failure to find any target leaves the tree unset.
LeafConversion QueryParser::convert_literal(const UserInputLiteral& literal,
                                            LeafScratch& scratch) const {
  LeafConversion result;
  auto triplets = compute_path_triplets_for_literal(literal);
  if (!triplets) {
    result.errors.push_back(triplets.error());
    return result;
  }
  std::vector<LogicalLiteral>& literals = scratch.literals;
  std::vector<ClauseEntry> entries;
  entries.reserve(triplets->size());
  for (const auto& t : *triplets) {
    // The list belongs to the scratch and is reused, so what the previous field left must go
    // first.
    literals.clear();
    if (auto failed = convert_triplet(t, literal.slop, literal.prefix, scratch, literals)) {
      result.errors.push_back(std::move(*failed));
      continue;
    }
    const float boost = field_boost(t.field);
    for (auto& lit : literals) {
      ClauseEntry& entry = entries.emplace_back();
      entry.occur = Occur::Should;
      entry.ast.kind = LogicalAst::Kind::Leaf;
      entry.ast.leaf.emplace(std::move(lit));
      // The boost wraps each literal by itself, so both terms of a JSON value carry it.
      if (boost != 1.0f) entry.ast = LogicalAst::boosted(std::move(entry.ast), boost);
    }
  }
  // A single entry stands without a clause around it. No entries at all give an empty clause, as
  // for a text of separators only, which differs from an unset tree.
  if (entries.size() == 1) {
    result.ast = std::move(entries[0].ast);
  } else {
    result.ast = LogicalAst::clause(std::move(entries));
  }
  return result;
}

// An open side is a default TermBound. The text * counts as open whatever the bracket, and it
// returns before the field is examined.
std::expected<TermBound, E> QueryParser::resolve_bound(Field field, std::string_view json_path,
                                                       const UserInputBound& bound) const {
  if (bound.kind == UserInputBound::Kind::Unbounded || bound.text == "*") return TermBound{};
  auto term = compute_boundary_term(field, json_path, bound.text);
  if (!term) return std::unexpected(term.error());
  auto kind = bound.kind == UserInputBound::Kind::Inclusive ? TermBound::Kind::Included
                                                            : TermBound::Kind::Excluded;
  return TermBound{kind, std::move(*term)};
}

LeafConversion QueryParser::convert_range(const UserInputLeaf::Range& range) const {
  LeafConversion result;
  if (!range.field) {
    result.errors.push_back(error(K::UnsupportedQuery, "Range query need to target a specific field."));
    return result;
  }
  auto found = schema_.find_field(*range.field);
  if (!found) {
    result.errors.push_back(error(K::FieldDoesNotExist, *range.field));
    return result;
  }
  const auto& [field, json_path] = *found;
  const FieldEntry& entry = schema_.field_entry(field);
  TermBound bounds[2];
  const UserInputBound* inputs[2] = {&range.lower, &range.upper};
  for (int i = 0; i < 2; ++i) {
    auto b = resolve_bound(field, json_path, *inputs[i]);
    // A failed bound is reported and counts as open; the parser refuses a query with errors.
    if (!b) {
      result.errors.push_back(b.error());
      continue;
    }
    bounds[i] = std::move(*b);
  }
  // With no limit on either side there is no range to build, so the tree stays unset. For [* TO *]
  // the errors are empty too, and the caller has to tell this case from a failure.
  if (bounds[0].kind == TermBound::Kind::Unbounded && bounds[1].kind == TermBound::Kind::Unbounded)
    return result;
  result.ast = LogicalAst::make_leaf({LogicalLiteral::Range{
      std::move(bounds[0]), std::move(bounds[1]), entry.name, value_type(entry.field_type)}});
  return result;
}

// Converts the elements one by one; those that fail are reported and left out, and the leaf is
// built from the rest even if none remain. Unlike a range bound, the element * has no special
// meaning and is parsed as a value.
LeafConversion QueryParser::convert_set(const UserInputLeaf::Set& set) const {
  LeafConversion result;
  if (!set.field) {
    result.errors.push_back(error(K::UnsupportedQuery, "Range query need to target a specific field."));
    return result;
  }
  auto found = schema_.find_field(*set.field);
  if (!found) {
    result.errors.push_back(error(K::FieldDoesNotExist, *set.field));
    return result;
  }
  const auto& [field, json_path] = *found;
  std::vector<Term> elements;
  for (const auto& text : set.elements) {
    auto term = compute_boundary_term(field, json_path, text);
    if (term) {
      elements.push_back(std::move(*term));
    } else {
      result.errors.push_back(term.error());
    }
  }
  result.ast = LogicalAst::make_leaf({LogicalLiteral::Set{
      std::move(elements), field, value_type(schema_.field_entry(field).field_type)}});
  return result;
}

// Makes the one term that a range bound or set element stands for. The index check comes first, so
// a field that fails it is reported as not indexed even when a path was given too.
std::expected<Term, E> QueryParser::compute_boundary_term(Field field, std::string_view json_path,
                                                          std::string_view text) const {
  const FieldEntry& entry = schema_.field_entry(field);
  FieldTypeKind kind = entry.field_type.kind();
  if (!entry.is_indexed() && !(entry.is_fast() && is_fast_answerable(kind)))
    return std::unexpected(error(K::FieldNotIndexed, entry.name));
  if (!json_path.empty()) {
    if (kind == FieldTypeKind::JsonObject)
      return std::unexpected(error(K::UnsupportedQuery, "Range query are not supported on json field."));
    return std::unexpected(
        error(K::UnsupportedQuery, "Json path is not supported for field " + debug_quote(entry.name)));
  }
  if (kind == FieldTypeKind::JsonObject)
    return std::unexpected(error(K::UnsupportedQuery, "Range query are not supported on json field."));
  if (kind != FieldTypeKind::Str) return typed_term(field, kind, text);
  // A fresh scratch for each text, so bounds and elements do not share analyzers or tokens with
  // literals.
  LeafScratch scratch;
  auto tokens = tokens_for(entry, text, scratch);
  if (!tokens) return std::unexpected(tokens.error());
  // An order needs exactly one term to compare with. No token at all is refused with the same
  // message as several.
  if ((*tokens)->size() != 1)
    return std::unexpected(error(K::UnsupportedQuery, "Range query boundary cannot have multiple tokens: " +
                                                          debug_quote(text) + "."));
  return Term::from_field_text(field, (*tokens)->front().second);
}

LeafConversion QueryParser::compute_logical_ast_for_leaf(UserInputLeaf leaf) const {
  LeafScratch scratch;
  return compute_logical_ast_for_leaf(std::move(leaf), scratch);
}

// The scratch is the caller's, so several leaves of one query can share analyzers and tokens. Here
// only literals use it.
LeafConversion QueryParser::compute_logical_ast_for_leaf(UserInputLeaf leaf,
                                                         LeafScratch& scratch) const {
  if (auto* literal = std::get_if<UserInputLiteral>(&leaf.leaf)) {
    return convert_literal(*literal, scratch);
  }
  if (std::holds_alternative<UserInputLeaf::All>(leaf.leaf)) {
    LeafConversion r;
    r.ast = LogicalAst::make_leaf({LogicalLiteral::All{}});
    return r;
  }
  if (auto* range = std::get_if<UserInputLeaf::Range>(&leaf.leaf)) return convert_range(*range);
  if (auto* set = std::get_if<UserInputLeaf::Set>(&leaf.leaf)) return convert_set(*set);
  LeafConversion r;
  r.errors.push_back(error(K::UnsupportedQuery, "Exists queries are not supported."));
  return r;
}

}  // namespace quernix
