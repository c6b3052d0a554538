// The agent on the real dispatcher: its main loop on a thread of its own, the
// HTTP queue, the work queue and the global queue on the pool, and several
// devices at once doing signed, sealed requests over loopback while unsigned
// pings, pairing polls and refused hooks arrive beside them. Every reply must be
// the right one; under ThreadSanitizer (make test-tsan) this is also where a
// value shared between those queues without a lock shows up.

#include "base/crypto.h"
#include "base/file_io.h"
#include "zidaz/trust/pairing_desk.h"
#include "zidaz/trust/protocol_labels.h"
#include "platform/testing/test_mac.h"
#include "http/testing/test_client.h"
#include "zidaz/zidaz.h"
#include "zidaz/testing/paired_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace zidaz {
namespace {


class AgentThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher = std::make_unique<AsioDispatcher>(4);
    mac = std::make_unique<testing::TestMac>(
        *dispatcher, JSON{{"hostNames", {{"computerName", "Studio"}}}, {"accessibility", {{"trusted", true}}}});
    const auto support = mac->platform.supportFolder();
    std::filesystem::create_directories(support);
    const JSON config = {
        {"port", 8787},
        {"key", kKey},
        {"actions", {{{"id", "docs"}, {"title", "Docs"}, {"kind", "url"}, {"command", "https://example.com/docs"}}}},
        {"hookToken", "0123456789abcdef0123456789abcdef0123456789abcdef"}};
    ASSERT_TRUE(writeFileAtomically(ZidazConfig::fileURL(support), config.dump(), 0600));
    desk = PairingDesk::make(*dispatcher, mac->panels, mac->application, mac->hostNames);
    agent = Zidaz::make(mac->platform, *dispatcher, *desk);
    agent->config().port = 0;  // an ephemeral port
    agent->onStatus = [this](const std::string& text) {
      std::lock_guard guard(lock);
      statuses.push_back(text);
      changed.notify_all();
    };
    loop = std::thread([this] { dispatcher->run(); });
    dispatcher->main().async([agent = agent] { agent->start(); });
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [this] { return !statuses.empty(); }));
    ASSERT_EQ(statuses.front(), "Ready for your iPad/iPhone");
    port = agent->server()->localPort();
  }

  void TearDown() override {
    // The server stops on main, where it was started; then the loop and the pool end.
    std::promise<void> stopped;
    dispatcher->main().async([this, &stopped] {
      if (agent->server()) agent->server()->stop();
      stopped.set_value();
    });
    stopped.get_future().wait_for(std::chrono::seconds(5));
    dispatcher->stop();
    if (loop.joinable()) loop.join();
    agent.reset();
    desk.reset();
    dispatcher.reset();
    mac.reset();
  }

  std::unique_ptr<AsioDispatcher> dispatcher;
  std::unique_ptr<testing::TestMac> mac;
  std::shared_ptr<PairingDesk> desk;
  std::shared_ptr<Zidaz> agent;
  std::thread loop;
  std::mutex lock;  // guards statuses
  std::condition_variable changed;
  std::vector<std::string> statuses;
  uint16_t port = 0;
};

// One device: signs with the pairing key and seals with the body key, as the
// companion app does, each request on a connection of its own.
class Device {
 public:
  Device(uint16_t port, std::string name) : port_(port), name_(std::move(name)) {
    pairingKey_ = *base64Decode(kKey);
    bodyKey_ = crypto::SealKey::make(*crypto::hkdfSha256(pairingKey_, {}, labels::kBodyKeyInfo, 32));
  }

  struct Answer {
    int status = 0;
    JSON body;
  };

  Answer sealed(const std::string& method, const std::string& path, const std::string& plain) {
    Bytes body = plain.empty() ? Bytes() : *bodyKey_->seal(plain);
    std::string time = std::to_string(static_cast<long long>(SystemClock().now()));
    std::string nonce = name_ + "-nonce-" + std::to_string(counter_++);
    HTTPRequest signedPart{method, path, {}, body};
    std::string sign = hexString(crypto::hmacSha256(pairingKey_, RequestVerifier::signedMessage(signedPart, time, nonce)));
    std::string text = method + " " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nx-yorn-time: " + time + "\r\nx-yorn-nonce: " + nonce + "\r\nx-yorn-sign: " + sign +
                       "\r\nx-yorn-enc: 1\r\nx-yorn-device: " + name_ + "\r\n\r\n" + body;
    auto reply = testing::exchange(port_, text, testing::waitRealTime);
    Answer answer{reply.status, JSON()};
    if (reply.headers["Content-Type"] != "application/octet-stream") return answer;
    if (auto opened = bodyKey_->open(reply.body)) answer.body = parseJSON(*opened).value_or(JSON());
    return answer;
  }

  Answer plain(const std::string& request) {
    auto reply = testing::exchange(port_, request, testing::waitRealTime);
    return {reply.status, parseJSON(reply.body).value_or(JSON())};
  }

 private:
  uint16_t port_;
  std::string name_;
  Bytes pairingKey_;
  std::optional<crypto::SealKey> bodyKey_;
  int counter_ = 0;
};

