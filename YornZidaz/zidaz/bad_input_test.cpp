// Bad input on every route and action that is live, sent over real loopback HTTP
// the way a device (or anyone on the network, for the open routes) could send
// it: wrong JSON types, huge numbers, negative and fractional ids, empty and
// 10,000-character strings, text that is not UTF-8, nesting 10,000 deep,
// duplicate keys. Each case must get its sentence and status; after each, the
// agent must still answer a signed request, and no stored file may change.

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/notification_center.h"
#include "base/text.h"
#include "controls/brightness.h"
#include "platform/user_defaults.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/protocol_labels.h"
#include "platform/testing/test_mac.h"
#include "http/testing/test_client.h"
#include "zidaz/input/input_performer.h"
#include "zidaz/zidaz.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zidaz {
namespace {

const std::string kHookToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kLong(10'000, 'x');
const std::string kNotUTF8 = "\xff\xfe\xc3";
// A device key X25519 can use, and its base64.
const std::string kDeviceKey = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066Spjqqbzmo=";

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What a case must get: the status, and the "error" sentence of a refusal, or
// none for a success ({"ok": true, ...}).
struct Expected {
  int status;
  std::optional<std::string> error;
  bool saysOK = true;  // a success reply carries "ok": true (the ping's does not)
};

Expected refused(int status, std::string sentence) { return {status, std::move(sentence)}; }
Expected succeeded() { return {200, std::nullopt}; }
Expected pinged() { return {200, std::nullopt, false}; }

const char* const kMissingID = "missing action id";
const char* const kUnknownAction = "unknown action";
const char* const kNoRoute = "no such route";
const char* const kNotPaired = "not paired with this Mac";
const char* const kSetupAsk = "setup.ask needs accessibility, input, cleanup, media, sound, restart, claude or fulldisk";
const char* const kNoCustomAction = "no action with that name on this Mac";
const char* const kPromptGone = "That question has already been answered or has timed out.";
const char* const kPromptNeeds = "prompt.answer needs a prompt and a value";
const char* const kSaveNeeds = "actions.save needs actions";
const char* const kScreenshot = "Taking a screenshot needs Keyboard and window control for Vantrel Zidaz on the Mac.";
const char* const kRestartOff =
    "Restarting from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can \u203A Restart This Mac in "
    "the Vantrel Zidaz menu.";
const char* const kShutDownOff =
    "Shutting down from the iPad/iPhone is turned off. On the Mac, choose Your iPad/iPhone Can \u203A Restart This "
    "Mac in the Vantrel Zidaz menu.";
const char* const kAppWindows = "app windows needs an app";
const char* const kInputNeeds = "input needs events";
const char* const kInputUntrusted =
    "The trackpad needs Accessibility permission. On the Mac, choose Allow keyboard and window control in the "
    "Vantrel Zidaz menu.";
const char* const kUnreadablePair = "That pairing request could not be read.";
const char* const kBrightnessNeeds = "brightness.set needs a value and a display";
const char* const kMainNeeds = "display.main needs a display";
const char* const kArrangeNeeds = "display.arrange needs a display";
const char* const kArrangeSide = "display.arrange needs a side: left, right, above or below";

struct Reply {
  bool closed = false;
  int status = 0;
  std::string contentType;
  std::string body;  // opened, for a sealed reply
  bool opened = false;
};

class BadInputTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::unique_ptr<DisplayBrightness> displays;
  std::unique_ptr<InputPerformer> input;
  NotificationCenter notifications;
  std::vector<std::string> setupSteps;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  uint16_t port = 0;
  std::optional<crypto::SealKey> bodyKey;
  int nonce = 0;
  std::map<std::string, std::string> files;  // every stored file under the home folder, with its bytes
  std::map<std::string, std::optional<JSON>> defaults;

  // The user defaults the agent reads or writes.
  static constexpr const char* kDefaultKeys[] = {"restart.allowed", "input.allowed", "drumel.macID"};

  void SetUp() override {
    // A plain main display and a DDC/CI monitor on its right.
    const JSON list = {{{"id", 1}, {"frame", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}},
                       {{"id", 2},
                        {"frame", {{"x", 1920}, {"y", 0}, {"width", 1920}, {"height", 1080}}},
                        {"ddc", {{"max", 255}, {"value", 0}}}}};
    mac = std::make_unique<testing::TestMac>(
        dispatcher, JSON{{"hostNames", {{"computerName", "Studio"}}}, {"displays", {{"list", list}}}});
    displays = std::make_unique<DisplayBrightness>(mac->platform, dispatcher);
    input = std::make_unique<InputPerformer>(mac->platform, dispatcher);
    const auto support = mac->platform.supportFolder();
    std::filesystem::create_directories(support);
    const JSON config = {
        {"port", 8787},
        {"key", kKey},
        {"actions",
         {{{"id", "sleep"}, {"title", "Sleep"}, {"kind", "shell"}, {"command", "pmset displaysleepnow"}},
          {{"id", "docs"}, {"title", "Docs"}, {"kind", "url"}, {"command", "https://example.com/docs"}}}},
        {"hookToken", kHookToken}};
    ASSERT_TRUE(writeFileAtomically(ZidazConfig::fileURL(support), writePrettyJSON(config).value() + "\n", 0600));
    notifications.addObserver("vantrelShowSetupStep", [this](const std::string& step) { setupSteps.push_back(step); });
    desk = PairingDesk::make(dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, dispatcher, *desk, {.notifications = &notifications, .displays = displays.get(), .input = input.get()});
    agent->config().port = 0;  // an ephemeral port
    agent->start();
    ASSERT_TRUE(dispatcher.runUntil([this] { return agent->server() && agent->server()->localPort() != 0; }));
    port = agent->server()->localPort();
    bodyKey = crypto::SealKey::make(*crypto::hkdfSha256(*base64Decode(kKey), {}, labels::kBodyKeyInfo, 32));
    // The first ping makes the Mac's identifier; from then on nothing may change.
    ASSERT_EQ(send("GET /v1/ping HTTP/1.1\r\n\r\n").status, 200);
    files = storedFiles();
    for (const char* key : kDefaultKeys) defaults[key] = mac->defaults.value(key);
  }

  std::map<std::string, std::string> storedFiles() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mac->home.path())) {
      // The stand-in's journal is the test's record of effects, not a file of the agent.
      if (!entry.is_regular_file() || entry.path().filename() == "journal.jsonl") continue;
      found[entry.path().string()] = readFile(entry.path()).value_or("unreadable");
    }
    return found;
  }

  Reply send(const std::string& bytes, bool sealed = false) {
    auto answer = testing::exchange(port, bytes, [this](const std::function<bool()>& done) {
      return dispatcher.runUntil(done);
    });
    Reply reply{answer.closed, answer.status, answer.headers["Content-Type"], answer.body};
    if (sealed && reply.contentType == "application/octet-stream") {
      auto plain = bodyKey->open(answer.body);
      reply.opened = plain.has_value();
      reply.body = plain.value_or("not sealed with the body key");
    }
    return reply;
  }

  // A request signed with the pairing key (its body sealed when asked); `change`
  // may spoil the signature fields afterwards.
  std::string signedText(const std::string& method, const std::string& path, const Bytes& plain, bool sealed,
                         const std::map<std::string, std::string>& extra = {},
                         const std::function<void(std::map<std::string, std::string>&)>& change = {}) {
    Bytes body = sealed && !plain.empty() ? *bodyKey->seal(plain) : plain;
    std::map<std::string, std::string> headers = extra;
    const std::string time = std::to_string(static_cast<long long>(dispatcher.clock().now()));
    const std::string once = "bad-input-nonce-" + std::to_string(nonce++);
    HTTPRequest request{method, path, {}, body};
    headers["x-yorn-time"] = time;
    headers["x-yorn-nonce"] = once;
    headers["x-yorn-sign"] =
        hexString(crypto::hmacSha256(*base64Decode(kKey), RequestVerifier::signedMessage(request, time, once)));
    if (sealed) headers["x-yorn-enc"] = "1";
    if (change) change(headers);
    std::string text = method + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    return text + "\r\n" + body;
  }

  static std::string openText(const std::string& method, const std::string& path, const Bytes& body = {},
                              const std::map<std::string, std::string>& headers = {}) {
    std::string text = method + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    return text + "\r\n" + body;
  }

  void expectReply(const Reply& reply, const Expected& expected, const std::string& what) {
    EXPECT_EQ(reply.status, expected.status) << what;
    auto json = parseJSON(reply.body);
    ASSERT_TRUE(json && json->is_object()) << what << ": " << reply.body.substr(0, 200);
    if (expected.error) {
      EXPECT_EQ(json->value("error", JSON()), *expected.error) << what;
      EXPECT_EQ(json->value("ok", JSON()), false) << what;
    } else if (expected.saysOK) {
      EXPECT_EQ(json->value("ok", JSON()), true) << what << ": " << reply.body.substr(0, 200);
    } else {
      EXPECT_FALSE(json->contains("error")) << what << ": " << reply.body.substr(0, 200);
    }
  }

  // After every case: a signed request is still answered, and nothing stored has changed.
  void expectUnharmed(const std::string& what) {
    Reply state = send(signedText("GET", "/v1/state", "", true), true);
    EXPECT_EQ(state.status, 200) << "after " << what;
    EXPECT_TRUE(state.opened) << "after " << what;
    auto json = parseJSON(state.body);
    EXPECT_TRUE(json && (*json)["state"]["name"] == "Studio") << "after " << what;
    EXPECT_TRUE(storedFiles() == files) << "a stored file changed after " << what;
    for (const char* key : kDefaultKeys)
      EXPECT_EQ(mac->defaults.value(key), defaults[key]) << key << " changed after " << what;
  }
};

