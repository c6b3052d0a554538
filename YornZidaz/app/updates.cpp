#include "app/updates.h"

#include <curl/curl.h>

#include <memory>

namespace zidaz::Updates {

std::string currentVersion(const Application& application) {
  return application.infoString("CFBundleShortVersionString").value_or("");
}

std::optional<std::string> feedURL(const Application& application) {
  auto text = application.infoString("VantrelUpdateURL");
  if (!text || !isFeedURL(*text)) return std::nullopt;
  return text;
}

bool isFeedURL(const std::string& text) {
  // libcurl's parser lowers the scheme it reports, so the exact spelling is tested on the text itself.
  // "https:///path" names no host, though libcurl's parser would take the path for one.
  if (!text.starts_with("https://") || text.starts_with("https:///")) return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  const bool hasHost = *host != '\0';
  curl_free(host);
  return hasHost;
}

}  // namespace zidaz::Updates
