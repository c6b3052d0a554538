#include "http/http_server.h"

#include "platform/standin/standin_announcer.h"
#include "http/testing/test_client.h"

#include <gtest/gtest.h>

#include <thread>

namespace zidaz {
namespace {

using testing::exchange;
using testing::TestConnection;

class HTTPServerTest : public ::testing::Test {
 protected:
  ManualDispatcher dispatcher;
  Journal journal{dispatcher.clock(), {.keepEntries = true}};
  StandInMac mac = StandInMac::fromDescription(journal, JSON::object());
  StandInAnnouncer announcer{mac, journal};
  std::shared_ptr<HTTPServer> server;
  std::vector<ListenerState> states;
  std::string lastError;
  int handled = 0;
  std::vector<HTTPServer::Reply> held;  // replies a test sends later
  bool holdReplies = false;

  testing::Pump pump() {
    return [this](const std::function<bool()>& done) { return dispatcher.runUntil(done); };
  }

  void startServer(uint16_t port = 0) {
    auto made = HTTPServer::make(dispatcher, announcer, port, [this](HTTPRequest request, HTTPServer::Reply reply) {
      ++handled;
      if (holdReplies) {
        held.push_back(std::move(reply));
        return;
      }
      reply(HTTPResponse::json(200, {{"method", request.method},
                                     {"path", request.path},
                                     {"body", request.body},
                                     {"local", request.isLocal}}));
    });
    server = made;
    server->start([this](ListenerState state, const std::string& error) {
      states.push_back(state);
      lastError = error;
    });
    dispatcher.runUntil([this] { return !states.empty() && states.back() != ListenerState::setup; });
  }

  uint16_t port() const { return server->localPort(); }
};

TEST_F(HTTPServerTest, AnswersOneRequestAndCloses) {
  startServer();
  ASSERT_EQ(states.back(), ListenerState::ready);
  auto reply = exchange(port(), "GET /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n", pump());
  ASSERT_TRUE(reply.closed);
  EXPECT_FALSE(reply.reset);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["Cache-Control"], "no-store");
  EXPECT_EQ(reply.headers["Connection"], "close");
  EXPECT_EQ(reply.headers["Content-Type"], "application/json");
  EXPECT_EQ(reply.headers["Content-Length"], std::to_string(reply.body.size()));
  EXPECT_EQ(reply.body, R"({"body":"","local":true,"method":"GET","path":"/v1/ping"})");
}

TEST_F(HTTPServerTest, MalformedRequestGets400) {
  startServer();
  auto reply = exchange(port(), "GARBAGE\r\n\r\n", pump());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"bad request","ok":false})");
  EXPECT_EQ(handled, 0);
}

TEST_F(HTTPServerTest, BodyInSeveralWritesIsJoined) {
  startServer();
  TestConnection connection(port());
  connection.send("POST /v1/action HTTP/1.1\r\nContent-Length: 10\r\n\r\nhello");
  dispatcher.runUntil([] { return false; }, 0.05);
  EXPECT_EQ(handled, 0);
  connection.send("world");
  auto reply = connection.finish(pump());
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(R"("body":"helloworld")"), std::string::npos);
}

TEST_F(HTTPServerTest, OversizedOrAbandonedRequestsCloseWithoutReply) {
  startServer();
  {
    TestConnection connection(port());
    connection.send("GET /v1/ping HTTP/1.1\r\nX: " + std::string(270'000, 'a'));
    auto reply = connection.finish(pump());
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.raw, "");
  }
  {
    TestConnection connection(port());
    connection.send("GET /v1/ping HTTP/1.1\r\n");
  }  // the peer hangs up half-way
  dispatcher.runUntil([] { return false; }, 0.05);
  EXPECT_EQ(handled, 0);
}

TEST_F(HTTPServerTest, SlowPeerIsClosedAfterTheReadLimit) {
  startServer();
  TestConnection connection(port());
  connection.send("GET /v1/pi");
  dispatcher.runUntil([] { return false; }, 0.05);
  dispatcher.advance(HTTPServer::kReadTimeLimit - 1);
  EXPECT_FALSE(connection.poll());
  dispatcher.advance(1);
  auto reply = connection.finish(pump());
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.raw, "");
}