TEST_F(BadInputTest, ActionBodies) {
  struct Case {
    std::string name;
    std::string body;
    Expected expected;
  };
  const std::vector<Case> cases = {
      // Not an object with a string "id".
      {"empty body", "", refused(400, kMissingID)},
      {"not JSON", "nonsense", refused(400, kMissingID)},
      {"a list", R"([{"id":"setup.ask"}])", refused(400, kMissingID)},
      {"a number", "5", refused(400, kMissingID)},
      {"null", "null", refused(400, kMissingID)},
      {"a text", R"("setup.ask")", refused(400, kMissingID)},
      {"id a number", R"({"id":5})", refused(400, kMissingID)},
      {"id null", R"({"id":null})", refused(400, kMissingID)},
      {"id true", R"({"id":true})", refused(400, kMissingID)},
      {"id an object", R"({"id":{"id":"setup.ask"}})", refused(400, kMissingID)},
      {"id a list", R"({"id":["setup.ask"]})", refused(400, kMissingID)},
      {"id not UTF-8", "{\"id\":\"setup.ask" + kNotUTF8 + "\"}", refused(400, kMissingID)},
      {"id a lone surrogate", R"({"id":"\ud800"})", refused(400, kMissingID)},
      {"nesting 10,000 deep", R"({"id":"setup.ask","name":)" + nested(10'000) + "}", refused(400, kMissingID)},
      {"nesting 10,000 deep, unclosed", R"({"id":"setup.ask","name":)" + std::string(10'000, '['),
       refused(400, kMissingID)},
      // A string "id" that names no live action.
      {"id empty", R"({"id":""})", refused(404, kUnknownAction)},
      {"id of 10,000 characters", R"({"id":")" + kLong + "\"}", refused(404, kUnknownAction)},
      {"id in other case", R"({"id":"Setup.Ask","name":"screens"})", refused(404, kUnknownAction)},
      {"id with a blank", R"({"id":"setup.ask ","name":"screens"})", refused(404, kUnknownAction)},
      {"id with an escaped NUL", R"({"id":"setup.ask\u0000","name":"screens"})", refused(404, kUnknownAction)},
      {"an action not part of the agent", R"({"id":"volume.set","value":"5"})", refused(404, kUnknownAction)},
      {"another one, negative", R"({"id":"sleep.timer","value":-1})", refused(404, kUnknownAction)},
      // Duplicate keys: the last one counts.
      {"duplicate ids", R"({"id":"no.such","id":"setup.ask","name":"screens"})", succeeded()},
      {"duplicate names", R"({"id":"setup.ask","name":"screens","name":5})", refused(400, kSetupAsk)},
      // "setup.ask" and its "name".
      {"setup.ask without name", R"({"id":"setup.ask"})", refused(400, kSetupAsk)},
      {"setup.ask name a number", R"({"id":"setup.ask","name":7})", refused(400, kSetupAsk)},
      {"setup.ask name negative", R"({"id":"setup.ask","name":-1})", refused(400, kSetupAsk)},
      {"setup.ask name fractional", R"({"id":"setup.ask","name":1.5})", refused(400, kSetupAsk)},
      {"setup.ask name true", R"({"id":"setup.ask","name":true})", refused(400, kSetupAsk)},
      {"setup.ask name null", R"({"id":"setup.ask","name":null})", refused(400, kSetupAsk)},
      {"setup.ask name an object", R"({"id":"setup.ask","name":{"name":"input"}})", refused(400, kSetupAsk)},
      {"setup.ask name a list", R"({"id":"setup.ask","name":["input"]})", refused(400, kSetupAsk)},
      {"setup.ask name empty", R"({"id":"setup.ask","name":""})", refused(400, kSetupAsk)},
      {"setup.ask name of 10,000 characters", R"({"id":"setup.ask","name":")" + kLong + "\"}", refused(400, kSetupAsk)},
      {"setup.ask name in other case", R"({"id":"setup.ask","name":"Input"})", refused(400, kSetupAsk)},
      {"setup.ask name with a blank", R"({"id":"setup.ask","name":" input"})", refused(400, kSetupAsk)},
      {"setup.ask name nested at the bound", R"({"id":"setup.ask","name":)" + nested(kMaxJSONDepth - 1) + "}",
       refused(400, kSetupAsk)},
      {"setup.ask with every other key mistyped",
       R"({"id":"setup.ask","name":"screens","value":"x","display":-1,"window":1.5,"side":3,"text":[],)"
       R"("plan":5,"actions":{},"ids":[1],"on":"yes","answers":{"a":1}})",
       succeeded()},
      {"setup.ask with huge numbers beside",
       R"({"id":"setup.ask","name":"screens","value":1e308,"display":18446744073709551616,"window":-9223372036854775809})",
       succeeded()},
      // "actions.save" refusals; entries of the right type are the next test's.
      {"actions.save without actions", R"({"id":"actions.save"})", refused(400, kSaveNeeds)},
      {"actions.save actions a number", R"({"id":"actions.save","actions":5})", refused(400, kSaveNeeds)},
      {"actions.save actions a text", R"({"id":"actions.save","actions":"[]"})", refused(400, kSaveNeeds)},
      {"actions.save actions an object", R"({"id":"actions.save","actions":{"id":"x"}})", refused(400, kSaveNeeds)},
      {"actions.save actions null", R"({"id":"actions.save","actions":null})", refused(400, kSaveNeeds)},
      {"actions.save a list of numbers", R"({"id":"actions.save","actions":[1,2]})", refused(400, kSaveNeeds)},
      {"actions.save a list of lists", R"({"id":"actions.save","actions":[[]]})", refused(400, kSaveNeeds)},
      {"actions.save one element not an object",
       R"({"id":"actions.save","actions":[{"id":"docs","title":"Docs","kind":"url","command":"https://x"},"x"]})",
       refused(400, kSaveNeeds)},
      {"actions.save nested 10,000 deep", R"({"id":"actions.save","actions":[{"id":)" + nested(10'000) + "}]}",
       refused(400, kMissingID)},
      // "action.run" and its "name".
      {"action.run without name", R"({"id":"action.run"})", refused(404, kNoCustomAction)},
      {"action.run name a number", R"({"id":"action.run","name":1})", refused(404, kNoCustomAction)},
      {"action.run name empty", R"({"id":"action.run","name":""})", refused(404, kNoCustomAction)},
      {"action.run name of 10,000 characters", R"({"id":"action.run","name":")" + kLong + "\"}",
       refused(404, kNoCustomAction)},
      {"action.run name in other case", R"({"id":"action.run","name":"Docs"})", refused(404, kNoCustomAction)},
      {"action.run name a list", R"({"id":"action.run","name":["docs"]})", refused(404, kNoCustomAction)},
      {"action.run duplicate names", R"({"id":"action.run","name":"docs","name":-1})", refused(404, kNoCustomAction)},
      // Restart and shut down: the user's switch is off, whatever else is sent.
      {"mac.restart with junk", R"({"id":"mac.restart","value":-1.5,"name":5,"on":"true"})", refused(403, kRestartOff)},
      {"mac.restart value huge", R"({"id":"mac.restart","value":1e308})", refused(403, kRestartOff)},
      {"mac.shutdown name of 10,000 characters", R"({"id":"mac.shutdown","name":")" + kLong + "\"}",
       refused(403, kShutDownOff)},
      // The screenshot reads no keys; without Accessibility it is refused on the work queue.
      {"mac.screenshot with junk", R"({"id":"mac.screenshot","value":"x","display":-1,"window":4294967296})",
       refused(400, kScreenshot)},
      // Held prompts: there are none, so every well-formed request finds none.
      {"prompt.hold without name", R"({"id":"prompt.hold"})", refused(404, kPromptGone)},
      {"prompt.hold name a number", R"({"id":"prompt.hold","name":12})", refused(404, kPromptGone)},
      {"prompt.hold name negative", R"({"id":"prompt.hold","name":-1})", refused(404, kPromptGone)},
      {"prompt.hold name fractional", R"({"id":"prompt.hold","name":0.5})", refused(404, kPromptGone)},
      {"prompt.hold name empty", R"({"id":"prompt.hold","name":""})", refused(404, kPromptGone)},
      {"prompt.hold name of 10,000 characters", R"({"id":"prompt.hold","name":")" + kLong + "\"}",
       refused(404, kPromptGone)},
      {"prompt.answer without anything", R"({"id":"prompt.answer"})", refused(400, kPromptNeeds)},
      {"prompt.answer without value", R"({"id":"prompt.answer","name":"p"})", refused(400, kPromptNeeds)},
      {"prompt.answer value a text", R"({"id":"prompt.answer","name":"p","value":"1"})", refused(400, kPromptNeeds)},
      {"prompt.answer value null", R"({"id":"prompt.answer","name":"p","value":null})", refused(400, kPromptNeeds)},
      {"prompt.answer value a list", R"({"id":"prompt.answer","name":"p","value":[1]})", refused(400, kPromptNeeds)},
      {"prompt.answer value beyond 64 bits", R"({"id":"prompt.answer","name":"p","value":1e300})",
       refused(400, kPromptNeeds)},
      {"prompt.answer value 2^64 - 1", R"({"id":"prompt.answer","name":"p","value":18446744073709551615})",
       refused(400, kPromptNeeds)},
      {"prompt.answer name a number", R"({"id":"prompt.answer","name":5,"value":1})", refused(400, kPromptNeeds)},
      {"prompt.answer value 2^63 - 1", R"({"id":"prompt.answer","name":"p","value":9223372036854775807})",
       refused(404, kPromptGone)},
      {"prompt.answer value negative fraction", R"({"id":"prompt.answer","name":"p","value":-1.5})",
       refused(404, kPromptGone)},
      {"prompt.answer value true", R"({"id":"prompt.answer","name":"p","value":true})", refused(404, kPromptGone)},
      {"prompt.answer answers mistyped", R"({"id":"prompt.answer","name":"p","value":1,"answers":{"q":1}})",
       refused(404, kPromptGone)},
      {"prompt.answer name of 10,000 characters", R"({"id":"prompt.answer","value":0,"name":")" + kLong + "\"}",
       refused(404, kPromptGone)},
      // The displays: every key of the wrong type or out of range counts as absent.
      {"brightness.set without value", R"({"id":"brightness.set","display":2})", refused(400, kBrightnessNeeds)},
      {"brightness.set value a text", R"({"id":"brightness.set","display":2,"value":"50"})",
       refused(400, kBrightnessNeeds)},
      {"brightness.set display a text", R"({"id":"brightness.set","display":"2","value":50})",
       refused(400, kBrightnessNeeds)},
      {"brightness.set display negative", R"({"id":"brightness.set","display":-1,"value":50})",
       refused(400, kBrightnessNeeds)},
      {"brightness.set display beyond 32 bits", R"({"id":"brightness.set","display":4294967298,"value":50})",
       refused(400, kBrightnessNeeds)},
      {"brightness.set display null", R"({"id":"brightness.set","display":null,"value":50})",
       refused(400, kBrightnessNeeds)},
      {"brightness.set value beyond 64 bits", R"({"id":"brightness.set","display":2,"value":1e300})",
       refused(400, kBrightnessNeeds)},
      {"brightness.set display not online", R"({"id":"brightness.set","display":4294967295,"value":50})",
       refused(400, "This display did not accept a brightness change.")},
      {"display.main without display", R"({"id":"display.main","value":2})", refused(400, kMainNeeds)},
      {"display.main display a list", R"({"id":"display.main","display":[2]})", refused(400, kMainNeeds)},
      {"display.main display not online", R"({"id":"display.main","display":0})",
       refused(400, "Could not change the main screen. Turn mirroring off first.")},
      {"display.arrange without display", R"({"id":"display.arrange","side":"left"})", refused(400, kArrangeNeeds)},
      {"display.arrange side middle", R"({"id":"display.arrange","display":2,"side":"middle"})",
       refused(400, kArrangeSide)},
      {"display.arrange side a number", R"({"id":"display.arrange","display":2,"side":3})", refused(400, kArrangeSide)},
      {"display.arrange side in other case", R"({"id":"display.arrange","display":2,"side":"Left"})",
       refused(400, kArrangeSide)},
      {"display.arrange side of 10,000 characters", R"({"id":"display.arrange","display":2,"side":")" + kLong + "\"}",
       refused(400, kArrangeSide)},
      {"display.arrange the main display", R"({"id":"display.arrange","display":1,"side":"left"})",
       refused(400, "Could not move that screen. The main screen stays put, and mirroring must be off.")},
  };
  for (bool sealed : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = c.name + (sealed ? " (sealed)" : "");
      Reply reply = send(signedText("POST", "/v1/action", c.body, sealed), sealed);
      EXPECT_EQ(reply.opened, sealed) << what;
      expectReply(reply, c.expected, what);
      expectUnharmed(what);
    }
  }
  // Nothing was carried out: no setup step, no Apple event, no key, no web page.
  EXPECT_TRUE(setupSteps.empty());
  EXPECT_TRUE(mac->effects("appleEvents").empty());
  EXPECT_TRUE(mac->effects("inputEvents").empty());
  EXPECT_TRUE(mac->effects("workspace").empty());
  // No display moved, mirrored or dimmed, and the monitor's brightness stays.
  EXPECT_TRUE(mac->effects("displays").empty());
  EXPECT_EQ(mac->mac.section("displays")["list"][1]["ddc"]["value"], 0);
}

