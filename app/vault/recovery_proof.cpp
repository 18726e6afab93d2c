#include "app/vault/recovery_proof.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/crypto/sealed.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "enc:v1:";
constexpr std::uintmax_t kMaxScanBytes = 64u
                                         << 20;  // a page or attachment larger than this is skipped
// A few values rather than one, so that a page sealed elsewhere (an import) cannot alone
// refuse this vault's own key.
constexpr std::size_t kMaxValues = 8;

bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The first whole "enc:v1:" value of a page text, if any.
std::string first_sealed_value(const std::string& text) {
  for (std::size_t at = text.find(kPrefix); at != std::string::npos;
       at = text.find(kPrefix, at + 1)) {
    std::size_t b = at + kPrefix.size(), e = b;
    while (e < text.size() && base64_char(text[e])) ++e;
    if (e - b >= 40) return text.substr(b, e - b);  // the shortest value (an empty text) is 40
  }
  return {};
}

}  // namespace

core::RecoveryKeyProof recovery_proof_for_vault(const fs::path& root) {
  std::error_code ec;
  std::vector<std::string> values;
  std::string attachment;
  for (fs::recursive_directory_iterator it(root, ec), end;
       !ec && it != end && values.size() < kMaxValues; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.filename().string().starts_with(".")) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    std::error_code fe;
    if (!it->is_regular_file(fe) || it->file_size(fe) > kMaxScanBytes || fe) continue;
    if (p.extension() == ".md") {
      auto text = core::read_whole_file(p);
      if (!text) continue;
      std::string value = first_sealed_value(*text);
      if (!value.empty()) values.push_back(std::move(value));
    } else if (attachment.empty() && p.parent_path().filename() == "_media") {
      auto bytes = core::read_whole_file(p);
      if (bytes && core::is_sealed_attachment(core::as_bytes(*bytes)))
        attachment = std::move(*bytes);
    }
  }
  if (!values.empty())
    return [values](core::ByteView key) {
      for (const auto& v : values)
        if (core::decrypt_string(key, v)) return true;
      return false;
    };
  if (!attachment.empty())
    return [attachment](core::ByteView key) {
      return core::open_attachment(key, core::as_bytes(attachment)).has_value();
    };
  return [](core::ByteView) { return true; };
}

}  // namespace sorvel
