#include "health/appcast.h"

#include "base/digits.h"
#include "base/text.h"

#include <expat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

namespace zidaz {

bool isSystemAtLeast(std::string_view version, const std::optional<OSVersion>& running) {
  int wanted[3] = {0, 0, 0};
  size_t piece = 0;
  bool any = false;
  while (!version.empty() && piece < 3) {
    const size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    if (part.empty()) continue;
    any = true;
    wanted[piece++] = parseInteger<int>(part).value_or(0);
  }
  // Only the empty text (or one of dots alone) asks for nothing.
  if (!any) return true;
  if (!running) return false;
  return std::tie(running->major, running->minor, running->patch) >= std::tie(wanted[0], wanted[1], wanted[2]);
}

namespace {

// Feeds are parsed in pieces of this size, so expat never holds much more than one.
constexpr size_t kPieceBytes = 64 * 1024;

bool isValueElement(std::string_view name) {
  return name == "sparkle:version" || name == "sparkle:shortVersionString" ||
         name == "sparkle:minimumSystemVersion" || name == "sparkle:channel";
}

struct Reader {
  std::function<void(Appcast::Entry)> onEntry;
  std::optional<Appcast::Entry> entry;  // the item being read
  std::string text;                     // characters since the last element boundary
  // For each open element, whether its text can be used; text is kept only then, so a long
  // description never piles up in memory.
  std::vector<bool> keepsText;
};

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<Reader*>(data);
  const std::string_view element = name;
  reader.text.clear();
  reader.keepsText.push_back(isValueElement(element));
  if (element == "item") {
    reader.entry = Appcast::Entry{};  // an unfinished earlier item is dropped
    return;
  }
  if (element != "enclosure") return;
  std::optional<std::string_view> build, version;
  for (const XML_Char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2) {
    const std::string_view key = attribute[0], value = attribute[1];
    // An enclosure for another system, or a delta from one particular build, offers nothing to this Mac.
    if (key == "sparkle:os" && value != "macos") return;
    if (key == "sparkle:deltaFrom") return;
    if (key == "sparkle:version") build = value;
    if (key == "sparkle:shortVersionString") version = value;
  }
  if (!reader.entry) return;
  if (build) reader.entry->build = *build;
  if (version) reader.entry->version = *version;
}

void XMLCALL endElement(void* data, const XML_Char* name) {
  auto& reader = *static_cast<Reader*>(data);
  const std::string_view element = name;
  if (!reader.keepsText.empty()) reader.keepsText.pop_back();
  if (reader.entry) {
    std::string value = trimUnicodeWhitespace(reader.text);
    if (element == "sparkle:version") reader.entry->build = std::move(value);
    else if (element == "sparkle:shortVersionString") reader.entry->version = std::move(value);
    else if (element == "sparkle:minimumSystemVersion") reader.entry->needs = std::move(value);
    else if (element == "sparkle:channel") reader.entry->channel = std::move(value);
    else if (element == "item") {
      reader.onEntry(std::move(*reader.entry));
      reader.entry.reset();
    }
  }
  reader.text.clear();
}

void XMLCALL characters(void* data, const XML_Char* text, int length) {
  auto& reader = *static_cast<Reader*>(data);
  if (!reader.keepsText.empty() && reader.keepsText.back()) reader.text.append(text, static_cast<size_t>(length));
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Parses the feed piece by piece, handing each finished item on; a break in the XML ends the reading.
void read(std::string_view feed, std::function<void(Appcast::Entry)> onEntry) {
  // No namespace processing: names arrive with their prefix as the feed wrote them.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return;
  Reader reader{std::move(onEntry), std::nullopt, {}, {}};
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  XML_SetCharacterDataHandler(parser.get(), characters);
  // Parameter entities (and so an external DTD) are never read; without an external-entity handler,
  // expat skips every reference to an external entity rather than loading it.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  do {
    const std::string_view piece = feed.substr(0, kPieceBytes);
    feed.remove_prefix(piece.size());
    if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), feed.empty()) != XML_STATUS_OK) return;
  } while (!feed.empty());
}

}  // namespace

std::vector<Appcast::Entry> Appcast::entries(std::string_view feed) {
  std::vector<Entry> out;
  read(feed, [&out](Entry entry) { out.push_back(std::move(entry)); });
  return out;
}

std::optional<Appcast::Best> Appcast::bestEntry(std::string_view feed, const std::optional<OSVersion>& running) {
  std::optional<Entry> best;
  read(feed, [&](Entry entry) {
    if (entry.build.empty() || !entry.channel.empty() || !isSystemAtLeast(entry.needs, running)) return;
    // A later item replaces the best only with a greater build.
    if (!best || compareNumerically(entry.build, best->build) > 0) best = std::move(entry);
  });
  if (!best) return std::nullopt;
  return Best{best->build, best->version.empty() ? best->build : best->version};
}

}  // namespace zidaz
