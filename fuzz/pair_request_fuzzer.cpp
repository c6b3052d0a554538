// The body of POST "/v1/pair/request", which anyone on the network may send.
// Each input goes to a new desk on a stand-in Mac; the target holds it to:
// - the reply is 200 or 400 (no request was turned down, so never 429), JSON;
// - 200 exactly when the body is a JSON object whose "key" is a text that
//   decodes as base64 to 32 bytes (a key X25519 cannot use gets 400 as well);
// - after a 200 the request in progress carries that key, a six-digit code, and
//   a device name that is clean: at most 40 characters, UTF-8, no line breaks,
//   "An iPad/iPhone" when the body named none; its status poll says "waiting";
// - after a 400 there is no request in progress.

#include "base/dispatch.h"
#include "base/encoding.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "platform/standin/journal.h"
#include "platform/standin/standin_application.h"
#include "platform/standin/standin_host_names.h"
#include "platform/standin/standin_mac.h"
#include "platform/standin/standin_panels.h"
#include "zidaz/trust/pairing_desk.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace zidaz;

// The stand-in Mac the desks run on, made once: libFuzzer calls the target
// millions of times in one process, and a desk per input keeps the inputs apart.
struct Fixture {
  ManualDispatcher dispatcher;
  Journal journal{dispatcher.clock()};  // keeps no entries, so the inputs leave nothing behind
  StandInMac mac = StandInMac::fromDescription(journal, {{"hostNames", {{"computerName", "Studio"}}}});
  StandInHostNames hostNames{mac, nullptr};
  StandInPanels panels{mac, journal};
  StandInApplication application{mac, journal, [] {}};
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

bool hasLineBreak(std::string_view text) {
  for (std::string_view mark : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
    if (text.find(mark) != std::string_view::npos) return true;
  return false;
}

bool isCode(std::string_view code) {
  if (code.size() != 7 || code[3] != ' ') return false;
  for (size_t i : {0, 1, 2, 4, 5, 6})
    if (code[i] < '0' || code[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto desk = PairingDesk::make(f.dispatcher, f.panels, f.application, f.hostNames);

  HTTPResponse reply = desk->handlePairRequest(body);
  FUZZ_CHECK(reply.contentType == "application/json");
  auto answer = parseJSON(reply.body);
  FUZZ_CHECK(answer && answer->is_object());

  auto json = parseJSON(body);
  auto keyText = json ? stringField(*json, "key") : std::nullopt;
  auto key = keyText ? base64Decode(*keyText) : std::nullopt;
  const bool usableShape = key && key->size() == 32;

  FUZZ_CHECK(reply.status == 200 || reply.status == 400);
  if (reply.status == 400) {
    FUZZ_CHECK(stringField(*answer, "error") == "That pairing request could not be read.");
    FUZZ_CHECK(!desk->current());
  } else {
    FUZZ_CHECK(usableShape);
    const auto& request = desk->current();
    FUZZ_CHECK(request);
    FUZZ_CHECK(request->iPadKey == *key);
    FUZZ_CHECK(isCode(request->code));
    FUZZ_CHECK(isValidUTF8(request->device));
    FUZZ_CHECK(characterCount(request->device) <= 40);
    FUZZ_CHECK(!request->device.empty());
    FUZZ_CHECK(!hasLineBreak(request->device));
    if (!stringField(*json, "device")) FUZZ_CHECK(request->device == "An iPad/iPhone");
    FUZZ_CHECK(stringField(*answer, "id") == request->id);
    auto macKey = stringField(*answer, "key");
    FUZZ_CHECK(macKey && base64Decode(*macKey) && base64Decode(*macKey)->size() == 32);
    FUZZ_CHECK(stringField(*answer, "name") == "Studio");
    auto status = parseJSON(desk->handlePairStatus(request->id).body);
    FUZZ_CHECK(status && stringField(*status, "state") == "waiting");
  }

  // The expiry timer of an accepted request fires (and finds its desk gone).
  desk.reset();
  f.dispatcher.advance(PairingDesk::kRequestLifetime + 1);
  FUZZ_CHECK(f.dispatcher.pendingTimers() == 0);
  return 0;
}
