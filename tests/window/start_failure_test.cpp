#include "window/start_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http/listener.h"
#include "platform/installed_service.h"
#include "tests/support/temp_folder.h"
#include "tests/window/fake_view.h"
#include "window/operator_window.h"

namespace veltra::testing {
namespace {

// Answers as told and counts how often it was asked.
class FakeServiceQuery : public InstalledServiceQuery {
 public:
  explicit FakeServiceQuery(bool runs) : runs_(runs) {}
  bool Runs() const override {
    ++asked;
    return runs_;
  }
  mutable int asked = 0;

 private:
  bool runs_;
};

std::string ServiceAdvice() {
  const InstalledService& s = kInstalledService;
  return "\n\nThe " + std::string(s.kind) + " \"" + std::string(s.name) +
         "\" runs on this computer and holds these ports: the service and the window never run "
         "on one machine. Stop the service (as an administrator: " + std::string(s.stop_command) +
         ") and click Start again, or use the window on another computer.";
}

TEST(StartFailure, MessagesAsTheWindowShowsThem) {
  struct Case {
    const char* name;
    std::string message;
    bool service_runs;
    std::string shown;
    int asked;
  };
  const std::string in_use(kAddressInUse);
  const Case kCases[] = {
      {"port taken, the service runs", in_use, true, in_use + ServiceAdvice(), 1},
      {"port taken, no service", in_use, false, in_use, 1},
      {"another bind failure", "Could not bind socket on port 8081: Permission denied", true,
       "Could not bind socket on port 8081: Permission denied", 0},
      {"a request's box", "id=2371\r\nLogin_User_cp=1", true, "id=2371\r\nLogin_User_cp=1", 0},
  };
  for (const auto& c : kCases) {
    FakeServiceQuery query(c.service_runs);
    EXPECT_EQ(StartFailureMessage(c.message, query), c.shown) << c.name;
    EXPECT_EQ(query.asked, c.asked) << c.name;
  }
}

TEST(StartFailure, NamesTheServiceAndHowToStopItOnThisSystem) {
#ifdef _WIN32
  EXPECT_EQ(kInstalledService.name, "VeltraWebService");
  EXPECT_EQ(kInstalledService.stop_command, "net stop VeltraWebService");
#else
  EXPECT_EQ(kInstalledService.name, "veltra-web-service");
  EXPECT_EQ(kInstalledService.stop_command, "sudo systemctl stop veltra-web-service");
#endif
}

// The window's box for Start's message, shown on the UI thread and from Start's helper thread.
TEST(StartFailure, TheWindowsBoxNamesTheRunningService) {
  TempFolder folder{"veltra-window-"};
  FakeView view;
  OperatorWindow presenter{folder.folder(), &view};
  FakeServiceQuery query(true);
  presenter.SetServiceQuery(query);
  presenter.ShowMessage(kAddressInUse);
  presenter.RunKeepingEvents([&] { presenter.ShowMessage(kAddressInUse); });
  const std::string shown = std::string(kAddressInUse) + ServiceAdvice();
  EXPECT_EQ(view.Boxes(), (std::vector<std::string>{shown, shown}));
  EXPECT_EQ(query.asked, 2);
}

}  // namespace
}  // namespace veltra::testing
