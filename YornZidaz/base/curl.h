#pragma once

// libcurl, opened the first time a transfer or a URL needs it instead of being
// linked: an agent that never fetches anything (most of the time, all of it)
// then maps neither libcurl nor the two dozen libraries it brings along (TLS,
// Kerberos, LDAP, SSH, IDN), which would otherwise take a few megabytes of
// every agent's resident memory from launch on.

#include <curl/curl.h>

#include <optional>
#include <string>

namespace zidaz {

struct Curl {
  // The library, opened and globally initialised once per process (safe from any thread). None
  // when it cannot be opened, lacks one of the functions below or fails to initialise; the
  // library then stays unused for the life of the process.
  static const Curl* get();

  // A part of a URL as libcurl parses it (the scheme in lower case): none when the URL does not
  // parse, empty when it has no such part.
  std::optional<std::string> urlPart(const std::string& url, CURLUPart part) const;

  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_timeout) multi_timeout = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_global_init) global_init = nullptr;
};

}  // namespace zidaz
