#include "base/curl.h"

#include "base/log.h"

#include <dlfcn.h>

#include <memory>
#include <type_traits>

namespace zidaz {

namespace {

// The name under which the dynamic linker finds libcurl 7 and 8.
constexpr const char* kLibrary = "libcurl.so.4";

std::optional<Curl> open() {
  // Never closed: handles and callbacks of the library may live until the process ends.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    logLine(std::string("libcurl could not be opened: ") + (why ? why : kLibrary));
    return std::nullopt;
  }
  Curl curl;
  bool complete = true;
  auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
    complete = complete && function;
  };
  bind(curl.easy_init, "curl_easy_init");
  bind(curl.easy_setopt, "curl_easy_setopt");
  bind(curl.easy_perform, "curl_easy_perform");
  bind(curl.easy_getinfo, "curl_easy_getinfo");
  bind(curl.easy_cleanup, "curl_easy_cleanup");
  bind(curl.multi_init, "curl_multi_init");
  bind(curl.multi_add_handle, "curl_multi_add_handle");
  bind(curl.multi_remove_handle, "curl_multi_remove_handle");
  bind(curl.multi_perform, "curl_multi_perform");
  bind(curl.multi_info_read, "curl_multi_info_read");
  bind(curl.multi_timeout, "curl_multi_timeout");
  bind(curl.multi_poll, "curl_multi_poll");
  bind(curl.multi_cleanup, "curl_multi_cleanup");
  bind(curl.slist_append, "curl_slist_append");
  bind(curl.slist_free_all, "curl_slist_free_all");
  bind(curl.url, "curl_url");
  bind(curl.url_set, "curl_url_set");
  bind(curl.url_get, "curl_url_get");
  bind(curl.url_cleanup, "curl_url_cleanup");
  bind(curl.free, "curl_free");
  bind(curl.global_init, "curl_global_init");
  if (!complete) {
    logLine("libcurl could not be used: a function is missing");
    return std::nullopt;
  }
  // Thread-safe since 7.84; done once, before the first handle.
  if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    logLine("libcurl could not be initialised");
    return std::nullopt;
  }
  return curl;
}

}  // namespace

const Curl* Curl::get() {
  static const std::optional<Curl> curl = open();
  return curl ? &*curl : nullptr;
}

std::optional<std::string> Curl::urlPart(const std::string& text, CURLUPart part) const {
  std::unique_ptr<CURLU, decltype(url_cleanup)> parsed(url(), url_cleanup);
  if (!parsed || url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* value = nullptr;
  if (url_get(parsed.get(), part, &value, 0) != CURLUE_OK || !value) return std::string();
  std::string out = value;
  free(value);
  return out;
}

}  // namespace zidaz
