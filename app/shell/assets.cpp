/*
 * Serves the user interface's files from brotli-compressed data embedded in the program. A request
 * path is stripped of its query and fragment, looked up by exact name, decompressed in memory and
 * returned with its MIME type; HTML also gets a content security policy. Unknown paths fall back
 * to the entry page. Nothing is cached, so each request decodes its asset anew.
 */
#include "app/shell/assets.h"

#include <brotli/decode.h>

#include <memory>

#include "core/util/log.h"

namespace sorvel::shell {
namespace {

constexpr std::string_view kAssetsLog = "sorvel_lib::shell";

// The returned pointer refers into `a.files` and is valid only as long as that list; null means no
// such path.
const context::AssetEntry* find_asset(const context::EmbeddedAssets& a, std::string_view path) {
  for (const auto& e : a.files) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// Only `s` is lowered, and only for ASCII letters, so `suffix` must be given in lower case:
// "A.PNG" matches ".png".
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view mime_type_of(std::string_view path) {
  // The leading dot keeps similar endings apart: "a.mjs" does not end in ".js", so the order of
  // the entries does not matter.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},     {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},   {".webp", "image/webp"},    {".gif", "image/gif"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"},   {".woff", "font/woff"},
      {".ttf", "font/ttf"},     {".json", "application/json"}, {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (ends_with_ci(path, ext)) return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> brotli_decode(const std::uint8_t* data, std::size_t size,
                                                      std::size_t limit) {
  // Frees the decoder on every return below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return std::unexpected(std::string("out of memory"));
  std::string out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  std::uint8_t buf[16384];
  for (;;) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    // The decoder advances the input pointer and count itself, so each round continues where the
    // last one stopped. A full buffer simply leads to another round with an empty one.
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    // Tested after each chunk, so a small input that expands enormously is stopped at most 16,384
    // bytes past the limit.
    if (out.size() > limit) return std::unexpected(std::string("decoded asset too large"));
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // The stream must fill the data exactly; leftover bytes mean the asset is damaged.
      if (avail_in != 0) return std::unexpected(std::string("trailing bytes after the brotli stream"));
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) {
      return std::unexpected(std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get()))));
    }
    // All input was offered from the start, so a request for more can only mean that the data is
    // cut short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return std::unexpected(std::string("truncated brotli stream"));
    }
  }
}

std::expected<ServedAsset, std::string> serve_asset(const context::AppContext& ctx,
                                                    std::string_view request_path) {
  // "/app.js?v=2" becomes "/app.js". Without "?" or "#" the search gives npos and the whole path
  // is kept.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  const context::AssetEntry* e = find_asset(ctx.assets, path);
  if (e == nullptr) {
    log::debug(kAssetsLog, "[shell] asset not found, serving the entry page: {}", path);
    // `path` is changed along with the entry, so the name, MIME type and policy below describe the
    // page really served, not the one requested.
    path = "/index.html";
    e = find_asset(ctx.assets, path);
    if (e == nullptr) return std::unexpected(std::string("the embedded interface has no index.html"));
  }
  auto body = brotli_decode(e->data, e->size);
  if (!body) return std::unexpected("cannot decode " + std::string(path) + ": " + body.error());
  ServedAsset out{std::string(path), std::string(mime_type_of(path)), std::move(*body), {}};
  // Other types keep the empty policy set above.
  if (out.mime == "text/html") out.csp = context::csp_header(ctx, path);
  return out;
}

}  // namespace sorvel::shell