TEST_F(HTTPServerTest, IdlePeersCannotLockOutARealRequest) {
  startServer();
  std::vector<std::unique_ptr<TestConnection>> idle;
  for (size_t i = 0; i < HTTPServer::kMaxReadingConnections; ++i) {
    idle.push_back(std::make_unique<TestConnection>(port()));
    idle.back()->send("G");
  }
  dispatcher.runUntil([] { return false; }, 0.1);
  auto reply = exchange(port(), "GET /v1/ping\r\n\r\n", pump());
  EXPECT_EQ(reply.status, 200);
  // The one that waited longest made room.
  EXPECT_TRUE(idle.front()->finish(pump()).closed);
  EXPECT_FALSE(idle.back()->poll());
}

TEST_F(HTTPServerTest, ReplyMayComeLaterFromAnotherThreadEvenAfterStop) {
  holdReplies = true;
  startServer();
  TestConnection connection(port());
  connection.send("GET /v1/state\r\n\r\n");
  ASSERT_TRUE(dispatcher.runUntil([this] { return held.size() == 1; }));
  server->stop();
  dispatcher.runUntilIdle();
  std::thread([reply = held.front()] {
    reply(HTTPResponse::error(404, "no such route"));
    reply(HTTPResponse::error(500, "a second reply is never sent"));
  }).join();
  auto reply = connection.finish(pump());
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"no such route","ok":false})");
}

TEST_F(HTTPServerTest, FinishedConnectionsLeaveNoTimerBehind) {
  startServer();
  EXPECT_EQ(exchange(port(), "GET /v1/ping HTTP/1.1\r\n\r\n", pump()).status, 200);
  {
    TestConnection connection(port());
    connection.send("POST /v1/action HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
    dispatcher.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(dispatcher.pendingTimers(), 1u) << "the read limit of the connection that waits";
    connection.send("{}");
    EXPECT_EQ(connection.finish(pump()).status, 200);
  }
  {
    TestConnection connection(port());
    connection.send("GET /v1/pi");
  }  // the peer hangs up half-way
  EXPECT_EQ(exchange(port(), "GARBAGE\r\n\r\n", pump()).status, 400);
  dispatcher.runUntil([] { return false; }, 0.05);
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
}

// Larger than what the two sockets of a loopback connection hold together.
const std::string kLargeBody(32 << 20, 'z');

TEST_F(HTTPServerTest, LargeReplyWaitsForTheReaderAndArrivesWhole) {
  holdReplies = true;
  startServer();
  TestConnection connection(port());
  connection.send("GET /v1/large\r\n\r\n");
  ASSERT_TRUE(dispatcher.runUntil([this] { return held.size() == 1; }));
  held.front()(HTTPResponse{200, kLargeBody, "text/plain"});
  auto reply = connection.finish(pump());
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), kLargeBody.size());
  EXPECT_EQ(reply.body, kLargeBody);
}

TEST_F(HTTPServerTest, PeerThatNeverReadsItsReplyIsCutOff) {
  holdReplies = true;
  startServer();
  TestConnection connection(port());
  connection.send("GET /v1/large\r\n\r\n");
  ASSERT_TRUE(dispatcher.runUntil([this] { return held.size() == 1; }));
  held.front()(HTTPResponse{200, kLargeBody, "text/plain"});
  dispatcher.runUntil([] { return false; }, 0.1);
  dispatcher.advance(HTTPServer::kReadTimeLimit);
  // What the sockets held still arrives, then the end: the rest was never written.
  auto reply = connection.finish(pump());
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.status, 200);
  EXPECT_LT(reply.body.size(), kLargeBody.size());
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
}

TEST_F(HTTPServerTest, RefusedRequestWithMoreToComeStillGetsItsReply) {
  startServer();
  // The peer goes on sending after the head the server refuses; closing on
  // unread bytes would reset the connection and lose the reply.
  TestConnection connection(port());
  connection.send("GARBAGE\r\n\r\n" + std::string(200'000, 'x'));
  auto reply = connection.finish(pump());
  EXPECT_TRUE(reply.closed);
  EXPECT_FALSE(reply.reset);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"bad request","ok":false})");
}