TEST_F(AgentThreadsTest, DevicesAtOnceGetTheirOwnRepliesOnTheRealDispatcher) {
  constexpr int kDevices = 6;
  constexpr int kRounds = 6;
  std::atomic<int> wrong{0};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto expect = [&](bool holds, const std::string& what) {
    if (holds) return;
    ++wrong;
    std::lock_guard guard(failuresLock);
    failures.push_back(what);
  };

  std::vector<std::thread> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.emplace_back([&, d] {
      const std::string name = "iPad " + std::to_string(d);
      Device device(port, name);
      for (int round = 0; round < kRounds; ++round) {
        const std::string at = name + " round " + std::to_string(round) + ": ";
        // The state report on main.
        auto state = device.sealed("GET", "/v1/state", "");
        expect(state.status == 200 && state.body["state"]["name"] == "Studio", at + "state " + state.body.dump());
        // An action on main that writes config.json, while the HTTP queue reads the configuration.
        const std::string title = name + " " + std::to_string(round);
        auto saved = device.sealed(
            "POST", "/v1/action",
            JSON{{"id", "actions.save"},
                 {"actions", {{{"id", "docs"}, {"title", title}, {"kind", "url"}, {"command", "https://example.com/docs"}}}}}
                .dump());
        expect(saved.status == 200 && saved.body["state"]["actions"].size() == 1, at + "save " + saved.body.dump());
        // Work on the work queue: the screenshot chord.
        auto shot = device.sealed("POST", "/v1/action", R"({"id":"mac.screenshot"})");
        expect(shot.status == 200 && shot.body == JSON{{"ok", true}}, at + "screenshot " + shot.body.dump());
        // Work on the global queue: a custom action, a child process of the stand-in's open.
        if (round % 3 == 0) {
          auto run = device.sealed("POST", "/v1/action", R"({"id":"action.run","name":"docs"})");
          expect(run.status == 200 && run.body["ok"] == true && run.body.contains("state"), at + "run " + run.body.dump());
        }
        auto refused = device.sealed("POST", "/v1/action", R"({"id":"setup.ask","name":"nothing"})");
        expect(refused.status == 400, at + "setup.ask " + refused.body.dump());
        // The open routes, answered on the HTTP queue or on main without a signature.
        auto ping = device.plain("GET /v1/ping HTTP/1.1\r\n\r\n");
        expect(ping.status == 200 && ping.body["name"] == "Studio", at + "ping " + ping.body.dump());
        auto hook = device.plain("POST /v1/hook/permission HTTP/1.1\r\nx-yorn-hook: wrong\r\n\r\n");
        expect(hook.status == 401, at + "hook " + hook.body.dump());
        auto poll = device.plain("GET /v1/pair/status?id=" + std::to_string(round) + " HTTP/1.1\r\n\r\n");
        expect(poll.status == 200 && poll.body["state"] == "expired", at + "poll " + poll.body.dump());
      }
    });
  }
  for (auto& device : devices) device.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& failure : failures) ADD_FAILURE() << failure;

  // Every device counts as seen, read on main where the map lives.
  std::promise<size_t> seen;
  dispatcher->main().async([&] {
    size_t count = 0;
    for (int d = 0; d < kDevices; ++d) count += agent->devices().count("iPad " + std::to_string(d));
    seen.set_value(count);
  });
  auto counted = seen.get_future();
  ASSERT_EQ(counted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(counted.get(), static_cast<size_t>(kDevices));
  EXPECT_EQ(mac->effects("inputEvents").size(), static_cast<size_t>(kDevices * kRounds * 2));
}

// A hook request held on its connection while a device on another thread finds
// the prompt and allows it: the answer crosses from main back to the HTTP queue.
TEST_F(AgentThreadsTest, AHeldHookIsAnsweredByADeviceOnAnotherThread) {
  Device device(port, "iPad");
  // The prompt centre holds hook requests only while a device has been heard from.
  ASSERT_EQ(device.sealed("GET", "/v1/state", "").status, 200);

  std::promise<testing::ClientReply> hookReply;
  std::thread hook([&] {
    const std::string body = R"({"tool_name":"Bash","tool_input":{"command":"make test"},"session_id":"s1"})";
    hookReply.set_value(testing::exchange(
        port,
        "POST /v1/hook/permission HTTP/1.1\r\nx-yorn-hook: 0123456789abcdef0123456789abcdef0123456789abcdef\r\n"
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        [](const std::function<bool()>& done) {
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return done();
        }));
  });

  std::string id;
  for (int attempt = 0; attempt < 500 && id.empty(); ++attempt) {
    auto prompts = device.sealed("GET", "/v1/prompts", "");
    if (prompts.body["prompts"].is_array() && !prompts.body["prompts"].empty())
      id = prompts.body["prompts"][0].value("id", "");
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(id.empty()) << "the hook request was not held";
  auto answered = device.sealed("POST", "/v1/action", JSON{{"id", "prompt.answer"}, {"name", id}, {"value", 1}}.dump());
  EXPECT_EQ(answered.status, 200) << answered.body.dump();

  auto reply = hookReply.get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  hook.join();
  auto decision = parseJSON(reply.get().body).value_or(JSON());
  EXPECT_EQ(decision["hookSpecificOutput"]["decision"]["behavior"], "allow") << decision.dump();
}

}  // namespace
}  // namespace zidaz
