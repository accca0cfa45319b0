/*
 * Tests OperatorWindow, the presenter behind the operator window, against FakeView; the test
 * thread is the UI thread because the view records the thread that made it. Threads started by the
 * tests act as request threads. Their boxes, log lines and captions must reach the view through
 * Post, and a box must hold only the thread that asked for it. The later tests pair the presenter
 * with a ServiceHost whose ports are all "0". In these, Start/Stop runs on a helper thread while
 * the view keeps events moving, repeated clicks are ignored, and Config, Exit and Find Target wait
 * until the action is over.
 */
#include "window/operator_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/startup.h"
#include "listener_set/service_host.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_folder.h"
#include "tests/window/fake_view.h"

namespace veltra::testing {
namespace {

// A presenter on a fake view in a folder of its own.
struct Window {
  // Declaration order matters: the presenter is built from the folder's string and the view's
  // address, so both must exist before it and outlive it.
  TempFolder folder{"veltra-window-"};
  FakeView view;
  OperatorWindow presenter{folder.folder(), &view};
};

// Strips a trailing '\r' so that a CRLF file compares as plain lines.
std::vector<std::string> FileLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(OperatorWindow, BoxFromARequestThreadHoldsOnlyThatThreadUntilDismissed) {
  Window w;
  std::atomic<bool> returned{false};
  // on_box runs on the UI thread while the box is up. returned still being false there proves
  // ShowMessage is blocking the asking thread.
  w.view.on_box = [&](const std::string&) {
    EXPECT_FALSE(returned);  // the asking thread is still held while the box is up
  };
  std::thread request([&] {
    w.presenter.ShowMessage("id=2371\r\nLogin_User_cp=1");
    returned = true;
  });
  // The request's box arrives as a posted task, which RunUntil runs on this thread.
  ASSERT_TRUE(w.view.RunUntil([&] { return returned.load(); }));
  request.join();
  EXPECT_EQ(w.view.Boxes(), std::vector<std::string>{"id=2371\r\nLogin_User_cp=1"});
  // Once the box is dismissed, no box is still counted as waiting.
  EXPECT_EQ(w.presenter.PendingBoxes(), 0u);
}

TEST(OperatorWindow, BoxOnTheUiThreadIsShownAtOnce) {
  Window w;
  // Called on the UI thread, the box is shown at once with nothing posted, so no RunPosted is
  // needed.
  w.presenter.ShowMessage("There is no active port ");
  EXPECT_EQ(w.view.Boxes(), std::vector<std::string>{"There is no active port "});
}

// A box is modal: while it is up the UI thread handles events (here RunPosted in on_box does
// what the box's own loop would). A second thread's box waits until the first is dismissed,
// and the first thread goes on as soon as its own box is gone.
TEST(OperatorWindow, BoxesFromRequestThreadsComeOneAfterAnotherInTheOrderAsked) {
  Window w;
  std::atomic<bool> first_returned{false}, second_returned{false};
  // Records which box is shown, in order, each time on_box runs.
  std::vector<std::string> up;  // the boxes up at each moment a box is shown
  std::thread second;
  int shown = 0;
  w.view.on_box = [&](const std::string& text) {
    up.push_back(text);
    ++shown;
    if (text == "first") {
      // Snapshot of the post count, used to notice when the second thread has posted its request.
      const std::size_t posted = w.view.Posted();
      second = std::thread([&] {
        w.presenter.ShowMessage("second");
        second_returned = true;
      });
      // The second thread has asked for its box; the first box's loop runs what it posted.
      while (w.view.Posted() == posted) std::this_thread::yield();
      w.view.RunPosted();
      // The second thread's posted task has run, but no second box was shown over the first; the
      // presenter held it back.
      EXPECT_EQ(shown, 1) << "a box was shown over the first one";
    } else {
      // The first thread is released while the second box is still up.
      EXPECT_TRUE(w.view.RunUntil([&] { return first_returned.load(); }));
      EXPECT_FALSE(second_returned);
    }
  };
  std::thread first([&] {
    w.presenter.ShowMessage("first");
    first_returned = true;
  });
  // The whole sequence is driven from here: posted tasks run until the second thread returns.
  ASSERT_TRUE(w.view.RunUntil([&] { return second_returned.load(); }));
  first.join();
  second.join();
  EXPECT_EQ(up, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(w.presenter.PendingBoxes(), 0u);
}

TEST(OperatorWindow, WaitingForARequestThreadThatWaitsOnABoxDoesNotDeadlock) {
  // As when Stop waits for connection threads while one of them shows "Show Request".
  Window w;
  std::atomic<bool> asked{false};
  std::thread request([&] {
    asked = true;
    w.presenter.ShowMessage("request text");
  });
  while (!asked) std::this_thread::yield();
  // The request thread waits for its box, and the box needs the UI thread. RunKeepingEvents joins
  // the thread inside a nested event loop, so the posted box runs and the join can finish; a plain
  // join would wait forever.
  w.presenter.RunKeepingEvents([&] { request.join(); });
  EXPECT_EQ(w.view.Boxes(), std::vector<std::string>{"request text"});
  EXPECT_EQ(w.view.NestedLoops(), 1);
}

TEST(OperatorWindow, RunKeepingEventsPassesOnWhatTheWorkThrew) {
  Window w;
  // An exception thrown by the work reaches the caller of RunKeepingEvents.
  EXPECT_THROW(w.presenter.RunKeepingEvents([] { throw std::runtime_error("no database"); }),
               std::runtime_error);
}

TEST(OperatorWindow, ShutdownReleasesThreadsWaitingOnBoxesAndLaterBoxesReturnAtOnce) {
  Window w;
  std::atomic<bool> returned{false};
  std::thread request([&] {
    w.presenter.ShowMessage("never shown");
    returned = true;
  });
  while (w.presenter.PendingBoxes() == 0) std::this_thread::yield();
  w.presenter.Shutdown();
  request.join();
  EXPECT_TRUE(returned);
  // After Shutdown, ShowMessage returns without a box, both on the UI thread and from other
  // threads; nothing is even left queued for RunPosted.
  w.presenter.ShowMessage("after the end");
  std::thread late([&] { w.presenter.ShowMessage("after the end, from a request thread"); });
  late.join();
  w.view.RunPosted();
  EXPECT_TRUE(w.view.Boxes().empty());
  // ShowBoxDirectly still shows a box after Shutdown.
  w.presenter.ShowBoxDirectly("why no new window comes up");
  EXPECT_EQ(w.view.Boxes(), std::vector<std::string>{"why no new window comes up"});
}

TEST(OperatorWindow, AppendsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  Window w;
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kLines; ++i) {
        // Each request thread posts 300 lines, so 2400 lines are queued before the UI thread runs
        // any of them.
        w.presenter.Append(Memo::kService,
                           "thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Appended on the UI thread, this line goes straight to the view, ahead of every queued line.
  w.presenter.Append(Memo::kService, "from the window's thread");  // shown at once
  ASSERT_EQ(w.view.memos[Memo::kService], std::vector<std::string>{"from the window's thread"});
  w.view.RunPosted();
  const std::vector<std::string>& lines = w.view.memos[Memo::kService];
  // One direct line plus 8 × 300 queued lines makes 2401.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  std::vector<int> next(kThreads, 0);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(lines[k].c_str(), "thread %d line %d", &t, &i), 2) << lines[k];
    // next[t] holds the index expected next from thread t, so each thread's lines must come 0, 1,
    // 2 and so on, with none lost or split.
    EXPECT_EQ(i, next[t]) << lines[k];
    next[t] = i + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
  // Lines for kService never touch the kService2 log.
  EXPECT_EQ(w.view.memos.count(Memo::kService2), 0u);
}

TEST(OperatorWindow, CaptionsAndColoursAskedForFromRequestThreadsReachTheUiThread) {
  for (bool running : {true, false}) {
    Window w;
    std::thread other([&] {  // listener 5's port commands call these from request threads
      w.presenter.ShowStartStop(running);
      w.presenter.ShowClockRunning(running);
      w.presenter.ShowClock("12:34:56");
      w.presenter.ShowRestartTime("1405/09/20  10:00:00");
    });
    other.join();
    // Called from a non-UI thread, these setters draw nothing until the posted tasks run.
    EXPECT_TRUE(w.view.start_stop.empty());  // nothing drawn from the other thread
    w.view.RunPosted();
    EXPECT_EQ(w.view.start_stop, std::vector<bool>{running});
    EXPECT_EQ(w.view.clock_running, std::vector<bool>{running});
    EXPECT_EQ(w.view.labels[Label::kClock], "12:34:56");
    EXPECT_EQ(w.view.labels[Label::kRestartTime], "1405/09/20  10:00:00");
  }
}

TEST(OperatorWindow, StartUpResultsGoToTheirLabelsAndAutoStartIsTicked) {
  Window w;
  w.presenter.ShowDate("1405/09/20");
  w.presenter.ShowStatus("Veltra Web Service  PostgreSQL : db");
  w.presenter.SetAutoStart(true);
  EXPECT_EQ(w.view.labels[Label::kDate], "1405/09/20");
  EXPECT_EQ(w.view.labels[Label::kStatus], "Veltra Web Service  PostgreSQL : db");
  EXPECT_TRUE(w.view.ticked[Switch::kAutoStart]);
  EXPECT_TRUE(w.presenter.IsOn(Switch::kAutoStart));
  // SetAutoStart both ticks the switch in the view and makes IsOn report it.
  EXPECT_TRUE(w.view.areas.empty());  // ticking Auto Start shows nothing
}

TEST(OperatorWindow, DoubleClickOnVersionShowsTheSwitches) {
  Window w;
  EXPECT_FALSE(w.view.switches_shown);
  w.presenter.VersionDoubleClicked();
  EXPECT_TRUE(w.view.switches_shown);
}

TEST(OperatorWindow, SwitchClicksShowAndHideTheAreas) {
  struct Click {
    Switch which;
    bool ticked;
  };
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    std::map<Area, bool> areas;
    std::vector<Switch> on;
  };
  // The areas map holds only the areas the clicks touched. For the command area the last of Log
  // Command and Log Connect decides, so unticking Log Connect hides the area even though Log
  // Command is still ticked.
  const Case cases[] = {
      {"log service shows the service area", {{Switch::kLogService, true}},
       {{Area::kService, true}}, {Switch::kLogService}},
      {"log service twice hides it again",
       {{Switch::kLogService, true}, {Switch::kLogService, false}}, {{Area::kService, false}}, {}},
      {"log command shows the command area", {{Switch::kLogCommand, true}},
       {{Area::kCommand, true}}, {Switch::kLogCommand}},
      {"log connect shows the command area", {{Switch::kLogConnect, true}},
       {{Area::kCommand, true}}, {Switch::kLogConnect}},
      {"unticking log connect hides it though log command is ticked",
       {{Switch::kLogCommand, true}, {Switch::kLogConnect, true}, {Switch::kLogConnect, false}},
       {{Area::kCommand, false}}, {Switch::kLogCommand}},
      {"show request and show response change no area",
       {{Switch::kShowRequest, true}, {Switch::kShowResponse, true}}, {},
       {Switch::kShowRequest, Switch::kShowResponse}},
  };
  for (const Case& c : cases) {
    Window w;
    for (const Click& click : c.clicks) w.presenter.SwitchClicked(click.which, click.ticked);
    EXPECT_EQ(w.view.areas, c.areas) << c.name;
    for (const window::SwitchText& s : window::kSwitches) {
      // Every switch not listed in the case's on list must read as off.
      const bool expected = std::find(c.on.begin(), c.on.end(), s.which) != c.on.end();
      EXPECT_EQ(w.presenter.IsOn(s.which), expected) << c.name << ": " << s.caption;
    }
  }
}

TEST(OperatorWindow, EachDiagnosticMenuItemCallsItsOwnAction) {
  struct Case {
    window::MenuItem item;
    const char* action;
  };
  const Case cases[] = {{window::MenuItem::kTaminTokenA, "token A"},
                        {window::MenuItem::kTaminTokenB, "token B"},
                        {window::MenuItem::kTaminSample, "sample answer"}};
  for (const Case& c : cases) {
    Window w;
    std::vector<std::string> called;
    OperatorWindow::Actions actions;
    actions.tamin_token_a = [&] { called.push_back("token A"); };
    actions.tamin_token_b = [&] { called.push_back("token B"); };
    actions.tamin_sample = [&] { called.push_back("sample answer"); };
    actions.config = [&] { called.push_back("config"); };
    actions.open_folder = [&](const std::string&) { called.push_back("open folder"); };
    w.presenter.SetActions(actions);
    w.presenter.MenuChosen(c.item);
    // Only the chosen item's action runs, and no diagnostic item ends the loop.
    EXPECT_EQ(called, std::vector<std::string>{c.action}) << c.action;
    EXPECT_EQ(w.view.loop_exit, FakeView::kLoopRunning) << c.action;
  }
}

TEST(OperatorWindow, ConfigButtonCallsTheConfigAction) {
  Window w;
  int configs = 0;
  OperatorWindow::Actions actions;
  actions.config = [&] { ++configs; };
  w.presenter.SetActions(actions);
  w.presenter.Config();
  EXPECT_EQ(configs, 1);
}

TEST(OperatorWindow, FindTargetOpensTheExecutablesFolderThenEndsTheLoop) {
  Window w;
  std::vector<std::string> opened;
  OperatorWindow::Actions actions;
  actions.open_folder = [&](const std::string& f) { opened.push_back(f); };
  w.presenter.SetActions(actions);
  w.presenter.MenuChosen(window::MenuItem::kFindTarget);
  // Find Target passes the executable's folder string to open_folder and ends the loop with 0.
  EXPECT_EQ(opened, std::vector<std::string>{w.folder.folder()});
  EXPECT_EQ(w.view.loop_exit, 0);
  // Unlike Exit, Find Target writes no geometry file.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(GeometryPath(w.folder.folder()))));
}

// The file holds the outer rectangle (frame included): top, left, height, width.
TEST(OperatorWindow, ExitSavesTheOuterRectangleAndTheNextWindowIsPlacedThere) {
  Window w;
  // These values must come out as the file's four lines in the order top, left, height, width.
  w.view.outer = WindowGeometry{60, 40, 531, 812};
  w.presenter.MenuChosen(window::MenuItem::kExit);
  EXPECT_EQ(w.view.loop_exit, 0);
  EXPECT_EQ(FileLines(PathFromUtf8(GeometryPath(w.folder.folder()))),
            (std::vector<std::string>{"60", "40", "531", "812"}));

  FakeView next_view;
  OperatorWindow next(w.folder.folder(), &next_view);
  // A new presenter on the same folder reads the file and places the view exactly once.
  next.RestoreGeometry();
  ASSERT_EQ(next_view.placed.size(), 1u);
  EXPECT_EQ(next_view.placed[0].top, 60);
  EXPECT_EQ(next_view.placed[0].left, 40);
  EXPECT_EQ(next_view.placed[0].height, 531);
  EXPECT_EQ(next_view.placed[0].width, 812);

  FakeView without_file;
  OperatorWindow elsewhere(w.folder.folder() + "none/", &without_file);
  // With no file, PlaceOuter is never called.
  elsewhere.RestoreGeometry();
  EXPECT_TRUE(without_file.placed.empty());  // the view keeps its designed place
}

// An error in a window action is shown and the window keeps running: the operator can mend
// the cause and choose the item again.
TEST(OperatorWindow, ExitAndFindTargetThatFailShowWhyAndTheWindowKeepsRunning) {
  struct Case {
    const char* name;
    window::MenuItem item;
    bool fails;
  };
  const Case cases[] = {
      {"Exit, the geometry cannot be written", window::MenuItem::kExit, true},
      {"Exit, written", window::MenuItem::kExit, false},
      {"Find Target, no file manager", window::MenuItem::kFindTarget, true},
      {"Find Target, opened", window::MenuItem::kFindTarget, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    // A file where the folder Temp should be.
    if (c.fails) std::ofstream(w.folder.path() / "Temp") << "x";
    OperatorWindow::Actions actions;
    // For Find Target the failure comes from open_folder throwing. For Exit it comes from the file
    // named Temp created above, which stops the Temp/mf folder from being made, so the geometry
    // cannot be written.
    actions.open_folder = [&](const std::string&) {
      if (c.fails) throw std::runtime_error("Cannot open the file explorer");
    };
    w.presenter.SetActions(actions);
    w.presenter.MenuChosen(c.item);
    // A failure shows one box and leaves the loop running; a success shows no box and ends the
    // loop with 0.
    EXPECT_EQ(w.view.Boxes().size(), c.fails ? 1u : 0u);
    EXPECT_EQ(w.view.loop_exit, c.fails ? FakeView::kLoopRunning : 0);
  }
}

// The designed place (left 686, top 231) or a saved one that does not fit the screen's work
// area is moved onto it, shrunk only when it is larger than the work area.
TEST(OperatorWindow, APlaceThatDoesNotFitTheWorkAreaIsMovedOntoIt) {
  struct Case {
    const char* name;
    std::optional<WindowGeometry> saved;
    WindowGeometry work_area;  // top, left, height, width
    std::optional<WindowGeometry> placed;
  };
  // The designed place is top 231, left 686, height 670, width 919. On a 728-high work area, 231 +
  // 670 = 901 overflows, so top becomes 728 − 670 = 58, and left becomes 1366 − 919 = 447. On
  // 860×1280 this gives top 190 and left 361. A saved left of 2500 becomes 1366 − 700 = 666,
  // negative coordinates become 0, and a window larger than the work area takes the work area's
  // size.
  const Case cases[] = {
      {"designed place on a large screen stays", std::nullopt, {0, 0, 1040, 1920}, std::nullopt},
      {"designed place on a 1366x768 laptop", std::nullopt, {0, 0, 728, 1366},
       WindowGeometry{58, 447, 670, 919}},
      {"designed place on 1280x900", std::nullopt, {0, 0, 860, 1280},
       WindowGeometry{190, 361, 670, 919}},
      {"saved place fits", WindowGeometry{10, 20, 500, 700}, {0, 0, 728, 1366},
       WindowGeometry{10, 20, 500, 700}},
      {"saved on a screen now gone", WindowGeometry{100, 2500, 500, 700}, {0, 0, 728, 1366},
       WindowGeometry{100, 666, 500, 700}},
      {"saved above and left of the screen", WindowGeometry{-300, -50, 500, 700},
       {0, 0, 728, 1366}, WindowGeometry{0, 0, 500, 700}},
      {"saved larger than the screen", WindowGeometry{0, 0, 1000, 1600}, {0, 0, 728, 1366},
       WindowGeometry{0, 0, 728, 1366}},
      {"work area below a task bar at the top", WindowGeometry{0, 0, 500, 700},
       {40, 0, 728, 1366}, WindowGeometry{40, 0, 500, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    if (c.saved) WriteGeometry(w.folder.folder(), *c.saved);
    w.view.work_area = c.work_area;
    w.presenter.RestoreGeometry();
    if (!c.placed) {
      // A place that already fits is not placed again.
      EXPECT_TRUE(w.view.placed.empty());
      continue;
    }
    ASSERT_EQ(w.view.placed.size(), 1u);
    const WindowGeometry& p = w.view.placed[0];
    EXPECT_EQ((std::vector<int>{p.top, p.left, p.height, p.width}),
              (std::vector<int>{c.placed->top, c.placed->left, c.placed->height, c.placed->width}));
  }
}

TEST(OperatorWindow, ClosingTheWindowMinimisesIt) {
  Window w;
  w.presenter.CloseAsked();
  // Closing only minimises; the loop keeps running.
  EXPECT_TRUE(w.view.minimised);
  EXPECT_EQ(w.view.loop_exit, FakeView::kLoopRunning);
}

// A folder with the three certificate files and settings whose ports are all 0.
struct HostFolder {
  // The three certificate files exist, but each holds only "x".
  HostFolder() {
    std::filesystem::create_directories(folder.path() / "MySSL");
    for (const char* f : {"Cabundle.crt", "CRT.crt", "Private-key.crt"}) {
      std::ofstream(folder.path() / "MySSL" / f) << "x";
    }
    settings.ExeFolder = folder.folder();
    for (auto& port : settings.Port) port = "0";
  }
  TempFolder folder{"veltra-window-host-"};
  TServiceSettings settings;
  FakeClock clock;
};

TEST(OperatorWindow, StartWithoutActivePortKeepsStartAndShowsWhy) {
  HostFolder f;
  FakeView view;
  OperatorWindow w(f.folder.folder(), &view);
  // The date function passed here is called once for each Start/Stop action; later tests count and
  // hold actions through it.
  ServiceHost host(f.settings, w, f.clock, [] { return std::string("1405/09/20"); }, &w);
  host.Bind({0, 0, 0, 0, 0, 0, 0});
  w.SetHost(&host);
  w.StartStop();
  // The box comes from the helper thread as a posted task, so it must be run here.
  view.RunPosted();
  EXPECT_EQ(view.Boxes(), std::vector<std::string>{"There is no active port "});
  // The Start/Stop caption was either never changed or last shown as stopped.
  EXPECT_TRUE(view.start_stop.empty() || !view.start_stop.back());
  EXPECT_FALSE(host.Running());
  // The restart time label begins with the date followed by two spaces.
  EXPECT_EQ(view.labels[Label::kRestartTime].rfind("1405/09/20  ", 0), 0u)
      << view.labels[Label::kRestartTime];
  // One nested loop shows that the UI thread kept events moving while the action ran elsewhere.
  EXPECT_EQ(view.NestedLoops(), 1);  // the action ran on a helper thread
  w.Shutdown();
}

// The UI thread keeps handling events while an action runs, so the operator can click again:
// the second click does nothing until the first action is over.
TEST(OperatorWindow, AClickWhileAnActionRunsIsIgnored) {
  HostFolder f;
  FakeView view;
  OperatorWindow w(f.folder.folder(), &view);
  std::promise<void> in_action, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> actions{0};
  ServiceHost host(
      f.settings, w, f.clock,
      [&] {
        if (++actions == 1) {
          in_action.set_value();
          released.wait();
        }
        return std::string("1405/09/20");
      },
      &w);
  host.Bind({0, 0, 0, 0, 0, 0, 0});
  w.SetHost(&host);
  // Waits until the helper thread is inside the first action, then posts a second click and a
  // timer tick. The first StartStop's nested loop runs that task, and it then releases the action.
  std::thread clicker([&, started = in_action.get_future()] {
    started.wait();
    view.Post([&] {
      w.StartStop();  // a second click while the first action runs
      w.TimerTick();
      release.set_value();
    });
  });
  w.StartStop();
  clicker.join();
  // The second click started no action: the date function was called only once.
  EXPECT_EQ(actions.load(), 1);
  view.RunPosted();
  EXPECT_EQ(view.Boxes(), std::vector<std::string>{"There is no active port "});
  // Runs on the UI thread once the first action is over; a new action starts and the count reaches
  // 2.
  w.StartStop();  // and once it is over, clicks count again
  EXPECT_EQ(actions.load(), 2);
  w.Shutdown();
}

// Config, Exit and Find Target chosen while Start/Stop runs happen once it is over, so the
// editor's restart (or the end) finds the listeners settled and their ports released.
TEST(OperatorWindow, ConfigExitAndFindTargetWaitForAStartOrStopInProgress) {
  struct Case {
    const char* name;
    std::function<void(OperatorWindow&)> choose;
    std::vector<std::string> events;
    int loop_exit;
  };
  const Case cases[] = {
      {"Config", [](OperatorWindow& w) { w.Config(); }, {"action over", "config"},
       FakeView::kLoopRunning},
      {"Exit", [](OperatorWindow& w) { w.MenuChosen(window::MenuItem::kExit); },
       {"action over"}, 0},
      {"Find Target", [](OperatorWindow& w) { w.MenuChosen(window::MenuItem::kFindTarget); },
       {"action over", "open"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder f;
    FakeView view;
    OperatorWindow w(f.folder.folder(), &view);
    std::vector<std::string> events;  // UI thread and the helper thread, never at once
    std::promise<void> in_action, release;
    std::shared_future<void> released = release.get_future().share();
    // Only the first action blocks; any later call returns at once.
    bool first = true;
    ServiceHost host(
        f.settings, w, f.clock,
        [&] {
          if (first) {
            first = false;
            in_action.set_value();
            released.wait();
            events.push_back("action over");
          }
          return std::string("1405/09/20");
        },
        &w);
    host.Bind({0, 0, 0, 0, 0, 0, 0});
    w.SetHost(&host);
    OperatorWindow::Actions actions;
    actions.config = [&] { events.push_back("config"); };
    actions.open_folder = [&](const std::string&) { events.push_back("open"); };
    w.SetActions(actions);
    std::thread clicker([&, started = in_action.get_future()] {
      started.wait();
      view.Post([&] {
        c.choose(w);  // while the action runs
        // The chosen item has not run yet, and the loop has not ended.
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(view.loop_exit, FakeView::kLoopRunning);
        release.set_value();
      });
    });
    w.StartStop();
    clicker.join();
    // Config runs after the action; Exit ends the loop with nothing recorded; Find Target opens
    // the folder and then ends the loop.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(view.loop_exit, c.loop_exit);
    w.Shutdown();
  }
}

TEST(OperatorWindow, AnActionThatThrowsShowsTheErrorAndTheWindowGoesOn) {
  HostFolder f;
  FakeView view;
  OperatorWindow w(f.folder.folder(), &view);
  // The action's date function throws. Its message must appear in a box, and the loop must stay
  // running.
  ServiceHost host(f.settings, w, f.clock,
                   []() -> std::string { throw std::runtime_error("could not connect"); }, &w);
  host.Bind({0, 0, 0, 0, 0, 0, 0});
  w.SetHost(&host);
  w.StartStop();
  view.RunPosted();
  ASSERT_EQ(view.Boxes().size(), 1u);
  EXPECT_NE(view.Boxes()[0].find("could not connect"), std::string::npos) << view.Boxes()[0];
  EXPECT_EQ(view.loop_exit, FakeView::kLoopRunning);
  w.Shutdown();
}

TEST(OperatorWindow, AMissingCertificateFileAtStartEndsTheProcess) {
  HostFolder f;
  // With one of the three files gone, the box still lists all three.
  std::filesystem::remove(f.folder.path() / "MySSL" / "CRT.crt");
  FakeView view;
  OperatorWindow w(f.folder.folder(), &view);
  ServiceHost host(f.settings, w, f.clock, [] { return std::string("1405/09/20"); }, &w);
  host.Bind({0, 0, 0, 0, 0, 0, 0});
  w.SetHost(&host);
  int ended = 0;
  OperatorWindow::Actions actions;
  actions.end_process = [&] { ++ended; };
  w.SetActions(actions);
  w.StartStop();
  // end_process is called once, directly within StartStop, with no RunPosted needed.
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(view.Boxes(), std::vector<std::string>{
                              "Not found Certificat Files \n\rMySSL\\Cabundle.crt\n\r"
                              "MySSL\\CRT.crt\n\rMySSL\\Private-key.crt\n\rin root path"});
  w.Shutdown();
}

TEST(OperatorWindow, TheTimerDoesNothingWhileTheListenersAreStopped) {
  HostFolder f;
  FakeView view;
  OperatorWindow w(f.folder.folder(), &view);
  ServiceHost host(f.settings, w, f.clock, [] { return std::string("1405/09/20"); }, &w);
  // With no Bind and nothing started, a timer tick does nothing.
  w.SetHost(&host);
  w.TimerTick();
  // No nested loop ran and the clock label was never set.
  EXPECT_EQ(view.NestedLoops(), 0);
  EXPECT_EQ(view.labels.count(Label::kClock), 0u);
  w.Shutdown();
}

}  // namespace
}  // namespace veltra::testing
