/*
 * Turns reference text into secret values in three stages: the text is split and decoded into a
 * page, an optional block and a field; the page's blocks are fetched as JSON and reduced to
 * labelled maps of secret strings; one field is picked from them. The scanner passes each span it
 * cuts out to the same parser, so references in free text and references given alone obey one
 * grammar. The resolver's cache is the state kept between calls, filled only by replies that
 * convert without error. Failures travel as strings in std::expected, and the first one ends the
 * call.
 */
#include "app/secret_ref/secret_ref.h"

#include <nlohmann/json.hpp>

#include "core/pages/text.h"
#include "core/util/encoding.h"
#include "core/util/utf8.h"

namespace sorvel::secret_ref {
namespace {

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// A full stop is not in the list, so one that directly follows a reference becomes part of its
// field. A page, label or field that contains a listed character or a space must be
// percent-encoded to survive a scan of free text.
bool ends_reference(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case '`':
    case ')':
    case ',':
    case ';':
    case '<':
    case '>':
    case ']':
    case '}':
      return true;
    default:
      return core::is_unicode_space(c);
  }
}

}  // namespace

// The check runs on the decoded bytes, so the reported offset counts within this decoded part, not
// within the whole reference: "a%FF" fails at offset 1.
std::expected<std::string, std::string> decode_ref_part(std::string_view text) {
  std::string decoded = core::percent_decode(text);
  if (auto bad = core::first_invalid_utf8(decoded))
    return std::unexpected("reference is not valid UTF-8 after decoding: invalid byte sequence at offset " +
                           std::to_string(*bad));
  return decoded;
}

std::expected<SecretRef, std::string> parse_secret_ref(std::string_view text) {
  const std::string whole(text);
  if (!text.starts_with(kSecretRefPrefix))
    return std::unexpected("not a secret reference (expected sorvel://secret/...): " + whole);
  std::string_view rest = text.substr(kSecretRefPrefix.size());
  // Splitting comes before decoding, so an encoded %23 or %3F stays data in its part instead of
  // cutting the reference. The first `#` is the separator; a later one belongs to the field.
  std::size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return std::unexpected("reference has no #field: " + whole);
  // The `?` is sought only before the `#`. In "p?block=a#f" hash is 9 and question is 1, which
  // gives page "p", options "block=a" (9 - 1 - 1 = 7 bytes) and field "f".
  std::size_t question = rest.substr(0, hash).find('?');
  std::string_view page_part = rest.substr(0, question == std::string_view::npos ? hash : question);
  std::string_view options =
      question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1, hash - question - 1);
  std::string_view field_part = rest.substr(hash + 1);

  SecretRef ref;
  auto page = decode_ref_part(page_part);
  if (!page) return std::unexpected(page.error());
  auto field = decode_ref_part(field_part);
  if (!field) return std::unexpected(field.error());
  if (page->empty() || field->empty())
    return std::unexpected("reference needs a page and a field: " + whole);
  ref.page = std::move(*page);
  ref.field = std::move(*field);

  while (!options.empty()) {
    std::size_t amp = options.find('&');
    std::string_view piece = options.substr(0, amp);
    options = amp == std::string_view::npos ? std::string_view{} : options.substr(amp + 1);
    if (piece.empty()) continue;
    // "block" is five bytes long, so a first `=` at index 5 together with that prefix means the
    // key is exactly "block". The label starts at index 6 and may hold further `=` signs.
    if (piece.find('=') != 5 || !piece.starts_with("block"))
      return std::unexpected("unknown reference option '" + std::string(piece) + "' in " + whole);
    auto label = decode_ref_part(piece.substr(6));
    if (!label) return std::unexpected(label.error());
    // A repeated option replaces the earlier one. "block=" sets an empty label, which differs from
    // leaving the option out.
    ref.block = std::move(*label);
  }
  return ref;
}

