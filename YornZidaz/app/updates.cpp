#include "app/updates.h"

#include "base/curl.h"
#include "base/digits.h"
#include "base/text.h"
#include "platform/system_version.h"

#include <cmath>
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
  auto host = httpsHost(text);
  return host && !host->empty();
}

std::optional<std::string> httpsHost(const std::string& text) {
  // libcurl's parser lowers the scheme it reports, so the exact spelling is tested on the text itself.
  // "https:///path" names no host, though libcurl's parser would take the path for one.
  if (!text.starts_with("https://")) return std::nullopt;
  if (text.starts_with("https:///")) return std::string();
  const Curl* curl = Curl::get();
  if (!curl) return std::nullopt;
  return curl->urlPart(text, CURLUPART_HOST);
}

std::optional<Release> Release::parse(const JSON& document, const std::string& feedURL) {
  if (!document.is_object()) return std::nullopt;
  Release release;
  auto version = document.find("version");
  if (version == document.end() || !version->is_string() || version->get<std::string>().empty()) return std::nullopt;
  release.version = version->get<std::string>();
  // The image comes from the feed's own host, over https: a document cannot send the agent elsewhere.
  auto url = document.find("url");
  if (url == document.end() || !url->is_string()) return std::nullopt;
  auto host = httpsHost(url->get<std::string>());
  if (!host || host != httpsHost(feedURL)) return std::nullopt;
  release.download = url->get<std::string>();

  if (auto sha = document.find("sha256"); sha != document.end() && sha->is_string()) {
    std::string lowered = sha->get<std::string>();
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (characterCount(lowered) == 64) release.sha256 = std::move(lowered);
  }
  if (auto size = document.find("size"); size != document.end()) {
    if (size->is_number_unsigned()) {
      const auto value = size->get<uint64_t>();
      if (value <= static_cast<uint64_t>(INT64_MAX)) release.size = static_cast<int64_t>(value);
    } else if (size->is_number_integer()) {
      release.size = size->get<int64_t>();
    } else if (size->is_number_float()) {
      // The fraction is dropped; a number beyond the 64-bit range is no size (never a wrapped one).
      const double value = std::trunc(size->get<double>());
      if (std::isfinite(value) && value >= -9.223372036854775808e18 && value < 9.223372036854775808e18)
        release.size = static_cast<int64_t>(value);
    }
  }
  if (auto minimum = document.find("minimumSystem"); minimum != document.end() && minimum->is_string())
    release.minimumSystem = minimum->get<std::string>();
  if (auto notes = document.find("notes"); notes != document.end() && notes->is_string())
    release.notes = characterPrefix(notes->get<std::string>(), 400);
  return release;
}

bool Release::runsHere(const SystemVersion& system) const {
  if (!minimumSystem) return true;
  const OSVersion running = system.version().value_or(OSVersion{});
  const std::string here =
      std::to_string(running.major) + "." + std::to_string(running.minor) + "." + std::to_string(running.patch);
  return !isNewer(*minimumSystem, here);
}

std::vector<int64_t> versionParts(std::string_view version) {
  std::vector<int64_t> parts;
  size_t start = 0;
  while (start <= version.size()) {
    size_t end = version.find('.', start);
    if (end == std::string_view::npos) end = version.size();
    const std::string_view piece = version.substr(start, end - start);
    if (!piece.empty()) parts.push_back(parseInteger<int64_t>(piece).value_or(0));
    start = end + 1;
  }
  return parts;
}

bool isNewer(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const int64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace zidaz::Updates