// Entries of the right type but with bad fields are dropped one by one, as the
// list's rules say, and long fields are cut; the stored shell command stays.
TEST_F(BadInputTest, ActionsSaveKeepsOnlyWhatItsRulesAllow) {
  JSON entries = JSON::array({
      JSON::object(),
      {{"id", 5}, {"title", "T"}, {"kind", "url"}, {"command", "https://x"}},
      {{"id", ""}, {"title", "T"}, {"kind", "url"}, {"command", "https://x"}},
      {{"id", "new-shell"}, {"title", "T"}, {"kind", "shell"}, {"command", "rm -rf ~"}},
      {{"id", "sleep"}, {"title", kLong}, {"kind", "url"}, {"command", "rm -rf ~"}, {"icon", 5}},
      {{"id", "u"}, {"title", ""}, {"kind", "url"}, {"command", "https://x"}},
      {{"id", "u"}, {"title", "T"}, {"kind", "URL"}, {"command", "https://x"}},
      {{"id", "u"}, {"title", "T"}, {"kind", "url"}, {"command", 5}},
      {{"id", kLong}, {"title", kLong}, {"kind", "app"}, {"command", kLong}, {"icon", kLong}},
  });
  Reply reply = send(signedText("POST", "/v1/action", JSON{{"id", "actions.save"}, {"actions", entries}}.dump(), true), true);
  expectReply(reply, succeeded(), "actions.save");
  const auto& saved = agent->config().actions;
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], (CustomAction{"sleep", std::string(40, 'x'), "shell", "pmset displaysleepnow", std::nullopt}));
  EXPECT_EQ(saved[1], (CustomAction{std::string(64, 'x'), std::string(40, 'x'), "app", std::string(300, 'x'), kLong}));
  // config.json holds the same list (its port is the test's ephemeral 0, so it is read here, not loaded).
  auto stored = parseJSON(readFile(ZidazConfig::fileURL(mac->platform.supportFolder())).value_or(""));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["actions"], agent->config().toJSON()["actions"]);
}

