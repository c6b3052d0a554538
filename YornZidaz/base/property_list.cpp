#include "base/property_list.h"

#include "base/digits.h"
#include "base/file_io.h"
#include "base/text.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace zidaz {

namespace {

struct Open {
  std::string element;
  JSON value;                      // the container being filled (dict or array)
  std::optional<std::string> key;  // a dict's key waiting for its value
};

struct Reader {
  XML_Parser parser = nullptr;
  std::vector<Open> open;  // <plist>, then each dict and array from the root down
  std::string text;
  std::optional<JSON> root;
  bool failed = false;

  void fail() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // Hands a finished value to the container it sits in, or makes it the root.
  void place(JSON value) {
    Open& parent = open.back();
    if (parent.element == "plist") {
      if (root) return fail();
      root = std::move(value);
    } else if (parent.element == "array") {
      parent.value.push_back(std::move(value));
    } else {
      if (!parent.key) return fail();
      parent.value[*parent.key] = std::move(value);
      parent.key.reset();
    }
  }
};

bool isScalar(std::string_view element) {
  return element == "string" || element == "integer" || element == "real" || element == "true" ||
         element == "false" || element == "date" || element == "data" || element == "key";
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char**) {
  auto& reader = *static_cast<Reader*>(data);
  if (reader.failed) return;
  const std::string_view element = name;
  reader.text.clear();
  if (reader.open.empty()) {
    if (element != "plist") return reader.fail();
    reader.open.push_back({"plist", JSON(), std::nullopt});
    return;
  }
  const std::string& parent = reader.open.back().element;
  if (parent != "plist" && parent != "dict" && parent != "array") return reader.fail();  // inside a scalar
  if (element == "key" && parent != "dict") return reader.fail();
  if (element == "dict") {
    reader.open.push_back({"dict", JSON::object(), std::nullopt});
  } else if (element == "array") {
    reader.open.push_back({"array", JSON::array(), std::nullopt});
  } else if (isScalar(element)) {
    reader.open.push_back({std::string(element), JSON(), std::nullopt});
  } else {
    reader.fail();
  }
}

std::optional<JSON> scalarValue(std::string_view element, const std::string& text) {
  if (element == "string" || element == "date") return JSON(text);
  if (element == "true") return JSON(true);
  if (element == "false") return JSON(false);
  if (element == "integer") {
    auto value = parseInteger<int64_t>(trimBlanks(text));
    if (!value) return std::nullopt;
    return JSON(*value);
  }
  if (element == "real") {
    auto value = parseFiniteNumber(trimBlanks(text));
    if (!value) return std::nullopt;
    return JSON(*value);
  }
  std::string base64;  // data
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') base64 += c;
  return JSON(std::move(base64));
}

void XMLCALL endElement(void* data, const XML_Char*) {
  auto& reader = *static_cast<Reader*>(data);
  if (reader.failed || reader.open.empty()) return;
  Open done = std::move(reader.open.back());
  reader.open.pop_back();
  if (done.element == "plist") return;
  if (done.element == "dict" || done.element == "array") {
    if (done.key) return reader.fail();  // a key without its value
    reader.place(std::move(done.value));
  } else if (done.element == "key") {
    Open& dict = reader.open.back();
    if (dict.key) return reader.fail();
    dict.key = reader.text;
  } else if (auto value = scalarValue(done.element, reader.text)) {
    reader.place(std::move(*value));
  } else {
    reader.fail();
  }
  reader.text.clear();
}

void XMLCALL characters(void* data, const XML_Char* text, int length) {
  static_cast<Reader*>(data)->text.append(text, static_cast<size_t>(length));
}

}  // namespace

std::optional<JSON> parsePropertyList(std::string_view bytes) {
  if (bytes.starts_with("bplist") || bytes.size() > INT_MAX) return std::nullopt;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                       XML_ParserFree);
  if (!parser) return std::nullopt;
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  XML_SetCharacterDataHandler(parser.get(), characters);
  if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) != XML_STATUS_OK ||
      reader.failed)
    return std::nullopt;
  return reader.root;
}

std::optional<JSON> readPropertyList(const std::filesystem::path& file) {
  auto bytes = readFile(file);
  if (!bytes) return std::nullopt;
  return parsePropertyList(*bytes);
}

}  // namespace zidaz
