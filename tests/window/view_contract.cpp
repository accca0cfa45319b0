// The view contract's cases (tests/window/view_contract.h), compiled into the tests of each
// view: the recording view's (tests/window), the Qt window's (tests/gui) and the Win32
// window's (tests/win32).
#include "tests/window/view_contract.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/utf8_path.h"
#include "listener_set/service_host.h"
#include "window/geometry_file.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_folder.h"

namespace veltra::testing {
namespace {

using window::Colour;
using window::Control;

void ExpectLook(ViewProbe& p, Control c, const std::string& text, std::optional<Colour> colour,
                bool bold, const std::string& when) {
  const ShownLook look = p.LookOf(c);
  const std::string name = window::CaptionOf(c).name;
  EXPECT_EQ(look.text, text) << name << " " << when;
  if (colour) {
    ASSERT_TRUE(look.colour.has_value()) << name << " " << when;
    EXPECT_EQ(look.colour->red, colour->red) << name << " " << when;
    EXPECT_EQ(look.colour->green, colour->green) << name << " " << when;
    EXPECT_EQ(look.colour->blue, colour->blue) << name << " " << when;
  }
  EXPECT_EQ(look.bold, bold) << name << " " << when;
}

constexpr Colour kRed{255, 0, 0}, kGreen{0, 128, 0}, kMaroon{128, 0, 0}, kBlack{0, 0, 0};

void OpensWithItsCaptionsColoursAndHiddenParts(ViewProbe& p, const std::string&) {
  EXPECT_EQ(p.Title(), "Veltra https  web service 1402/09/22");
  ExpectLook(p, Control::kStartStop, "Start", kRed, true, "at start");
  ExpectLook(p, Control::kConfig, "Config", std::nullopt, false, "at start");
  ExpectLook(p, Control::kClock, "00:00:00", kRed, false, "at start");
  ExpectLook(p, Control::kDate, "", kGreen, false, "at start");
  ExpectLook(p, Control::kVersion, "R:1403/01/17 16:00", kBlack, true, "at start");
  ExpectLook(p, Control::kRestartTime, "----", kMaroon, true, "at start");
  for (const window::SwitchText& s : window::kSwitches) {
    EXPECT_FALSE(p.SwitchVisible(s.which)) << s.name;
    EXPECT_FALSE(p.SwitchTicked(s.which)) << s.name;
  }
  EXPECT_FALSE(p.AreaVisible(Area::kService));
  EXPECT_FALSE(p.AreaVisible(Area::kCommand));
  const std::pair<Memo, const char*> memos[] = {{Memo::kService, "Service"},
                                                {Memo::kService2, "Service"},
                                                {Memo::kCommand, "Command"},
                                                {Memo::kConnect, "Connect"},
                                                {Memo::kDisconnect, "Disconnect"}};
  for (const auto& [memo, first] : memos) {
    EXPECT_EQ(p.MemoLines(memo), std::vector<std::string>{first}) << first;
  }
  EXPECT_EQ(p.MenuItems(), (std::vector<std::string>{"Find Target", "-", "Test Tamin Token A",
                                                     "Test Tamin Token B", "test", "-", "Exit"}));
}

// Listener 5's port commands ask for these from request threads.
void StartStopAndTheClockFollowTheListenerSetFromAnyThread(ViewProbe& p, const std::string&) {
  for (bool running : {true, false}) {
    const std::string when = running ? "running" : "stopped";
    const std::string clock = running ? "12:34:56" : "12:34:57";
    std::thread other([&] {
      p.Presenter().ShowStartStop(running);
      p.Presenter().ShowClockRunning(running);
      p.Presenter().ShowClock(clock);
      p.Presenter().ShowRestartTime("1405/09/20  " + clock);
    });
    other.join();
    // The last of the four to be posted.
    ASSERT_TRUE(p.SettleUntil(
        [&] { return p.LookOf(Control::kRestartTime).text == "1405/09/20  " + clock; }));
    ExpectLook(p, Control::kStartStop, running ? "Stop" : "Start", running ? kGreen : kRed, true,
               when);
    ExpectLook(p, Control::kClock, clock, running ? kGreen : kRed, false, when);
    ExpectLook(p, Control::kRestartTime, "1405/09/20  " + clock, kMaroon, true, when);
  }
}

void DoubleClickOnTheVersionShowsTheSwitchesForGood(ViewProbe& p, const std::string&) {
  p.DoubleClickVersion();
  p.DoubleClickVersion();
  for (const window::SwitchText& s : window::kSwitches) {
    EXPECT_TRUE(p.SwitchVisible(s.which)) << s.name;
    EXPECT_EQ(p.SwitchTicked(s.which), false) << s.name;
  }
}

// "Log Command" and "Log Conect Disconnect" both drive the command area: the last click wins.
void SwitchClicksShowAndHideTheAreas(ViewProbe& p, const std::string&) {
  struct Step {
    const char* click;
    Switch which;
    bool service_area, command_area;
  };
  const Step steps[] = {
      {"Log Service", Switch::kLogService, true, false},
      {"Log Command", Switch::kLogCommand, true, true},
      {"Log Conect Disconnect", Switch::kLogConnect, true, true},
      {"Log Conect Disconnect again", Switch::kLogConnect, true, false},
      {"Log Service again", Switch::kLogService, false, false},
      {"Show Request", Switch::kShowRequest, false, false},
      {"Show Response", Switch::kShowResponse, false, false},
  };
  p.DoubleClickVersion();
  for (const Step& s : steps) {
    p.ClickSwitch(s.which);
    EXPECT_EQ(p.AreaVisible(Area::kService), s.service_area) << "after " << s.click;
    EXPECT_EQ(p.AreaVisible(Area::kCommand), s.command_area) << "after " << s.click;
  }
  const std::pair<Switch, bool> on[] = {
      {Switch::kLogService, false},  {Switch::kLogCommand, true},   {Switch::kLogConnect, false},
      {Switch::kShowRequest, true},  {Switch::kShowResponse, true}, {Switch::kAutoStart, false}};
  for (const auto& [which, ticked] : on) {
    EXPECT_EQ(p.SwitchTicked(which), ticked) << window::kSwitches[window::SwitchIndex(which)].name;
    EXPECT_EQ(p.Presenter().IsOn(which), ticked) << window::kSwitches[window::SwitchIndex(which)].name;
  }
}

void AutoStartFromStartUpIsTickedAndShowsNoArea(ViewProbe& p, const std::string&) {
  p.Presenter().SetAutoStart(true);
  EXPECT_TRUE(p.SwitchTicked(Switch::kAutoStart));
  EXPECT_TRUE(p.Presenter().IsOn(Switch::kAutoStart));
  EXPECT_FALSE(p.AreaVisible(Area::kService));
  EXPECT_FALSE(p.AreaVisible(Area::kCommand));
}

void LinesFromRequestThreadsReachTheirMemoWholeAndInOrder(ViewProbe& p, const std::string&) {
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&p, t] {
      for (int i = 0; i < kLines; ++i) {
        p.Presenter().Append(Memo::kService,
                             "thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  p.Presenter().Append(Memo::kConnect, "127.0.0.1");
  ASSERT_TRUE(p.SettleUntil([&] { return p.MemoLines(Memo::kService).size() == 1 + kThreads * kLines; }))
      << p.MemoLines(Memo::kService).size() << " lines";
  const std::vector<std::string> lines = p.MemoLines(Memo::kService);
  EXPECT_EQ(lines[0], "Service");
  std::vector<int> next(kThreads, 0);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(lines[k].c_str(), "thread %d line %d", &t, &i), 2) << lines[k];
    EXPECT_EQ(i, next[t]) << lines[k];
    next[t] = i + 1;
  }
  EXPECT_EQ(p.MemoLines(Memo::kConnect), (std::vector<std::string>{"Connect", "127.0.0.1"}));
  EXPECT_EQ(p.MemoLines(Memo::kService2), std::vector<std::string>{"Service"});
}

void ABoxFromARequestThreadHoldsThatThreadUntilItIsDismissed(ViewProbe& p, const std::string&) {
  std::atomic<bool> returned{false};
  std::thread request([&] {
    p.Presenter().ShowMessage("id=2371\r\nLogin_User_cp=1");
    returned = true;
  });
  ASSERT_TRUE(p.SettleUntil([&] { return returned.load(); }));
  request.join();
  EXPECT_EQ(p.Boxes(), std::vector<std::string>{"id=2371\r\nLogin_User_cp=1"});
  EXPECT_EQ(p.Presenter().PendingBoxes(), 0u);
}

// As when Stop waits for connection threads while one of them shows "Show Request".
void WaitingForAThreadThatWaitsOnABoxDoesNotDeadlock(ViewProbe& p, const std::string&) {
  std::atomic<bool> asked{false};
  std::thread request([&] {
    asked = true;
    p.Presenter().ShowMessage("request text");
  });
  while (!asked) std::this_thread::yield();
  p.Presenter().RunKeepingEvents([&] { request.join(); });
  EXPECT_EQ(p.Boxes(), std::vector<std::string>{"request text"});
}

void ThePopupMenuOpensOnTheTopPanelOnly(ViewProbe& p, const std::string&) {
  p.DoubleClickVersion();
  p.ClickSwitch(Switch::kLogService);
  p.ClickSwitch(Switch::kLogCommand);
  const std::pair<Control, bool> kWhere[] = {
      {Control::kStartStop, true},    {Control::kConfig, true},       {Control::kClock, true},
      {Control::kDate, true},         {Control::kVersion, true},      {Control::kRestartTime, true},
      {Control::kTopPanel, true},     {Control::kSwitch, true},       {Control::kServiceArea, false},
      {Control::kCommandArea, false}, {Control::kStatusBar, false}};
  for (const auto& [control, opens] : kWhere) {
    EXPECT_EQ(p.RightClickOpensMenu(control), opens) << "control " << static_cast<int>(control);
    EXPECT_EQ(window::OpensPopupMenu(control), opens) << "control " << static_cast<int>(control);
  }
}

void EachMenuItemReachesThePresenter(ViewProbe& p, const std::string& exe_folder) {
  std::vector<std::string> called;
  OperatorWindow::Actions actions;
  actions.tamin_token_a = [&] { called.push_back("token A"); };
  actions.tamin_token_b = [&] { called.push_back("token B"); };
  actions.tamin_sample = [&] { called.push_back("sample answer"); };
  actions.config = [&] { called.push_back("config"); };
  actions.open_folder = [&](const std::string& f) { called.push_back("open " + f); };
  p.Presenter().SetActions(actions);
  p.ChooseMenuItem(window::MenuItem::kTaminTokenA);
  p.ChooseMenuItem(window::MenuItem::kTaminTokenB);
  p.ChooseMenuItem(window::MenuItem::kTaminSample);
  EXPECT_EQ(called, (std::vector<std::string>{"token A", "token B", "sample answer"}));
  // Exit saves the window's outer rectangle; both end the program.
  p.ChooseMenuItem(window::MenuItem::kExit);
  const std::optional<WindowGeometry> saved = ReadGeometry(exe_folder);
  ASSERT_TRUE(saved.has_value());
  const WindowGeometry outer = p.View().OuterGeometry();
  EXPECT_EQ((std::vector<int>{saved->top, saved->left, saved->height, saved->width}),
            (std::vector<int>{outer.top, outer.left, outer.height, outer.width}));
  p.ChooseMenuItem(window::MenuItem::kFindTarget);
  EXPECT_EQ(called.back(), "open " + exe_folder);
}

void ClosingTheWindowMinimisesIt(ViewProbe& p, const std::string&) {
  p.CloseWindow();
  EXPECT_TRUE(p.SettleUntil([&] { return p.Minimised(); }));
}

void StartWithoutAnActivePortKeepsStartAndShowsWhy(ViewProbe& p, const std::string& exe_folder) {
  // The certificate files are only looked for: no listener starts without a port.
  std::filesystem::create_directories(PathFromUtf8(exe_folder) / "MySSL");
  for (const char* f : {"Cabundle.crt", "CRT.crt", "Private-key.crt"}) {
    std::ofstream(PathFromUtf8(exe_folder) / "MySSL" / f) << "x";
  }
  TServiceSettings settings;
  settings.ExeFolder = exe_folder;
  for (auto& port : settings.Port) port = "0";
  FakeClock clock;
  ServiceHost host(settings, p.Presenter(), clock, [] { return std::string("1405/09/20"); },
                   &p.Presenter());
  host.Bind({0, 0, 0, 0, 0, 0, 0});
  p.Presenter().SetHost(&host);
  p.ClickStartStop();
  EXPECT_TRUE(p.SettleUntil([&] { return !p.Boxes().empty(); }));
  EXPECT_EQ(p.Boxes(), std::vector<std::string>{"There is no active port "});
  EXPECT_FALSE(host.Running());
  EXPECT_EQ(p.LookOf(Control::kStartStop).text, "Start");
  EXPECT_EQ(p.LookOf(Control::kRestartTime).text.rfind("1405/09/20  ", 0), 0u)
      << p.LookOf(Control::kRestartTime).text;
  p.Presenter().Shutdown();  // before the host goes
}

}  // namespace

const std::vector<ViewContractCase> kViewContract = {
    {"OpensWithItsCaptionsColoursAndHiddenParts", OpensWithItsCaptionsColoursAndHiddenParts},
    {"StartStopAndTheClockFollowTheListenerSetFromAnyThread",
     StartStopAndTheClockFollowTheListenerSetFromAnyThread},
    {"DoubleClickOnTheVersionShowsTheSwitchesForGood",
     DoubleClickOnTheVersionShowsTheSwitchesForGood},
    {"SwitchClicksShowAndHideTheAreas", SwitchClicksShowAndHideTheAreas},
    {"AutoStartFromStartUpIsTickedAndShowsNoArea", AutoStartFromStartUpIsTickedAndShowsNoArea},
    {"LinesFromRequestThreadsReachTheirMemoWholeAndInOrder",
     LinesFromRequestThreadsReachTheirMemoWholeAndInOrder},
    {"ABoxFromARequestThreadHoldsThatThreadUntilItIsDismissed",
     ABoxFromARequestThreadHoldsThatThreadUntilItIsDismissed},
    {"WaitingForAThreadThatWaitsOnABoxDoesNotDeadlock",
     WaitingForAThreadThatWaitsOnABoxDoesNotDeadlock},
    {"ThePopupMenuOpensOnTheTopPanelOnly", ThePopupMenuOpensOnTheTopPanelOnly},
    {"EachMenuItemReachesThePresenter", EachMenuItemReachesThePresenter},
    {"ClosingTheWindowMinimisesIt", ClosingTheWindowMinimisesIt},
    {"StartWithoutAnActivePortKeepsStartAndShowsWhy", StartWithoutAnActivePortKeepsStartAndShowsWhy},
};

TEST_P(ViewContract, Holds) {
  const TempFolder exe_folder("veltra-view-");
  std::unique_ptr<ViewProbe> probe = MakeViewProbe(exe_folder.folder());
  GetParam().run(*probe, exe_folder.folder());
}

}  // namespace veltra::testing
