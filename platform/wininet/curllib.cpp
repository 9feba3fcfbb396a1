/*
 * Binds libcurl at run time: a table of function pointers is filled from the shared library by
 * name, then checked for version and initialised. Load() does this in a fixed order and returns
 * the table with either ok set or a reason in why. LoadCurl() keeps that one result and hands out
 * the table only when ok is set, so callers never see a partly filled one.
 */
#include "platform/wininet/curllib_p.h"

#include "platform/vcl/rtl/DynLib.h"

namespace wininet {

namespace {

// CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR, which keep every transfer to http and
// https, came with 7.85.0; an older library would ignore them without a word.
constexpr unsigned kOldestVersion = 0x075500;

struct Loaded {
  CurlLibrary calls{};
  bool ok = false;
  std::string why;
};

Loaded Load() {
  Loaded l;
  vcl::HMODULE module = vcl::LoadLibrary(kCurlLibraryFile);
  if (module == nullptr) {
    const std::string error = vcl::LoadError();
    l.why = std::string("the HTTP library ") + kCurlLibraryFile + " could not be loaded" +
            (error.empty() ? std::string() : ": " + error);
    return l;
  }
  CurlLibrary& c = l.calls;
  // The lambda is generic because each table member has its own function pointer type.
  auto find = [&](const char* name, auto& call) {
    if (vcl::GetProcAddress(module, name, call)) return true;
    l.why = std::string("the HTTP library ") + kCurlLibraryFile + " lacks " + name;
    return false;
  };
  // The && chain stops at the first name not found, so why names that one and later members stay
  // null.
  const bool found =
      find("curl_global_init", c.global_init) && find("curl_version_info", c.version_info) &&
      find("curl_easy_init", c.easy_init) && find("curl_easy_reset", c.easy_reset) &&
      find("curl_easy_cleanup", c.easy_cleanup) && find("curl_easy_setopt", c.easy_setopt) &&
      find("curl_easy_getinfo", c.easy_getinfo) && find("curl_easy_pause", c.easy_pause) &&
      find("curl_multi_init", c.multi_init) && find("curl_multi_cleanup", c.multi_cleanup) &&
      find("curl_multi_add_handle", c.multi_add_handle) && find("curl_multi_remove_handle", c.multi_remove_handle) &&
      find("curl_multi_perform", c.multi_perform) && find("curl_multi_poll", c.multi_poll) &&
      find("curl_multi_info_read", c.multi_info_read) && find("curl_slist_append", c.slist_append) &&
      find("curl_slist_free_all", c.slist_free_all) && find("curl_url", c.url) && find("curl_url_set", c.url_set) &&
      find("curl_url_get", c.url_get) && find("curl_url_cleanup", c.url_cleanup) && find("curl_free", c.free);
  if (!found) {
    // Pointers already looked up dangle after this; ok is still false, so LoadCurl() withholds
    // them.
    vcl::FreeLibrary(module);
    return l;
  }
  const curl_version_info_data* version = c.version_info(CURLVERSION_NOW);
  // version_num holds one byte each for major, minor and patch, so a plain comparison orders
  // releases: 7.84.0 is 0x075400 and fails, 8.0.0 is 0x080000 and passes.
  if (version == nullptr || version->version_num < kOldestVersion) {
    l.why = std::string("the HTTP library ") + kCurlLibraryFile + " is version " +
            (version != nullptr && version->version != nullptr ? version->version : "unknown") +
            "; 7.85.0 or later is needed";
    vcl::FreeLibrary(module);
    return l;
  }
  if (c.global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    l.why = std::string("the HTTP library ") + kCurlLibraryFile + " could not be initialised";
    return l;
  }
  // The library stays loaded for the rest of the process, as a linked one would.
  l.ok = true;
  return l;
}

}  // namespace

const CurlLibrary* LoadCurl(std::string* why) {
  // Initialising a local static is thread-safe: concurrent first callers wait for one Load(). A
  // failure is kept too, so later calls report the same reason without trying again.
  static const Loaded loaded = Load();
  if (!loaded.ok && why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.calls : nullptr;
}

}  // namespace wininet
