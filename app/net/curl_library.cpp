/*
 * Loads libcurl at run time and hands out one table of pointers to its functions. open_curl()
 * opens the library, fills the table and runs curl's global initialisation. curl_library() keeps
 * the outcome in a static, so that work happens on the first call and later calls get the same
 * table or the same error.
 */
#include "app/net/curl_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace sorvel::net {
namespace {

// The library of the development package the program is built against.
constexpr const char* kCurlSoname = "libcurl.so.4";

std::expected<CurlLibrary, std::string> open_curl() {
  // RTLD_NOW resolves the library's own undefined functions at once, so a broken installation
  // fails here and not in the middle of a request.
  void* handle = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    return std::unexpected(std::string("the HTTP library could not be loaded: ") +
                           (error ? error : kCurlSoname));
  }
  CurlLibrary lib{};
  bool complete = true;
  // A missing function leaves its slot null and clears `complete`, which is tested once after the
  // last bind: a partly filled table is never returned.
  auto bind = [&](auto& slot, const char* name) {
    void* symbol = dlsym(handle, name);
    complete = complete && symbol != nullptr;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  bind(lib.easy_init, "curl_easy_init");
  bind(lib.easy_cleanup, "curl_easy_cleanup");
  bind(lib.easy_setopt, "curl_easy_setopt");
  bind(lib.easy_strerror, "curl_easy_strerror");
  bind(lib.multi_init, "curl_multi_init");
  bind(lib.multi_cleanup, "curl_multi_cleanup");
  bind(lib.multi_add_handle, "curl_multi_add_handle");
  bind(lib.multi_remove_handle, "curl_multi_remove_handle");
  bind(lib.multi_perform, "curl_multi_perform");
  bind(lib.multi_timeout, "curl_multi_timeout");
  bind(lib.multi_poll, "curl_multi_poll");
  bind(lib.multi_info_read, "curl_multi_info_read");
  bind(lib.slist_append, "curl_slist_append");
  bind(lib.slist_free_all, "curl_slist_free_all");
  bind(lib.url, "curl_url");
  bind(lib.url_cleanup, "curl_url_cleanup");
  bind(lib.url_get, "curl_url_get");
  bind(lib.url_set, "curl_url_set");
  bind(lib.free, "curl_free");
  using GlobalInit = decltype(&curl_global_init);
  auto global_init = reinterpret_cast<GlobalInit>(dlsym(handle, "curl_global_init"));
  if (!complete || global_init == nullptr)
    return std::unexpected(std::string("the HTTP library lacks a function this program uses"));
  // Has to succeed before any handle is made, so the table is returned only after it.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return std::unexpected(std::string("the HTTP library could not start"));
  return lib;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  // Never closed: handles the library gave out may live until the process ends.
  static const std::expected<CurlLibrary, std::string> loaded = open_curl();
  // A failed load is kept as well: later calls repeat its error without trying again.
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace sorvel::net
