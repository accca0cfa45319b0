// The listener's table of connections: which rule drops which connection.
#include "http/connection_table.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "http/connection_stream.h"

namespace veltra {
namespace {

using Reason = DropReason;

struct Connections {
  boost::asio::io_context io;
  DropCounts dropped{};
  ConnectionTable table{dropped};
  std::array<std::unique_ptr<ConnectionStream>, 3> streams;
  std::array<std::unique_ptr<ConnectionWatch>, 3> watches;

  Connections() {
    for (std::size_t i = 0; i < streams.size(); ++i) {
      streams[i] = std::make_unique<ConnectionStream>(io);
      streams[i]->socket().open(tcp::v4());
      watches[i] = std::make_unique<ConnectionWatch>(table, *streams[i]);
    }
  }
  bool Open(std::size_t i) const { return streams[i]->socket().is_open(); }
};

TEST(ConnectionTable, TheHeaderDeadlineDropsOnlyConnectionsStillOwingTheirHeader) {
  Connections c;
  c.watches[1]->HeaderArrived();  // now reading its body
  c.watches[2]->HeaderArrived();
  c.watches[2]->Enter(ConnectionTable::Phase::kHandling);
  c.table.DropPastHeaderDeadline(std::chrono::hours(1));
  EXPECT_TRUE(c.Open(0));
  c.table.DropPastHeaderDeadline(std::chrono::seconds(0));
  EXPECT_FALSE(c.Open(0));
  EXPECT_TRUE(c.Open(1));
  EXPECT_TRUE(c.Open(2));
  EXPECT_EQ(Dropped(c.dropped, Reason::kHeaderDeadline), 1u);
  EXPECT_EQ(Dropped(c.dropped, Reason::kSilence), 0u);
  // The one left reading its body is timed by silence; the one in its handler by nothing.
  c.table.DropSilent(std::chrono::seconds(0));
  EXPECT_FALSE(c.Open(1));
  EXPECT_TRUE(c.Open(2));
  EXPECT_EQ(Dropped(c.dropped, Reason::kSilence), 1u);
  EXPECT_EQ(Dropped(c.dropped, Reason::kHeaderDeadline), 1u);
}

TEST(ConnectionTable, EachRuleCountsItsOwnDrops) {
  Connections c;
  EXPECT_TRUE(c.table.DropOldestReading());
  EXPECT_FALSE(c.Open(0));
  EXPECT_EQ(Dropped(c.dropped, Reason::kCrowded), 1u);
  // A connection dropped once is not dropped again by the next rule.
  c.table.DropPastHeaderDeadline(std::chrono::seconds(0));
  EXPECT_EQ(Dropped(c.dropped, Reason::kHeaderDeadline), 2u);
  c.table.DropSilent(std::chrono::seconds(0));
  EXPECT_EQ(Dropped(c.dropped, Reason::kSilence), 0u);
  EXPECT_EQ(c.table.Reading(), 0u);
  // Connections that end on their own leave the table as they go.
  c.watches = {};
  EXPECT_EQ(c.table.Reading(), 0u);
}

}  // namespace
}  // namespace veltra
