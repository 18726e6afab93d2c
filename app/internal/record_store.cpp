/*
 * Reads and edits internal stores as raw JSON, so that an append keeps the existing elements as
 * they were read. An edit is wrapped as a function from the current text to the new text, and the
 * store layer runs it; append_to_store first obtains the vault root and, for sealed stores, the
 * key.
 */
#include "app/internal/record_store.h"

#include "app/internal/store_access.h"

namespace sorvel {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::optional<std::string> read_store_text(const fs::path& root, std::string_view name,
                                           StoreKind kind, core::ByteView key) {
  const fs::path path = internal_store_path(root, name);
  return kind == StoreKind::Sealed ? read_internal_file(path, key) : read_plain_internal_file(path);
}

std::string store_json(StoreKind kind, const ordered_json& value) {
  return kind == StoreKind::Sealed ? core::dump_compact(value) : core::dump_pretty(value);
}

StoreEditFn elements_store_edit(StoreKind kind, std::function<void(ordered_json&)> edit) {
  return [kind, edit = std::move(edit)](
             const std::optional<std::string>& current) -> core::IoResult<StoreEdit> {
    std::optional<ordered_json> elements;
    if (current) {
      auto doc = core::parse_ordered_json(*current);
      if (doc && doc->is_array()) elements = std::move(*doc);
    }
    StoreEdit out;
    // Must be worked out before the empty array is filled in below. An absent file gives false;
    // text such as {} gives true, because it parses but is no array.
    out.current_unparsable = current && !elements;
    if (!elements) elements = ordered_json::array();
    edit(*elements);
    out.json = store_json(kind, *elements);
    return out;
  };
}

core::IoResult<void> change_store_elements(const fs::path& root, std::string_view name,
                                           StoreKind kind, core::ByteView key,
                                           const std::function<void(ordered_json&)>& edit) {
  return change_internal_store(root, name, kind, key, elements_store_edit(kind, edit));
}

core::IoResult<void> append_store_element(const fs::path& root, std::string_view name,
                                          StoreKind kind, core::ByteView key, ordered_json element,
                                          std::size_t cap) {
  // Moves the element out, so the edit is good for one run. With a cap of 3 and three elements
  // stored, the fourth is added and the first dropped.
  auto full = [&](ordered_json& elements) {
    elements.push_back(std::move(element));
    keep_newest(elements, cap);
  };
  // The closure only refers to `element`, so building the edit does not move it and it can still
  // be serialised in the same call.
  if (kind == StoreKind::Sealed)
    return append_sealed_store_element(root, name, key, core::dump_compact(element), cap,
                                       elements_store_edit(kind, full));
  return change_store_elements(root, name, kind, key, full);
}

std::expected<void, std::string> append_to_store(const VaultState& state, std::string_view name,
                                                 StoreKind kind, ordered_json element,
                                                 std::size_t cap) {
  // Has to live until the append returns, because the key is passed on as a view into it. A plain
  // store never asks for the key, so it can be appended to while the vault is locked.
  std::optional<SealedStoreAccess> sealed;
  fs::path root;
  if (kind == StoreKind::Sealed) {
    auto access = sealed_store_access(state);
    if (!access) return std::unexpected(std::move(access.error()));
    sealed = std::move(*access);
    root = sealed->root;
  } else {
    auto r = internal_vault_root(state);
    if (!r) return std::unexpected(std::move(r.error()));
    root = std::move(*r);
  }
  auto saved = append_store_element(
      root, name, kind, sealed ? sealed->key.span() : core::ByteView{}, std::move(element), cap);
  if (!saved) return std::unexpected(std::move(saved.error().message));
  return {};
}

}  // namespace sorvel
