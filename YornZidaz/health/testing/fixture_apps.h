#pragma once

// Application bundles for the tests of the updates scan: a folder "<name>.app"
// with its Contents/Info.plist (string keys only) and, for an App Store app,
// its receipt.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zidaz::testing {

struct FixtureApp {
  std::string name;                          // the bundle's file name without ".app"
  std::map<std::string, std::string> info;   // Info.plist keys ("CFBundleIdentifier", "SUFeedURL", ...)
  bool receipt = false;                      // Contents/_MASReceipt/receipt
};

inline std::string escapedXML(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

// Writes the bundle into `folder` and gives its path.
inline std::filesystem::path writeApp(const std::filesystem::path& folder, const FixtureApp& app) {
  const std::filesystem::path bundle = folder / (app.name + ".app");
  std::filesystem::create_directories(bundle / "Contents");
  std::ofstream plist(bundle / "Contents/Info.plist");
  plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  for (const auto& [key, value] : app.info)
    plist << "<key>" << escapedXML(key) << "</key><string>" << escapedXML(value) << "</string>\n";
  plist << "</dict></plist>\n";
  if (app.receipt) {
    std::filesystem::create_directories(bundle / "Contents/_MASReceipt");
    std::ofstream(bundle / "Contents/_MASReceipt/receipt") << "receipt";
  }
  return bundle;
}

}  // namespace zidaz::testing
