#include "daemon/queued_output.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/wait_until.h"

namespace veltra {
namespace {

// An output that takes nothing until it is opened, as a journal pipe nobody drains.
class HeldOutput : public OutputSink {
 public:
  void Write(std::string_view text) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    written_ += text;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string Written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool open_ = false;
  int calls_ = 0;
  std::string written_;
};

TEST(QueuedOutputTest, AWriterNeverWaitsAndWhatDidNotFitIsCounted) {
  HeldOutput held;
  {
    QueuedOutput out(held, 20);
    out.Write("MS\tfirst\n");  // taken by the writer, which then waits on the output
    ASSERT_TRUE(testing::WaitUntil([&] { return held.Calls() == 1; }));
    // The output takes nothing: these return at once, the ones past 20 bytes are dropped.
    out.Write("MS\tsecond\n");
    out.Write("MS\tthird\n");
    out.Write("MS\tfourth\nMS\tfifth\n");
    held.Open();
    out.Flush();
    EXPECT_EQ(held.Written(),
              "MS\tfirst\nMS\tsecond\nMS\tthird\n"
              "Output\t2 line(s) dropped: the output took nothing for a while\n");
    out.Write("MS\tsixth\n");
  }
  EXPECT_EQ(held.Written().substr(held.Written().rfind("MS\t")), "MS\tsixth\n");  // written at the end
}

}  // namespace
}  // namespace veltra
