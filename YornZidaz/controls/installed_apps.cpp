#include "controls/installed_apps.h"

#include "base/file_io.h"
#include "base/text.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

namespace zidaz {

namespace {

// Collects the top dictionary's keys and simple values; nested containers count as null.
struct PlistReader {
  JSON values = JSON::object();
  std::vector<std::string> open;  // element names from the root down
  std::string text;
  std::optional<std::string> key;
  bool topDictionary = false;

};

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char**) {
  auto& reader = *static_cast<PlistReader*>(data);
  reader.open.emplace_back(name);
  reader.text.clear();
  if (reader.open.size() == 2 && reader.open[0] == "plist" && reader.open[1] == "dict") reader.topDictionary = true;
}

void XMLCALL endElement(void* data, const XML_Char* name) {
  auto& reader = *static_cast<PlistReader*>(data);
  const std::string element = name;
  if (reader.topDictionary && reader.open.size() == 3 /* plist > dict > value */) {
    if (element == "key") {
      reader.key = reader.text;
    } else if (reader.key) {
      JSON value;
      if (element == "string") value = reader.text;
      else if (element == "true") value = true;
      else if (element == "false") value = false;
      else if (element == "integer" || element == "real") value = parseJSON(trimBlanks(reader.text)).value_or(JSON());
      reader.values[*reader.key] = value;
      reader.key.reset();
    }
  }
  reader.open.pop_back();
  reader.text.clear();
}

void XMLCALL characters(void* data, const XML_Char* text, int length) {
  static_cast<PlistReader*>(data)->text.append(text, static_cast<size_t>(length));
}

// Boolean true or the number 1; a text never counts.
bool readsAsTrue(const JSON& values, const char* key) {
  auto it = values.find(key);
  if (it == values.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_number() && it->get<double>() == 1;
}

}  // namespace

std::optional<JSON> readInfoPlist(const std::filesystem::path& file) {
  auto bytes = readFile(file);
  if (!bytes) return std::nullopt;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                                       XML_ParserFree);
  if (!parser) return std::nullopt;
  PlistReader reader;
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  XML_SetCharacterDataHandler(parser.get(), characters);
  if (XML_Parse(parser.get(), bytes->data(), static_cast<int>(bytes->size()), XML_TRUE) != XML_STATUS_OK)
    return std::nullopt;
  if (!reader.topDictionary) return std::nullopt;
  return reader.values;
}

JSON installedApps(const PathMap& paths, const std::filesystem::path& home) {
  const std::filesystem::path folders[] = {paths.system("/Applications"), paths.system("/Applications/Utilities"),
                                           paths.system("/System/Applications"),
                                           paths.system("/System/Applications/Utilities"), home / "Applications"};
  std::set<std::string> taken;
  std::vector<std::pair<std::string, std::string>> apps;  // name, bundle
  for (const auto& folder : folders) {
    std::error_code error;
    std::vector<std::string> names;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
      names.push_back(it->path().filename().string());
    for (const std::string& name : names) {
      if (!name.ends_with(".app")) continue;
      auto info = readInfoPlist(folder / name / "Contents/Info.plist");
      if (!info) continue;
      auto bundle = stringField(*info, "CFBundleIdentifier");
      if (!bundle || taken.contains(*bundle)) continue;
      if (readsAsTrue(*info, "LSUIElement") || readsAsTrue(*info, "LSBackgroundOnly")) continue;
      taken.insert(*bundle);
      std::string shown = stringField(*info, "CFBundleDisplayName")
                              .value_or(stringField(*info, "CFBundleName").value_or(name.substr(0, name.size() - 4)));
      apps.emplace_back(std::move(shown), *bundle);
    }
  }
  std::stable_sort(apps.begin(), apps.end(),
                   [](const auto& a, const auto& b) { return localizedCaseInsensitiveLess(a.first, b.first); });
  JSON list = JSON::array();
  for (const auto& [name, bundle] : apps) list.push_back({{"bundle", bundle}, {"name", name}});
  return list;
}

}  // namespace zidaz