TEST_F(BadInputTest, AuthenticatedRoutes) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    Expected expected;
  };
  const std::string longQuery = "?id=" + kLong;
  const std::vector<Case> cases = {
      // The live routes take no arguments that can be wrong; junk beside them changes nothing.
      {"state with a query not UTF-8", "GET", "/v1/state?x=%FF%FE", "", succeeded()},
      {"state with a broken escape", "GET", "/v1/state?rescan=%Z1", "", succeeded()},
      {"state with a long query", "GET", "/v1/state" + longQuery, "", succeeded()},
      {"state with a body", "GET", "/v1/state", R"({"id":)" + nested(10'000) + "}", succeeded()},
      {"prompts with junk", "GET", "/v1/prompts?id=-1&id=1.5", kNotUTF8, succeeded()},
      {"screen", "GET", "/v1/screen?x=" + kLong, "", refused(404, "Vantrel does not take pictures of the screen.")},
      // The route must match exactly.
      {"state posted", "POST", "/v1/state", "", refused(404, kNoRoute)},
      {"state in lower-case method", "get", "/v1/state", "", refused(404, kNoRoute)},
      {"state in capitals", "GET", "/V1/STATE", "", refused(404, kNoRoute)},
      {"state with a trailing slash", "GET", "/v1/state/", "", refused(404, kNoRoute)},
      {"state with a doubled slash", "GET", "/v1//state", "", refused(404, kNoRoute)},
      {"state escaped", "GET", "/v1/%73tate", "", refused(404, kNoRoute)},
      {"a path of 10,000 characters", "GET", "/" + kLong, "", refused(404, kNoRoute)},
      {"screen posted", "POST", "/v1/screen", "", refused(404, kNoRoute)},
      {"action by GET", "GET", "/v1/action", R"({"id":"setup.ask","name":"screens"})", refused(404, kNoRoute)},
      {"history without its component", "GET", "/v1/history", "", refused(404, kNoRoute)},
      // The routes whose components are not part of the agent still check what they can.
      {"session without id", "GET", "/v1/session", "", refused(400, "session needs an id")},
      {"session id not UTF-8", "GET", "/v1/session?id=%FF", "", refused(400, "session needs an id")},
      {"session id broken escape", "GET", "/v1/session?id=%G0", "", refused(400, "session needs an id")},
      {"session id removed again", "GET", "/v1/session?id=1&id", "", refused(400, "session needs an id")},
      {"session id empty", "GET", "/v1/session?id=", "", refused(404, kNoRoute)},
      {"session id of 10,000 characters", "GET", "/v1/session" + longQuery, "", refused(404, kNoRoute)},
      {"app windows without pid", "GET", "/v1/app/windows", "", refused(400, kAppWindows)},
      {"app windows pid empty", "GET", "/v1/app/windows?pid=", "", refused(400, kAppWindows)},
      {"app windows pid a word", "GET", "/v1/app/windows?pid=safari", "", refused(400, kAppWindows)},
      {"app windows pid fractional", "GET", "/v1/app/windows?pid=1.5", "", refused(400, kAppWindows)},
      {"app windows pid negative fraction", "GET", "/v1/app/windows?pid=-0.5", "", refused(400, kAppWindows)},
      {"app windows pid below 32 bits", "GET", "/v1/app/windows?pid=-2147483649", "", refused(400, kAppWindows)},
      {"app windows pid above 32 bits", "GET", "/v1/app/windows?pid=2147483648", "", refused(400, kAppWindows)},
      {"app windows pid 2^32", "GET", "/v1/app/windows?pid=4294967296", "", refused(400, kAppWindows)},
      {"app windows pid huge", "GET", "/v1/app/windows?pid=99999999999999999999999", "", refused(400, kAppWindows)},
      {"app windows pid with two signs", "GET", "/v1/app/windows?pid=%2B-1", "", refused(400, kAppWindows)},
      {"app windows pid with a blank", "GET", "/v1/app/windows?pid=%201", "", refused(400, kAppWindows)},
      {"app windows pid in hexadecimal", "GET", "/v1/app/windows?pid=0x10", "", refused(400, kAppWindows)},
      {"app windows pid of 10,000 digits", "GET", "/v1/app/windows?pid=" + std::string(10'000, '9'), "",
       refused(400, kAppWindows)},
      {"app windows pid negative", "GET", "/v1/app/windows?pid=-1", "", succeeded()},
      {"app windows pid with a plus", "GET", "/v1/app/windows?pid=%2B7", "", succeeded()},
      {"scene plan without id", "GET", "/v1/scene/plan", "", refused(404, "That layout has been deleted.")},
      {"scene plan id not UTF-8", "GET", "/v1/scene/plan?id=%C3", "", refused(404, "That layout has been deleted.")},
      {"input not JSON", "POST", "/v1/input", "nonsense", refused(400, kInputNeeds)},
      {"input not UTF-8", "POST", "/v1/input", "{\"events\":[{\"t\":\"" + kNotUTF8 + "\"}]}", refused(400, kInputNeeds)},
      {"input a list", "POST", "/v1/input", R"([{"events":[]}])", refused(400, kInputNeeds)},
      {"input events a number", "POST", "/v1/input", R"({"events":5})", refused(400, kInputNeeds)},
      {"input events an object", "POST", "/v1/input", R"({"events":{"t":"move"}})", refused(400, kInputNeeds)},
      {"input events holding a number", "POST", "/v1/input", R"({"events":[{"t":"move"},-1]})",
       refused(400, kInputNeeds)},
      {"input nested 10,000 deep", "POST", "/v1/input", R"({"events":[{"t":)" + nested(10'000) + "}]}",
       refused(400, kInputNeeds)},
      {"input duplicate events", "POST", "/v1/input", R"({"events":[{"t":"move"}],"events":"x"})",
       refused(400, kInputNeeds)},
      {"input by GET", "GET", "/v1/input", "", refused(404, kNoRoute)},
      // Well-formed events meet the performer's gates first: this Mac has not trusted the agent.
      {"input events empty", "POST", "/v1/input", R"({"events":[]})", refused(400, kInputUntrusted)},
      {"input of an unknown kind", "POST", "/v1/input", R"({"events":[{"t":"jump"}]})", refused(400, kInputUntrusted)},
      {"input with huge numbers", "POST", "/v1/input", R"({"events":[{"t":"move","dx":1e300,"dy":-1e308}]})",
       refused(400, kInputUntrusted)},
      // Routes without a component and without arguments to check.
      {"icon with a bad pid", "GET", "/v1/icon?pid=-1.5&bundle=" + kLong, "", refused(404, "no icon")},
      {"storage flags not 1", "GET", "/v1/storage?rescan=true&peek=", "", refused(404, kNoRoute)},
      {"space map outside home", "GET", "/v1/spacemap?path=%2E%2E%2F%2E%2E", "", refused(404, kNoRoute)},
      {"mac", "GET", "/v1/mac", "", refused(404, kNoRoute)},
  };
  for (bool sealed : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = c.name + (sealed ? " (sealed)" : "");
      Reply reply = send(signedText(c.method, c.path, c.body, sealed), sealed);
      EXPECT_EQ(reply.opened, sealed) << what;
      expectReply(reply, c.expected, what);
      expectUnharmed(what);
    }
  }
}

// A device name of 10,000 characters, or an empty one, is recorded cut to 60 characters or as it is.
TEST_F(BadInputTest, DeviceNames) {
  for (const std::string& name : {kLong, std::string(), std::string(" \t"), std::string(70, 'd') + "\xcc\x81"}) {
    Reply reply = send(signedText("GET", "/v1/state", "", false, {{"x-yorn-device", name}}));
    expectReply(reply, succeeded(), "device " + name.substr(0, 20));
    EXPECT_TRUE(agent->devices().count(characterPrefix(trimBlanks(name), 60))) << name.substr(0, 20);
  }
  // A name that is not UTF-8 spoils the head: the server refuses the whole request.
  Reply reply = send(signedText("GET", "/v1/state", "", false, {{"x-yorn-device", kNotUTF8}}));
  expectReply(reply, refused(400, "bad request"), "device not UTF-8");
  expectUnharmed("device names");
}

TEST_F(BadInputTest, SignaturesAndSealedBodies) {
  using Headers = std::map<std::string, std::string>;
  struct Case {
    std::string name;
    std::function<void(Headers&)> change;
  };
  const std::vector<Case> cases = {
      {"no signature at all", [](Headers& h) { h.clear(); }},
      {"time not a number", [](Headers& h) { h["x-yorn-time"] = "soon"; }},
      {"time nan", [](Headers& h) { h["x-yorn-time"] = "nan"; }},
      {"time infinite", [](Headers& h) { h["x-yorn-time"] = "inf"; }},
      {"time beyond a double", [](Headers& h) { h["x-yorn-time"] = "1e400"; }},
      {"time negative", [](Headers& h) { h["x-yorn-time"] = "-1700000000"; }},
      {"time empty", [](Headers& h) { h["x-yorn-time"] = ""; }},
      {"time of 10,000 digits", [](Headers& h) { h["x-yorn-time"] = std::string(10'000, '1'); }},
      {"nonce of 7 characters", [](Headers& h) { h["x-yorn-nonce"] = "1234567"; }},
      {"nonce of 65 characters", [](Headers& h) { h["x-yorn-nonce"] = std::string(65, 'n'); }},
      {"nonce of 10,000 characters", [](Headers& h) { h["x-yorn-nonce"] = kLong; }},
      {"nonce empty", [](Headers& h) { h["x-yorn-nonce"] = ""; }},
      {"signature of odd length", [](Headers& h) { h["x-yorn-sign"].pop_back(); }},
      {"signature not hexadecimal", [](Headers& h) { h["x-yorn-sign"] = std::string(64, 'g'); }},
      {"signature empty", [](Headers& h) { h["x-yorn-sign"] = ""; }},
      {"signature of 10,000 digits", [](Headers& h) { h["x-yorn-sign"] = std::string(10'000, 'a'); }},
      {"signature one byte short", [](Headers& h) { h["x-yorn-sign"].resize(62); }},
  };
  for (const Case& c : cases) {
    Reply reply = send(signedText("POST", "/v1/action", R"({"id":"setup.ask","name":"screens"})", false, {}, c.change));
    expectReply(reply, refused(401, kNotPaired), c.name);
    EXPECT_EQ(reply.contentType, "application/json") << c.name;
    expectUnharmed(c.name);
  }
  // A sealed body that does not open is refused in plain text.
  for (const std::string& body : {std::string(27, 'x'), std::string(28, '\0'), kLong, kNotUTF8}) {
    std::string text = "POST /v1/action HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string time = std::to_string(static_cast<long long>(dispatcher.clock().now()));
    const std::string once = "sealed-nonce-" + std::to_string(nonce++);
    HTTPRequest request{"POST", "/v1/action", {}, body};
    text += "x-yorn-time: " + time + "\r\nx-yorn-nonce: " + once + "\r\nx-yorn-enc: 1\r\nx-yorn-sign: " +
            hexString(crypto::hmacSha256(*base64Decode(kKey), RequestVerifier::signedMessage(request, time, once))) +
            "\r\n\r\n" + body;
    Reply reply = send(text);
    expectReply(reply, refused(400, "could not open request"), "sealed body of " + std::to_string(body.size()));
    EXPECT_EQ(reply.contentType, "application/json");
    expectUnharmed("a sealed body that does not open");
  }
}

TEST_F(BadInputTest, OpenRoutes) {
  struct Case {
    std::string name;
    std::string request;
    Expected expected;
    // What else the reply must hold: a key and its value.
    std::optional<std::pair<std::string, JSON>> holds = std::nullopt;
  };
  auto pair = [](const std::string& body) { return openText("POST", "/v1/pair/request", body); };
  auto hook = [](const std::string& body, const std::string& token = kHookToken) {
    return openText("POST", "/v1/hook/permission", body, {{"x-yorn-hook", token}});
  };
  const std::pair<std::string, JSON> expired{"state", "expired"};
  const std::pair<std::string, JSON> studio{"name", "Studio"};
  const std::vector<Case> cases = {
      // Ping takes nothing; junk beside it changes nothing.
      {"ping with junk", openText("GET", "/v1/ping?x=%FF&" + kLong, nested(10'000)), pinged(), studio},
      {"ping posted", openText("POST", "/v1/ping"), refused(401, kNotPaired)},
      // The pair request's body.
      {"pair request empty", pair(""), refused(400, kUnreadablePair)},
      {"pair request not JSON", pair("key=" + kDeviceKey), refused(400, kUnreadablePair)},
      {"pair request a list", pair(R"([{"key":")" + kDeviceKey + "\"}]"), refused(400, kUnreadablePair)},
      {"pair request key a number", pair(R"({"key":5})"), refused(400, kUnreadablePair)},
      {"pair request key null", pair(R"({"key":null})"), refused(400, kUnreadablePair)},
      {"pair request key a list", pair(R"({"key":[")" + kDeviceKey + "\"]}"), refused(400, kUnreadablePair)},
      {"pair request key empty", pair(R"({"key":""})"), refused(400, kUnreadablePair)},
      {"pair request key of 31 bytes", pair(R"({"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="})"),
       refused(400, kUnreadablePair)},
      {"pair request key of 33 bytes", pair(R"({"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"})"),
       refused(400, kUnreadablePair)},
      {"pair request key with a line break", pair(R"({"key":"hSDwCYkwp1R0i33ctD73Wg2/\nOg0mOBr066Spjqqbzmo="})"),
       refused(400, kUnreadablePair)},
      {"pair request key in URL-safe base64", pair(R"({"key":"hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066Spjqqbzmo="})"),
       refused(400, kUnreadablePair)},
      {"pair request key of 10,000 characters", pair(R"({"key":")" + std::string(10'000, 'A') + "\"}"),
       refused(400, kUnreadablePair)},
      {"pair request key of low order", pair(R"({"key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})"),
       refused(400, kUnreadablePair)},
      {"pair request not UTF-8", pair("{\"key\":\"" + kDeviceKey + "\",\"device\":\"" + kNotUTF8 + "\"}"),
       refused(400, kUnreadablePair)},
      {"pair request nested 10,000 deep", pair(R"({"key":")" + kDeviceKey + R"(","device":)" + nested(10'000) + "}"),
       refused(400, kUnreadablePair)},
      {"pair request duplicate keys", pair(R"({"key":")" + kDeviceKey + R"(","key":7})"), refused(400, kUnreadablePair)},
      // A usable key with a device name that is not one: the name falls back or is cut.
      {"pair request device a number", pair(R"({"key":")" + kDeviceKey + R"(","device":-1.5})"), succeeded(), studio},
      {"pair request device of 10,000 characters", pair(R"({"key":")" + kDeviceKey + R"(","device":")" + kLong + "\"}"),
       succeeded(), studio},
      // The pair status poll's id.
      {"pair status without id", openText("GET", "/v1/pair/status"), succeeded(), expired},
      {"pair status id not UTF-8", openText("GET", "/v1/pair/status?id=%FF"), succeeded(), expired},
      {"pair status id negative", openText("GET", "/v1/pair/status?id=-1"), succeeded(), expired},
      {"pair status id of 10,000 characters", openText("GET", "/v1/pair/status?id=" + kLong), succeeded(), expired},
      {"pair status posted", openText("POST", "/v1/pair/status"), refused(401, kNotPaired)},
      // The hook: its token, then its body, which is answered with the empty reply.
      {"hook without a token", openText("POST", "/v1/hook/permission", R"({"tool_name":"Bash"})"),
       refused(401, "hook requests come from this Mac only")},
      {"hook token empty", hook(R"({"tool_name":"Bash"})", ""), refused(401, "hook requests come from this Mac only")},
      {"hook token in capitals", hook(R"({"tool_name":"Bash"})", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"),
       refused(401, "hook requests come from this Mac only")},
      {"hook token of 10,000 characters", hook(R"({"tool_name":"Bash"})", kLong),
       refused(401, "hook requests come from this Mac only")},
      {"hook by GET", openText("GET", "/v1/hook/permission", "", {{"x-yorn-hook", kHookToken}}),
       refused(401, kNotPaired)},
  };
  for (const Case& c : cases) {
    Reply reply = send(c.request);
    expectReply(reply, c.expected, c.name);
    EXPECT_EQ(reply.contentType, "application/json") << c.name;
    if (c.holds) {
      auto json = parseJSON(reply.body).value_or(JSON());
      EXPECT_EQ(json.value(c.holds->first, JSON()), c.holds->second) << c.name;
    }
    expectUnharmed(c.name);
  }
  // The pair requests that were accepted show the device as the rules clean it.
  ASSERT_TRUE(desk->current());
  EXPECT_EQ(desk->current()->device, std::string(40, 'x'));

  // Hook bodies that are not a hook input get the empty reply at once, although a device was heard just now.
  const std::vector<std::pair<std::string, std::string>> hookBodies = {
      {"empty", ""},
      {"not JSON", "nonsense"},
      {"a list", R"([{"tool_name":"Bash"}])"},
      {"tool name a number", R"({"tool_name":5})"},
      {"tool name null", R"({"tool_name":null})"},
      {"not UTF-8", "{\"tool_name\":\"Bash" + kNotUTF8 + "\"}"},
      {"nested 10,000 deep", R"({"tool_name":"Bash","tool_input":)" + nested(10'000) + "}"},
      {"duplicate tool names", R"({"tool_name":"Bash","tool_name":[]})"},
  };
  for (const auto& [name, body] : hookBodies) {
    Reply reply = send(hook(body));
    EXPECT_EQ(reply.status, 200) << "hook " << name;
    EXPECT_EQ(reply.body, "") << "hook " << name;
    EXPECT_EQ(reply.contentType, "application/json") << "hook " << name;
    expectUnharmed("hook " + name);
  }
  EXPECT_TRUE(agent->prompts().pendingList().empty());
}

// What the HTTP reader refuses before any route sees it, and what it lets through.
TEST_F(BadInputTest, RequestsTheReaderRefuses) {
  struct Case {
    std::string name;
    std::string bytes;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"one word", "GARBAGE\r\n\r\n", refused(400, "bad request")},
      {"an empty head", "\r\n\r\n", refused(400, "bad request")},
      {"a path not UTF-8", "GET /v1/ping" + kNotUTF8 + " HTTP/1.1\r\n\r\n", refused(400, "bad request")},
      {"a header not UTF-8", "GET /v1/ping HTTP/1.1\r\nx-yorn-device: " + kNotUTF8 + "\r\n\r\n",
       refused(400, "bad request")},
      {"a length of -1", "POST /v1/pair/request HTTP/1.1\r\nContent-Length: -1\r\n\r\n", refused(400, "bad request")},
      {"a length above the limit", "POST /v1/pair/request HTTP/1.1\r\nContent-Length: 262145\r\n\r\n",
       refused(400, "bad request")},
      // A length that is not an integer counts as 0: the body is empty.
      {"a length with two signs", "POST /v1/pair/request HTTP/1.1\r\nContent-Length: +-5\r\n\r\n{\"key\"",
       refused(400, kUnreadablePair)},
      {"a length beyond 64 bits", "POST /v1/pair/request HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n{",
       refused(400, kUnreadablePair)},
      {"a length in hexadecimal", "POST /v1/pair/request HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n{\"key\"",
       refused(400, kUnreadablePair)},
      {"a NUL in the path", std::string("GET /v1/ping\0 HTTP/1.1\r\n\r\n", 26), refused(401, kNotPaired)},
      {"ten thousand header lines", "GET /v1/ping HTTP/1.1\r\n" + [] {
         std::string lines;
         for (int i = 0; i < 10'000; ++i) lines += "x-" + std::to_string(i) + ": v\r\n";
         return lines;
       }() + "\r\n",
       pinged()},
  };
  for (const Case& c : cases) {
    Reply reply = send(c.bytes);
    expectReply(reply, c.expected, c.name);
    expectUnharmed(c.name);
  }
  // A head that never ends is dropped without a reply once it passes the limit.
  Reply dropped = send("GET /v1/ping HTTP/1.1\r\nx: " + std::string(kMaxRequestBytes + 10, 'a'));
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.status, 0);
  expectUnharmed("a head that never ends");
}

}  // namespace
}  // namespace zidaz
