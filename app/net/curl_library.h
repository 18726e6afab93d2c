#pragma once
// libcurl, opened on first use: the library and those it needs take longer to load than most
// whole runs of the full program, which never send through it. Every caller of the library
// reaches it through this table.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace sorvel::net {

struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_timeout) multi_timeout;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_set) url_set;
  decltype(&curl_free) free;
};

// The library's functions, opened and globally initialised once (thread-safe); the loader's
// error when it cannot be opened.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace sorvel::net