std::expected<std::vector<FoundRef>, std::string> find_secret_refs(std::string_view text) {
  std::vector<FoundRef> found;
  std::size_t pos = 0;
  while ((pos = text.find(kSecretRefPrefix, pos)) != std::string_view::npos) {
    // The prefix holds no ending character, so a span covers at least the prefix and the outer
    // search moves forward.
    std::size_t end = pos;
    while (end < text.size()) {
      core::Utf8Char c = core::decode_utf8(text, end);
      if (c.valid && ends_reference(c.code)) break;
      end += c.size;
    }
    auto ref = parse_secret_ref(text.substr(pos, end - pos));
    if (!ref) return std::unexpected(ref.error());
    found.push_back({pos, end, std::move(*ref)});
    pos = end;
  }
  return found;
}

std::expected<SecretBlocks, std::string> secret_blocks_from_reply(
    const nlohmann::ordered_json& reply) {
  SecretBlocks blocks;
  // A reply of another shape counts as a page without blocks; select_secret_field then reports
  // that.
  if (!reply.is_object()) return blocks;
  auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) return blocks;
  for (const auto& item : *items) {
    SecretBlock block;
    // A malformed item still takes a place, with no label and no fields. Dropping it would let one
    // good block beside it pass for the page's only block.
    if (!item.is_object()) {
      blocks.push_back(std::move(block));
      continue;
    }
    if (auto label = item.find("label"); label != item.end() && label->is_string())
      block.label = label->get<std::string>();
    if (auto fields = item.find("fields"); fields != item.end() && fields->is_object()) {
      // Only the JSON boolean true marks redaction; a string stored under this name is an ordinary
      // field.
      if (auto r = fields->find("redacted"); r != fields->end() && *r == true)
        return std::unexpected(
            std::string("this token has Notes scope; a secret reference needs a Secrets-scope token"));
      for (auto it = fields->begin(); it != fields->end(); ++it) {
        if (!it.value().is_string()) continue;
        block.fields.insert_or_assign(it.key(),
                                      core::SecretString(it.value().get_ref<const std::string&>()));
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::expected<core::SecretString, std::string> select_secret_field(const SecretRef& ref,
                                                                   const SecretBlocks& blocks) {
  const SecretBlock* chosen = nullptr;
  // An empty label is looked up too and finds an unlabelled block. If two blocks share a label,
  // the first one wins.
  if (ref.block) {
    for (const auto& b : blocks) {
      if (b.label == *ref.block) {
        chosen = &b;
        break;
      }
    }
    if (!chosen)
      return std::unexpected("page " + ref.page + " has no secret block '" + *ref.block + "'");
  } else if (blocks.empty()) {
    return std::unexpected("page " + ref.page + " has no secret block");
  } else if (blocks.size() > 1) {
    std::vector<std::string_view> labels;
    for (const auto& b : blocks) labels.push_back(b.label);
    return std::unexpected("page " + ref.page + " has " + std::to_string(blocks.size()) +
                           " secret blocks; add ?block=<label> to choose one of: " + join(labels));
  } else {
    chosen = &blocks.front();
  }
  auto field = chosen->fields.find(ref.field);
  if (field == chosen->fields.end()) {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : chosen->fields) names.push_back(name);
    return std::unexpected("secret block '" + chosen->label + "' on " + ref.page +
                           " has no field '" + ref.field + "' (fields: " + join(names) + ")");
  }
  return field->second.clone();
}

std::expected<core::SecretString, std::string> resolve_secret_ref(SecretResolver& resolver,
                                                                  const SecretRef& ref) {
  // The key is the decoded page, so "notes/aws.md" and "notes%2Faws.md" share an entry.
  auto cached = resolver.cache.find(ref.page);
  if (cached == resolver.cache.end()) {
    // Counted before the call, so a failed request counts as well. A failure returns before the
    // emplace, and the next reference to that page asks again.
    ++resolver.requests;
    auto reply = cli::api_get(*resolver.api,
                              "/api/pages/" + core::percent_encode_component(ref.page) + "/secret");
    if (!reply) return std::unexpected(reply.error());
    auto blocks = secret_blocks_from_reply(*reply);
    // The reply held the values in the clear; it goes with this scope, the copies stay.
    if (!blocks) return std::unexpected(blocks.error());
    cached = resolver.cache.emplace(ref.page, std::move(*blocks)).first;
  }
  return select_secret_field(ref, cached->second);
}

}  // namespace sorvel::secret_ref
