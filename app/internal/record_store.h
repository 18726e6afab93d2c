#pragma once
// The internal stores' records over the store layer (app/pages/internal_store.h):
//   - a store read strictly as its record, giving none (its owner then takes the empty value)
//     when the file is absent, unreadable or does not parse;
//   - a strict change: the record as read (empty when it did not parse, and the file is then
//     kept aside first), changed and written whole;
//   - the raw changes of the stores whose writers keep every element as read: an edit of a
//     JSON array of any values, and an append that keeps the newest elements up to a cap.
// Sealed stores are written as compact JSON under the master key, plain stores as pretty JSON.
// Include only in the stores' sources and their commands: it brings nlohmann.

#include <algorithm>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/pages/internal_store.h"
#include "core/util/json.h"
#include "core/util/record.h"

namespace sorvel {

struct VaultState;

// The store's text: sealed stores opened under the key (plain JSON taken as it is), plain
// stores as they stand.
std::optional<std::string> read_store_text(const std::filesystem::path& vault_root,
                                           std::string_view file_name, StoreKind kind,
                                           core::ByteView master_key);

// A record's JSON text as the store kind writes it: compact when sealed, pretty when plain.
std::string store_json(StoreKind kind, const nlohmann::ordered_json& value);

template <class T>
std::optional<T> parse_store(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto record = core::read_json_text<T>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The record, or T{} when the store does not read as one.
template <class T>
T load_store(const std::filesystem::path& vault_root, std::string_view file_name, StoreKind kind,
             core::ByteView master_key) {
  auto record = parse_store<T>(read_store_text(vault_root, file_name, kind, master_key));
  return record ? std::move(*record) : T{};
}

// The edit of a strict change: `change` edits the record as read (T{} when the store is absent
// or does not parse), which is then written whole; a `change` that gives an error writes
// nothing.
template <class T, class Change>
StoreEditFn strict_store_edit(StoreKind kind, Change change) {
  return [kind, change = std::move(change)](
             const std::optional<std::string>& current) mutable -> core::IoResult<StoreEdit> {
    std::optional<T> record = parse_store<T>(current);
    StoreEdit out;
    out.current_unparsable = current && !record;
    if (!record) record.emplace();
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, T&>>) {
      change(*record);
    } else {
      if (auto done = change(*record); !done) return std::unexpected(std::move(done.error()));
    }
    out.json = store_json(kind, core::write_json_value(*record));
    return out;
  };
}

// One strict change under the store's lock.
template <class T, class Change>
core::IoResult<void> change_store(const std::filesystem::path& vault_root,
                                  std::string_view file_name, StoreKind kind,
                                  core::ByteView master_key, Change&& change) {
  return change_internal_store(vault_root, file_name, kind, master_key,
                               strict_store_edit<T>(kind, std::ref(change)));
}

// The edit of a store holding a JSON array of any values, each element kept as read (key order
// included); a store that is no such array starts as an empty one.
StoreEditFn elements_store_edit(StoreKind kind,
                                std::function<void(nlohmann::ordered_json& elements)> edit);

// One change of a store holding a JSON array of any values, each element kept as read (key
// order included); a store that is no such array starts as an empty one.
core::IoResult<void> change_store_elements(
    const std::filesystem::path& vault_root, std::string_view file_name, StoreKind kind,
    core::ByteView master_key, const std::function<void(nlohmann::ordered_json& elements)>& edit);

// Appends `element` and drops elements from the front until at most `cap` remain.
core::IoResult<void> append_store_element(const std::filesystem::path& vault_root,
                                          std::string_view file_name, StoreKind kind,
                                          core::ByteView master_key, nlohmann::ordered_json element,
                                          std::size_t cap);

// The same as the body of an appending command: the open vault's root ("Vault not open") and,
// for a sealed store, the master key ("Vault locked"), then the append; its failure as text.
std::expected<void, std::string> append_to_store(const VaultState& state,
                                                 std::string_view file_name, StoreKind kind,
                                                 nlohmann::ordered_json element, std::size_t cap);

// Drops elements from the front (the oldest) until at most `cap` remain.
template <class List>
void keep_newest(List& list, std::size_t cap) {
  if (list.size() <= cap) return;
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap));
}

// Puts `item` in the place of the first record with its `id` (compared byte for byte), or at
// the end when there is none.
template <class T>
void put_by_id(std::vector<T>& records, const T& item) {
  auto found =
      std::find_if(records.begin(), records.end(), [&](const T& r) { return r.id == item.id; });
  if (found != records.end())
    *found = item;
  else
    records.push_back(item);
}

// Removes every record with this `id`; the others keep their order.
template <class T>
void erase_by_id(std::vector<T>& records, std::string_view id) {
  std::erase_if(records, [&](const T& r) { return r.id == id; });
}

}  // namespace sorvel
