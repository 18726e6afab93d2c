/*
 * Counts tag use over loaded pages, reads a tag operation from JSON and applies it to the pages on
 * disk. An operation is first reduced to a kind, a source and a target, so that one pure list
 * function can serve every kind. The rewrite runs that function inside the page writer's edit
 * callback, on the tags just read from disk rather than on the loaded ones.
 */
#include "app/utilities/tags.h"

#include <algorithm>
#include <map>

#include "core/util/json.h"
#include "core/util/record.h"

namespace sorvel {
namespace {

using nlohmann::json;

// One struct per variant, so that a missing or mistyped field is reported under the name that
// variant uses. The schema is built once, on first use.
struct RenameFields {
  std::string from, to;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct variant TagOperation::Rename",
                                      {core::field<&RenameFields::from>("from"),
                                       core::field<&RenameFields::to>("to")}};
    return s;
  }
};
struct DeleteFields {
  std::string tag;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct variant TagOperation::Delete",
                                      {core::field<&DeleteFields::tag>("tag")}};
    return s;
  }
};
struct MergeFields {
  std::string from, into;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct variant TagOperation::Merge",
                                      {core::field<&MergeFields::from>("from"),
                                       core::field<&MergeFields::into>("into")}};
    return s;
  }
};

}  // namespace

std::vector<TagUsage> tag_usage(const std::vector<Page>& pages) {
  // The map's byte order of tags is what later decides between equal counts.
  std::map<std::string, std::vector<std::string>> by_tag;
  for (const Page& page : pages)
    for (const std::string& tag : page.meta.tags) by_tag[tag].push_back(page.path);
  std::vector<TagUsage> rows;
  rows.reserve(by_tag.size());
  // Braced initialisers run left to right, so the size is taken before the paths are moved away.
  for (auto& [tag, paths] : by_tag) rows.push_back({tag, paths.size(), std::move(paths)});
  // The sort must be stable to keep tag order among ties: counts a=1, b=3, c=1 give b, a, c.
  std::stable_sort(rows.begin(), rows.end(), [](const TagUsage& a, const TagUsage& b) { return a.count > b.count; });
  return rows;
}

std::string tag_usage_json(const std::vector<TagUsage>& rows) {
  // Starting from an explicit array makes an empty list print as "[]" and not "null"; the ordered
  // type keeps the keys as inserted.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const TagUsage& r : rows) {
    nlohmann::ordered_json row;
    row["tag"] = r.tag;
    row["count"] = r.count;
    row["pages"] = r.pages;
    out.push_back(std::move(row));
  }
  return core::dump_compact(out);
}

std::expected<TagOperation, std::string> read_tag_operation(const json& v) {
  if (!v.is_object()) return std::unexpected(core::invalid_type(v, "internally tagged enum TagOperation"));
  auto type = v.find("type");
  if (type == v.end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(core::invalid_type(*type, "variant identifier"));
  std::size_t kind = 0;
  // `kind` receives the position of the matched word, which is cast to the enum below. The words
  // must therefore stay in the order of TagOperation::Kind.
  if (auto e = core::read_word(*type, {"rename", "delete", "merge"}, kind)) return std::unexpected(std::move(*e));
  TagOperation op;
  op.kind = static_cast<TagOperation::Kind>(kind);
  if (op.kind == TagOperation::Kind::Rename) {
    // The whole object is read again, "type" included; keys the schema doesn't name are ignored.
    auto f = core::read_json_value<RenameFields>(v);
    if (!f) return std::unexpected(std::move(f.error()));
    op.source = std::move(f->from);
    op.target = std::move(f->to);
  } else if (op.kind == TagOperation::Kind::Delete) {
    auto f = core::read_json_value<DeleteFields>(v);
    if (!f) return std::unexpected(std::move(f.error()));
    op.source = std::move(f->tag);
  } else {
    auto f = core::read_json_value<MergeFields>(v);
    if (!f) return std::unexpected(std::move(f.error()));
    op.source = std::move(f->from);
    op.target = std::move(f->into);
  }
  return op;
}

std::vector<std::string> apply_tag_operation(const std::vector<std::string>& tags, const TagOperation& op) {
  std::vector<std::string> out;
  out.reserve(tags.size());
  if (op.kind == TagOperation::Kind::Delete) {
    for (const std::string& t : tags)
      if (t != op.source) out.push_back(t);
    return out;
  }
  // With "old" renamed to "new", b, a, old, old becomes b, a, new, new, and then a, b, new. The
  // sort is needed because std::unique drops only neighbouring repeats; it also removes repeats
  // that had nothing to do with the source tag.
  for (const std::string& t : tags) out.push_back(t == op.source ? op.target : t);
  if (out.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

TagRewrite rewrite_tags(const PageWriteContext& context, const std::vector<Page>& pages,
                        const TagOperation& op) {
  PageWriteContext ctx = context;
  // Only the local copy loses its sink; the caller's context is unchanged.
  ctx.sink = nullptr;
  TagRewrite result;
  auto carries = [&](const std::vector<std::string>& tags) {
    return std::find(tags.begin(), tags.end(), op.source) != tags.end();
  };
  for (const Page& page : pages) {
    // This first check uses the loaded tags and spares a write attempt for other pages. A page
    // that gained the tag after loading is therefore not touched.
    if (!carries(page.meta.tags)) continue;
    auto written = write_page(ctx, ExistingPage{page.path}, {}, [&](PageDraft& draft) {
      if (!carries(draft.meta.tags)) return false;
      draft.meta.tags = apply_tag_operation(draft.meta.tags, op);
      return true;
    });
    if (!written) {
      // Returning false from the callback surfaces as Refused, which means nothing to do here;
      // other errors end the run.
      if (written.error().kind == PageWriteError::Kind::Refused) continue;
      result.error = written.error().to_page_error();
      break;
    }
    result.rewritten.push_back(std::move(written->opened));
  }
  return result;
}

}  // namespace sorvel
