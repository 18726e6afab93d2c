/*
 * Loads, saves and deletes the user's templates by reading or rewriting one sealed JSON object. A
 * load goes through `load_store` and takes the list out of the wrapper; a save or delete goes
 * through `change_library`, whose callback edits that list in memory before the store is written.
 * The record schemas tie each field to its JSON key, so they define the stored format.
 */
#include "app/internal/secret_templates.h"

#include "app/internal/record_store.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::field;

namespace {

// The outer object of the file: the list sits under the key `templates`, not at the top level as
// the alerts' array does.
struct TemplateLibrary {
  std::vector<SecretTemplate> templates;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct TemplateLibrary",
                                      {field<&TemplateLibrary::templates>("templates")}};
    return s;
  }
};

// Hands `change` the list alone, so a save and a delete differ just in the edit they make to it.
template <class Change>
core::IoResult<void> change_library(const fs::path& root, core::ByteView key, Change change) {
  return change_store<TemplateLibrary>(
      root, kTemplatesFile, StoreKind::Sealed, key,
      [&](TemplateLibrary& library) { change(library.templates); });
}

}  // namespace

const core::RecordSchema& TemplateField::record_schema() {
  using F = TemplateField;
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid. `default_value` alone may be absent; renaming another key would leave templates already
  // stored without a required one.
  static const core::RecordSchema s{
      "struct TemplateField",
      {field<&F::key>("key"), field<&F::label>("label"), field<&F::field_type>("field_type"),
       field<&F::default_value>("default_value", core::Presence::Optional),
       field<&F::required>("required")}};
  return s;
}

const core::RecordSchema& SecretTemplate::record_schema() {
  using T = SecretTemplate;
  static const core::RecordSchema s{
      "struct SecretTemplate",
      {field<&T::id>("id"), field<&T::name>("name"), field<&T::icon>("icon"),
       field<&T::fields>("fields"), field<&T::use_count>("use_count"),
       field<&T::created_at>("created_at")}};
  return s;
}

std::vector<SecretTemplate> load_templates(const fs::path& root, core::ByteView key) {
  return load_store<TemplateLibrary>(root, kTemplatesFile, StoreKind::Sealed, key).templates;
}

core::IoResult<void> save_template(const fs::path& root, core::ByteView key,
                                   const SecretTemplate& t) {
  return change_library(root, key, [&](std::vector<SecretTemplate>& all) { put_by_id(all, t); });
}

core::IoResult<void> delete_template(const fs::path& root, core::ByteView key,
                                     std::string_view id) {
  return change_library(root, key, [&](std::vector<SecretTemplate>& all) { erase_by_id(all, id); });
}

}  // namespace sorvel
