#pragma once
// libcurl's entry points, looked up when the first transfer needs them. Linked at build time,
// libcurl and the two dozen libraries it needs (TLS, Kerberos, LDAP, SSH, IDN, HTTP/2, ...)
// would be mapped and relocated when a program starts, before its first window, although
// its first request comes much later (or never). Private to this layer.

#include <curl/curl.h>

#include <string>

namespace wininet {

// The calls this layer makes, by libcurl's names without their "curl_".
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// The file opened, through the system's library search: the distribution's libcurl.
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// Opens libcurl once per process, looks up its calls and initialises it. nullptr when that
// cannot be done (no such library, a file that is none, an entry point or version missing);
// *why then says what went wrong, naming the library. Safe from any thread.
const CurlLibrary* LoadCurl(std::string* why = nullptr);

// The loaded library: only where a transfer has started, so LoadCurl has succeeded.
inline const CurlLibrary& Curl() { return *LoadCurl(); }

}  // namespace wininet
