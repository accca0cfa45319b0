// Listener 1's report of its connections (ConnectionLogHook) on a real listener: the connect
// and disconnect memos and the connection log, while "Log Conect Disconnect" is ticked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listener_set/service_host.h"
#include "tests/support/listener_fixture.h"
#include "tests/support/recording_console.h"

namespace veltra {
namespace {

using testing::Exchange;
using testing::RecordingConsole;
using testing::SimpleRequest;

struct ConnectionLogTest : testing::ListenerFixture {
  ConnectionLogTest() { listener1_hook = ConnectionLogHook(console); }
  RecordingConsole console;
};

TEST_F(ConnectionLogTest, ConnectEventsOnListenerOneOnly) {
  console.Set(Switch::kLogConnect);
  auto one = Listen(nullptr, {}, 1);
  auto two = Listen(nullptr, {}, 2);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Exchange(one->LocalPort(), SimpleRequest("GET", "/")).status, 200);
  ASSERT_EQ(Exchange(two->LocalPort(), SimpleRequest("GET", "/")).status, 200);
  // The disconnect line follows the answer; wait for the connection threads.
  one->Stop();
  two->Stop();
  const std::vector<std::string> two_peers{"127.0.0.1", "127.0.0.1"};
  EXPECT_EQ(console.Lines(Memo::kConnect), two_peers);
  EXPECT_EQ(console.Lines(Memo::kDisconnect), two_peers);
  EXPECT_EQ(console.ConnectionLog(), two_peers);
}

TEST_F(ConnectionLogTest, NoConnectEventsWhileTheSwitchIsOff) {
  auto one = Listen(nullptr, {}, 1);
  ASSERT_EQ(Exchange(one->LocalPort(), SimpleRequest("GET", "/")).status, 200);
  one->Stop();
  EXPECT_TRUE(console.Lines(Memo::kConnect).empty());
  EXPECT_TRUE(console.ConnectionLog().empty());
}

// The operator may tick or untick the switch while a request is being answered; each event
// follows the switch as it is at that moment.
TEST_F(ConnectionLogTest, ConnectEventsFollowTheSwitchAtEachEvent) {
  struct Case {
    const char* name;
    bool on_at_connect;
    bool on_at_disconnect;
  };
  const Case kCases[] = {
      {"unticked during the request: connect line only", true, false},
      {"ticked during the request: disconnect line only", false, true},
  };
  for (const auto& c : kCases) {
    RecordingConsole local;
    local.Set(Switch::kLogConnect, c.on_at_connect);
    HttpListener one(1, ServiceMemoLog(local));
    one.SetConnectionHook(ConnectionLogHook(local));
    one.SetHandler([&](const HttpRequest&, HttpResponse& res) {
      local.Set(Switch::kLogConnect, c.on_at_disconnect);
      res.body = "ok";
    });
    one.Start(0, files);
    ASSERT_EQ(Exchange(one.LocalPort(), SimpleRequest("GET", "/")).body, "ok") << c.name;
    one.Stop();  // waits for the connection thread, so its disconnect event has happened
    const std::vector<std::string> none, peer{"127.0.0.1"};
    EXPECT_EQ(local.Lines(Memo::kConnect), c.on_at_connect ? peer : none) << c.name;
    EXPECT_EQ(local.ConnectionLog(), c.on_at_connect ? peer : none) << c.name;
    EXPECT_EQ(local.Lines(Memo::kDisconnect), c.on_at_disconnect ? peer : none) << c.name;
  }
}

}  // namespace
}  // namespace veltra