TEST_F(HTTPServerTest, PortInUseReportsFailed) {
  startServer();
  uint16_t taken = port();
  std::vector<ListenerState> first = states;
  states.clear();
  auto other = HTTPServer::make(dispatcher, announcer, taken, [](HTTPRequest, HTTPServer::Reply) {});
  auto second = other;
  second->announce("Studio", "_drumel._tcp", {});
  second->start([this](ListenerState state, const std::string& error) {
    states.push_back(state);
    lastError = error;
  });
  dispatcher.runUntil([this] { return !states.empty() && states.back() != ListenerState::setup; });
  EXPECT_EQ(states.back(), ListenerState::failed);
  EXPECT_FALSE(lastError.empty());
  EXPECT_TRUE(announcer.registrations().empty()) << "a listener that failed announces nothing";
}

TEST_F(HTTPServerTest, AnnouncesOnTheBoundPortOnceListeningAndWithdrawsOnStop) {
  server = HTTPServer::make(dispatcher, announcer, 0, [](HTTPRequest, HTTPServer::Reply) {});
  int unannounced = 0;
  server->setOnUnannounced([&] { ++unannounced; });
  server->announce("Studio", "_drumel._tcp", {{"v", "1"}, {"id", "X"}});
  dispatcher.runUntilIdle();
  EXPECT_TRUE(announcer.registrations().empty()) << "nothing listens yet";

  server->start([](ListenerState, const std::string&) {});
  dispatcher.runUntilIdle();
  ASSERT_EQ(announcer.registrations().size(), 1u);
  const ServiceRecord record = announcer.registrations()[0].record;
  EXPECT_EQ(record.name, "Studio");
  EXPECT_EQ(record.type, "_drumel._tcp");
  EXPECT_EQ(record.domain, "");
  EXPECT_NE(record.port, 0);
  EXPECT_EQ(record.port, server->localPort());
  EXPECT_EQ(record.txt, (std::map<std::string, std::string>{{"v", "1"}, {"id", "X"}}));
  EXPECT_TRUE(server->isAnnounced());

  ASSERT_TRUE(announcer.reportRemoved());
  dispatcher.runUntilIdle();
  EXPECT_FALSE(server->isAnnounced());
  EXPECT_EQ(unannounced, 1);
  ASSERT_TRUE(announcer.reportAdded());
  dispatcher.runUntilIdle();
  EXPECT_TRUE(server->isAnnounced());
  EXPECT_EQ(unannounced, 1);

  // A removal already on its way when the server stops no longer counts.
  ASSERT_TRUE(announcer.reportRemoved());
  server->stop();
  dispatcher.runUntilIdle();
  EXPECT_EQ(unannounced, 1);
  EXPECT_FALSE(server->isAnnounced());
  EXPECT_FALSE(announcer.registrations()[0].live);
  EXPECT_EQ(journal.entries("announcer").back().effect, "cancel");
}

TEST_F(HTTPServerTest, AnnouncedWhileListeningRegistersAtOnce) {
  startServer();
  ASSERT_EQ(states.back(), ListenerState::ready);
  server->announce("Studio", "_drumel._tcp", {});
  dispatcher.runUntilIdle();
  ASSERT_EQ(announcer.registrations().size(), 1u);
  EXPECT_EQ(announcer.registrations()[0].record.port, port());
  EXPECT_TRUE(server->isAnnounced());
}

TEST(IsLoopback, Addresses) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1", true},        {"127.8.9.10", true},       {"::1", true},
               {"::ffff:127.0.0.1", true}, {"192.168.1.20", false},    {"::ffff:192.168.1.20", false},
               {"fe80::1", false},         {"0.0.0.0", false},         {"128.0.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(isLoopback(asio::ip::make_address(c.address)), c.loopback) << c.address;
}

}  // namespace
}  // namespace zidaz
