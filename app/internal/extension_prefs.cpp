#include "app/internal/extension_prefs.h"

#include "app/internal/record_store.h"
#include "core/util/time.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::field;
using core::Presence;

const core::RecordSchema& DomainCredentialPref::record_schema() {
  using D = DomainCredentialPref;
  static const core::RecordSchema s{
      "struct DomainCredentialPref",
      {field<&D::domain>("domain"), field<&D::preferred_page_path>("preferred_page_path"),
       field<&D::preferred_label>("preferred_label"),
       field<&D::match_mode>("match_mode", Presence::Optional)}};
  return s;
}

const core::RecordSchema& RecentlyUsedEntry::record_schema() {
  using R = RecentlyUsedEntry;
  static const core::RecordSchema s{
      "struct RecentlyUsedEntry",
      {field<&R::page_path>("page_path"), field<&R::label>("label"), field<&R::domain>("domain"),
       field<&R::username>("username"), field<&R::timestamp>("timestamp")}};
  return s;
}

const core::RecordSchema& GeneratorDefaults::record_schema() {
  using G = GeneratorDefaults;
  static const core::RecordSchema s{
      "struct GeneratorDefaults",
      {field<&G::length>("length"), field<&G::uppercase>("uppercase"),
       field<&G::lowercase>("lowercase"), field<&G::digits>("digits"),
       field<&G::symbols>("symbols"), field<&G::exclude_ambiguous>("exclude_ambiguous")}};
  return s;
}

const core::RecordSchema& ExtensionPrefs::record_schema() {
  using E = ExtensionPrefs;
  static const core::RecordSchema s{
      "struct ExtensionPrefs",
      {field<&E::excluded_domains>("excluded_domains"),
       field<&E::domain_preferences>("domain_preferences"),
       field<&E::recently_used>("recently_used"),
       field<&E::generator_defaults>("generator_defaults", Presence::Optional),
       field<&E::updated_at>("updated_at", Presence::Optional)}};
  return s;
}

ExtensionPrefs load_extension_prefs(const fs::path& root, core::ByteView key) {
  return load_store<ExtensionPrefs>(root, kExtensionPrefsFile, StoreKind::Sealed, key);
}

core::IoResult<void> save_extension_prefs(const fs::path& root, core::ByteView key,
                                          ExtensionPrefs prefs, const core::Clock& clock) {
  prefs.updated_at = core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
  // The record replaces the file whole; the file is read only so that one that does not read
  // as a record is kept aside rather than written over.
  return change_store<ExtensionPrefs>(root, kExtensionPrefsFile, StoreKind::Sealed, key,
                                      [&](ExtensionPrefs& stored) { stored = std::move(prefs); });
}

}  // namespace sorvel
