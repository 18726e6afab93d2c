#pragma once
// Tags across the whole vault: how often each is used and by which pages, and one rename,
// merge or deletion applied to every page that carries the tag. Tags compare byte for byte.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/pages/page_files.h"
#include "app/pages/page_write.h"

namespace sorvel {

struct TagUsage {
  std::string tag;
  std::uint64_t count = 0;         // entries of `pages`
  std::vector<std::string> pages;  // one per occurrence, in page order
};

// Most used first; equal counts in tag order.
std::vector<TagUsage> tag_usage(const std::vector<Page>& pages);
std::string tag_usage_json(const std::vector<TagUsage>& rows);

struct TagOperation {
  enum class Kind { Rename, Delete, Merge };
  Kind kind = Kind::Rename;
  std::string source;  // `from`, or `tag` for Delete
  std::string target;  // `to` or `into`; empty for Delete
};

// The internally tagged form {"type": "rename"|"delete"|"merge", ...}; a failure is the
// reader's message.
std::expected<TagOperation, std::string> read_tag_operation(const nlohmann::json& v);

// The tag list a page gets: Delete keeps the order; Rename and Merge sort and drop repeats
// when more than one tag is left.
std::vector<std::string> apply_tag_operation(const std::vector<std::string>& tags, const TagOperation& op);

struct TagRewrite {
  std::vector<Page> rewritten;     // opened, in page order
  std::optional<PageError> error;  // the write that stopped the run; earlier ones stay
};

// Rewrites the tags of every page that carries the source tag.
// Each page is judged again on its read under its lock: one that no longer carries the tag is
// left alone. The context's root, key and clock; its sink is not used.
TagRewrite rewrite_tags(const PageWriteContext& context, const std::vector<Page>& pages,
                        const TagOperation& op);

}  // namespace sorvel
