// The real Win32 window (veltra-web-service.exe's) in a prepared folder, in front of the real
// listeners and the private PostgreSQL cluster of scripts/test, driven through window
// messages. Under wine it needs an X display (scripts/test gives the Windows run one).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/ini_file.h"
#include "config/startup.h"
#include "http/listener.h"
#include "listener_set/service_host.h"
#include "win32/file_explorer.h"
#include "wire/transport_coding.h"
#include "tests/support/api_harness.h"
#include "tests/support/environment.h"
#include "tests/support/loopback.h"
#include "tests/support/port_probe.h"
#include "tests/support/recording_console.h"
#include "tests/support/service_folder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_database.h"
#include "tests/win32/window_driver.h"

namespace veltra::testing {
namespace {

using win32::Wide;

// rfind starting at position 0 can only match at the very start, so this never searches the rest
// of `text`. An empty prefix always matches.
bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Each test gets a fresh prepared service folder and, through Open, a WindowDriver whose window
// and service run on their own UI thread. The hooks turn what the program would do outside itself
// into entries in events_.
class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails the test before any folder is made when no test database is configured; everything
    // below talks to it.
    ASSERT_TRUE(TestDatabaseIsSet());
    folder_.emplace("veltra-win32-window-", 1);
    root_ = folder_->Root();
    // The folder's first listener port, the one the tests send their requests to and later check
    // is free again.
    port1_ = folder_->Port(1);
  }

  // Opens the window; start-up's e-prescription note is answered and Auto Start starts it.
  void Open() {
    // The hooks stand in for starting a new process and opening a folder, so a restart or Find
    // Target only records an event instead of leaving the test's process.
    ProcessHooks hooks;
    hooks.start_new_instance = [this] {
      events_.push_back("new instance");
      // on_new_instance_ lets a test look at the service at the moment the restart is asked for,
      // while the window and its service still exist.
      if (on_new_instance_) on_new_instance_();
    };
    hooks.open_folder = [this](const std::string& folder) { events_.push_back("open " + folder); };
    // The driver's constructor returns once the window exists on its UI thread; start-up then goes
    // on there and stops at its first box, answered below.
    driver_.emplace(folder_->Folder(), clock_, std::move(hooks));
    // Start-up's e-prescription loader asked the test database for request 101 and, finding no
    // e-prescription switch in its answer, said so in a box.
    EXPECT_TRUE(StartsWith(driver_->AnswerBox(), L"_Exec_Proc 101 "));
    // Auto Start is reached only after the box is gone, so the Stop caption shows the listeners
    // came up. A fatal failure here returns from Open, which callers catch with
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(WaitFor([&] { return driver_->Text(win32::kStartStopId) == L"Stop"; }))
        << "the caption stayed " << Utf8(driver_->Text(win32::kStartStopId));
  }
  // Only valid after Open; before it driver_ is empty.
  WindowDriver& W() { return *driver_; }
  static std::string Utf8(const std::wstring& w) { return win32::Utf8(w); }

  std::optional<ServiceFolder> folder_;
  std::filesystem::path root_;
  FakeClock clock_;
  int port1_ = 0;
  std::vector<std::string> events_;  // written on the UI thread, read after it ended
  std::function<void()> on_new_instance_;
  // Declared last so it is destroyed first: the driver's destructor ends the UI thread, whose
  // hooks still use events_ and on_new_instance_, before those members go.
  std::optional<WindowDriver> driver_;
};

TEST_F(Win32WindowTest, OpensWithItsCaptionsAndTheListenersRunning) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(TextOf(W().Main()), L"Veltra https  web service 1402/09/22");
  EXPECT_EQ(W().Text(win32::kConfigId), L"Config");
  EXPECT_EQ(W().Text(win32::kVersionId), L"R:1403/01/17 16:00");
  // Green caption while the listeners run; the Stop test below checks red once they stop.
  EXPECT_EQ(W().Window().StartStopColour(), RGB(0, 128, 0));
  // BS_TYPEMASK keeps only the button type bits, so other style bits do not affect the comparison.
  EXPECT_EQ(GetWindowLongW(W().Control(win32::kStartStopId), GWL_STYLE) & BS_TYPEMASK,
            BS_OWNERDRAW);
  EXPECT_TRUE(StartsWith(W().Text(win32::kRestartTimeId), L"2026/01/02  "))
      << Utf8(W().Text(win32::kRestartTimeId));
  // The date label is only checked to be filled, since its text follows the real date display.
  EXPECT_FALSE(W().Text(win32::kDateId).empty());
  EXPECT_TRUE(StartsWith(W().Text(win32::kStatusBarId), L"Veltra Web Service  PostgreSQL : "))
      << Utf8(W().Text(win32::kStatusBarId));
  // The one-second timer shows the clock once the listeners run.
  EXPECT_TRUE(WaitFor([&] { return W().Text(win32::kTimeId) == L"10:15:02"; }))
      << Utf8(W().Text(win32::kTimeId));
  // Auto Start is ticked, which is why Open found the listeners already running.
  EXPECT_EQ(SendMessageW(W().Switch("CB_Auto_Start"), BM_GETCHECK, 0, 0), BST_CHECKED);
  // Every switch already exists with its caption but stays hidden until the version label is
  // double-clicked.
  for (const window::SwitchText& s : window::kSwitches) {
    EXPECT_FALSE(IsWindowVisible(W().Switch(s.name))) << s.name;
    EXPECT_EQ(Utf8(TextOf(W().Switch(s.name))), s.caption);
  }
  EXPECT_FALSE(IsWindowVisible(W().MemoOf(Memo::kService)));
  EXPECT_FALSE(IsWindowVisible(W().MemoOf(Memo::kCommand)));
  // The designed client area.
  RECT client;
  GetClientRect(W().Main(), &client);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // The designed size is scaled from 96 dpi: at 120 dpi, 903 × 120 / 96 = 1128.75, which MulDiv
  // rounds to 1129.
  EXPECT_EQ(client.right, MulDiv(903, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(631, dpi, 96));
  // The popup menu.
  HMENU menu = W().Window().PopupMenu();
  // Separators carry no text, so they are listed as "-". The 64-character buffer would cut a
  // longer item.
  std::vector<std::wstring> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = L"";
    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    items.push_back(GetMenuState(menu, i, MF_BYPOSITION) & MF_SEPARATOR ? L"-" : text);
  }
  EXPECT_EQ(items, (std::vector<std::wstring>{L"Find Target", L"-", L"Test Tamin Token A",
                                              L"Test Tamin Token B", L"test", L"-", L"Exit"}));
}

TEST_F(Win32WindowTest, StartAndStopFollowTheRealListeners) {
  ASSERT_NO_FATAL_FAILURE(Open());
  W().Click(win32::kStartStopId);
  ASSERT_TRUE(WaitFor([&] { return W().Text(win32::kStartStopId) == L"Start"; }));
  EXPECT_EQ(W().Window().StartStopColour(), RGB(255, 0, 0));
  EXPECT_EQ(W().Window().ClockColour(), RGB(255, 0, 0));
  // TrySend gives no value when nothing answers on the port, so a stopped listener shows as an
  // empty result.
  EXPECT_FALSE(TrySend(port1_, FormRequest({{"id", "1010"}}, 2)).has_value());
  W().Click(win32::kStartStopId);
  ASSERT_TRUE(WaitFor([&] { return W().Text(win32::kStartStopId) == L"Stop"; }));
  EXPECT_EQ(W().Window().StartStopColour(), RGB(0, 128, 0));
  // Started again, the same request is answered and decoded with the coding it was sent in.
  const auto res = TrySend(port1_, FormRequest({{"id", "1010"}}, 2));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(TransportDecode(res->body(), 2), "2026/01/02");
  // Neither Stop nor Start raised a box.
  EXPECT_TRUE(W().Boxes().empty());
}

TEST_F(Win32WindowTest, TheSwitchesShowTheMemosAndARequestWritesItsLines) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The double-click on the version label reveals the hidden switches.
  W().DoubleClick(W().Control(win32::kVersionId));
  EXPECT_TRUE(WaitFor([&] {
    for (const window::SwitchText& s : window::kSwitches) {
      if (!IsWindowVisible(W().Switch(s.name))) return false;
    }
    return true;
  })) << "the switches did not all appear";
  W().Click(W().Switch("CB_LS"));
  W().Click(W().Switch("CB_LCD"));
  // Both clicks were posted to the UI thread's queue and are handled in order, so waiting on the
  // connect memo also covers the first click.
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(W().MemoOf(Memo::kConnect)) != FALSE; }));
  EXPECT_TRUE(IsWindowVisible(W().MemoOf(Memo::kService)));
  EXPECT_TRUE(IsWindowVisible(W().MemoOf(Memo::kService2)));
  EXPECT_TRUE(IsWindowVisible(W().Control(win32::kServiceTabId)));
  EXPECT_TRUE(IsWindowVisible(W().Control(win32::kCommandTabId)));
  EXPECT_EQ(SendMessageW(W().Switch("CB_LS"), BM_GETCHECK, 0, 0), BST_CHECKED);

  const Fields fields = {{"id", "1010"}, {"Login_User_Token", "win32-1010"}, {"Login_User_cp", "7"}};
  const auto res = TrySend(port1_, FormRequest(fields, 2));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(TransportDecode(res->body(), 2), "2026/01/02");
  // The response can reach this thread before the disconnect is logged, so the test waits for the
  // memo's heading and address line.
  ASSERT_TRUE(WaitFor([&] { return MemoLines(W().MemoOf(Memo::kDisconnect)).size() == 2; }));
  EXPECT_EQ(MemoLines(W().MemoOf(Memo::kConnect)),
            (std::vector<std::wstring>{L"Connect", L"127.0.0.1"}));
  EXPECT_EQ(MemoLines(W().MemoOf(Memo::kDisconnect)),
            (std::vector<std::wstring>{L"Disconnect", L"127.0.0.1"}));
  const std::vector<std::wstring> service = MemoLines(W().MemoOf(Memo::kService));
  ASSERT_GE(service.size(), 5u);
  EXPECT_EQ(service[0], L"Service");
  // The second service line is a header. Only its verb is checked because its other parts vary
  // from run to run.
  EXPECT_NE(service[1].find(L" CommandGet "), std::wstring::npos) << Utf8(service[1]);
  // Lines two to four hold the fields one per line, in the order they were sent.
  EXPECT_EQ(std::vector<std::wstring>(service.begin() + 2, service.begin() + 5),
            (std::vector<std::wstring>{L"id=1010", L"Login_User_Token=win32-1010",
                                       L"Login_User_cp=7"}));
  // The raw parameter text: the coded body as it came, a line of its own with its line end.
  EXPECT_EQ(MemoLines(W().MemoOf(Memo::kService2)),
            (std::vector<std::wstring>{L"Service", Wide(TransportEncode(PlainLines(fields), 2)), L""}));

  // Unticking "Log Conect Disconnect" hides the command page; the service page stays.
  W().Click(W().Switch("CB_LCD"));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(W().MemoOf(Memo::kConnect)); }));
  EXPECT_TRUE(IsWindowVisible(W().MemoOf(Memo::kService)));
}

TEST_F(Win32WindowTest, AShowRequestBoxHoldsItsRequestUntilItIsDismissed) {
  ASSERT_NO_FATAL_FAILURE(Open());
  W().DoubleClick(W().Control(win32::kVersionId));
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(W().Switch("CB_Show_Request")) != FALSE; }));
  W().Click(W().Switch("CB_Show_Request"));
  ASSERT_TRUE(WaitFor([&] {
    return SendMessageW(W().Switch("CB_Show_Request"), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }));
  // Atomic because the client thread writes it while this thread reads it. body needs no atomic
  // because it is read only after join.
  std::atomic<bool> answered{false};
  std::optional<std::string> body;
  std::thread client([&] {
    if (auto res = TrySend(port1_, FormRequest({{"id", "1010"}}, 2))) body = res->body();
    answered = true;
  });
  // The box appears while the request's handler waits on it, so the client's response is held
  // back.
  HWND box = W().WaitForBox(Wide(window::kCaption));
  ASSERT_NE(box, nullptr);
  // The raw parameter text, its line end included.
  EXPECT_EQ(Utf8(WindowDriver::BoxText(box)),
            TransportEncode(PlainLines({{"id", "1010"}}), 2) + "\r\n");
  // Gives a server that did not wait time to answer; a late answer would make this check pass
  // wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(answered) << "the request was answered while its box was up";
  // Posted, so this thread does not enter the box's modal loop. Dismissing the box lets the
  // handler answer and the client thread finish.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  client.join();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(TransportDecode(*body, 2), "2026/01/02");
}

TEST_F(Win32WindowTest, TheEditorSavesTheFileAndClosingItRestartsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(Open());
  bool listeners_stopped = false, port_free = false;
  // Runs on the UI thread inside the restart hook. A listener already off and a bindable port mean
  // the listeners were stopped before the new instance was asked for.
  on_new_instance_ = [&] {
    listeners_stopped = !W().Service().Host()->ListenerActive(1);
    port_free = PortCanBeBound(port1_, folder_->Tls());
  };
  W().Click(win32::kConfigId);
  HWND editor = W().WaitForBox(L"Config");
  ASSERT_NE(editor, nullptr);
  // The editor's fields are numbered from kFirstFieldId in kConfigFields order. An unknown name
  // gives a null handle.
  auto field = [&](const char* name) {
    for (std::size_t i = 0; i < window::kConfigFieldCount; ++i) {
      if (std::string(window::kConfigFields[i].name) == name) {
        return GetDlgItem(editor, win32::kFirstFieldId + static_cast<int>(i));
      }
    }
    return HWND{};
  };
  EXPECT_EQ(TextOf(field("E_Port_01")), Wide(std::to_string(port1_)));
  EXPECT_EQ(TextOf(field("E_ProviderName")), L"PostgreSQL");
  EXPECT_EQ(TextOf(field("E_DataBase_Password")), L"");  // the stored password is never shown
  EXPECT_EQ(SendMessageW(field("E_DataBase_Password"), EM_GETPASSWORDCHAR, 0, 0), L'*');
  wchar_t cue[64] = L"";
  SendMessageW(field("E_DataBase_Server"), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64);
  EXPECT_STREQ(cue, L"DataBase Server");
  EXPECT_EQ(TextOf(GetDlgItem(editor, win32::kTestId)), L"Test ");
  EXPECT_EQ(TextOf(GetDlgItem(editor, win32::kSaveId)), L"Save");
  // A fixed border and only the close box, centred on the desktop.
  const LONG style = GetWindowLongW(editor, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  RECT shown, desktop;
  GetWindowRect(editor, &shown);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
  // Comparing doubled centres avoids halving and its rounding: centres within one pixel of each
  // other differ by at most 2 here.
  EXPECT_LE(std::abs((shown.left + shown.right) - (desktop.left + desktop.right)), 2);
  EXPECT_LE(std::abs((shown.top + shown.bottom) - (desktop.top + desktop.bottom)), 2);

  // The spaces around the port check that the saved value is trimmed to "9093".
  SendMessageW(field("E_Port_03"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L" 9093 "));
  SendMessageW(field("E_DataBase_Password"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"abc"));
  PostMessageW(GetDlgItem(editor, win32::kSaveId), BM_CLICK, 0, 0);
  const std::filesystem::path ini = root_ / "config" / "web_service_config.ini";
  // Save is posted, so the test polls the file until the new port appears. The password is then
  // checked to be stored differently from what was typed.
  ASSERT_TRUE(WaitFor([&] { return IniFile(ini).ReadKey("config", "Port_03") == "9093"; }));
  EXPECT_EQ(IniFile(ini).ReadKey("config", "DataBase_Password"), "cce");
  EXPECT_EQ(IniFile(ini).ReadKey("config", "Auto_Start"), "-1");
  EXPECT_TRUE(events_.empty());  // saving restarts nothing

  // Closing the editor ends the window's loop with exit code 0 after asking for exactly one new
  // instance.
  PostMessageW(editor, WM_CLOSE, 0, 0);  // the close box
  ASSERT_TRUE(W().WaitForEnd());
  EXPECT_EQ(W().ExitCode(), 0);
  EXPECT_EQ(events_, std::vector<std::string>{"new instance"});
  EXPECT_TRUE(listeners_stopped);
  EXPECT_TRUE(port_free);
}

TEST_F(Win32WindowTest, CloseMinimisesAndExitSavesTheGeometry) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // WM_CLOSE on the main window only minimises it; the program keeps running.
  PostMessageW(W().Main(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(W().Main()) != FALSE; }));
  EXPECT_FALSE(W().Ended());
  // Restored so that GetWindowRect gives the normal rectangle that Exit is expected to save.
  ShowWindow(W().Main(), SW_RESTORE);
  ASSERT_TRUE(WaitFor([&] { return !IsIconic(W().Main()); }));
  RECT outer;
  GetWindowRect(W().Main(), &outer);
  W().Menu(window::MenuItem::kExit);
  ASSERT_TRUE(W().WaitForEnd());
  EXPECT_EQ(W().ExitCode(), 0);
  // Exit released the listener's port.
  EXPECT_TRUE(PortCanBeBound(port1_, folder_->Tls()));
  // The geometry file holds four lines: top, left, height, width. A trailing CR is stripped in
  // case lines end in CR LF.
  std::ifstream in(PathFromUtf8(GeometryPath(folder_->Folder())));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       std::to_string(outer.top), std::to_string(outer.left),
                       std::to_string(outer.bottom - outer.top), std::to_string(outer.right - outer.left)}));
}

TEST_F(Win32WindowTest, FindTargetOpensTheFolderAndEnds) {
  ASSERT_NO_FATAL_FAILURE(Open());
  W().Menu(window::MenuItem::kFindTarget);
  ASSERT_TRUE(W().WaitForEnd());
  EXPECT_EQ(W().ExitCode(), 0);
  // Find Target opens the service folder through the hook and then ends the program.
  EXPECT_EQ(events_, std::vector<std::string>{"open " + folder_->Folder()});
  // Ending through Find Target writes no geometry file, unlike Exit.
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(GeometryPath(folder_->Folder()))));
}

TEST_F(Win32WindowTest, TheKeyboardStartsAtStartStopAndTabMovesOn) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const HWND start_stop = W().Control(win32::kStartStopId), config = W().Control(win32::kConfigId);
  // The focus is read from the UI thread's GUI state, since the test thread has no keyboard focus
  // of its own.
  ASSERT_TRUE(WaitFor([&] { return W().Focus() == start_stop; }))
      << "the focus is on " << Utf8(ClassOf(W().Focus()));
  PostMessageW(start_stop, WM_KEYDOWN, VK_TAB, 1);
  EXPECT_TRUE(WaitFor([&] { return W().Focus() == config; }));
  PostMessageW(config, WM_KEYDOWN, VK_TAB, 1);  // the switches are hidden: back to Start/Stop
  EXPECT_TRUE(WaitFor([&] { return W().Focus() == start_stop; }));
}

TEST_F(Win32WindowTest, ADoubleClickOnStartStopCountsAsASecondClick) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // The second press of a double-click comes to an owner-drawn button as a double-click.
  W().DoubleClick(W().Control(win32::kStartStopId));
  ASSERT_TRUE(WaitFor([&] { return W().Text(win32::kStartStopId) == L"Start"; }));
  W().DoubleClick(W().Control(win32::kStartStopId));
  ASSERT_TRUE(WaitFor([&] { return W().Text(win32::kStartStopId) == L"Stop"; }));
  EXPECT_TRUE(W().Boxes().empty());
}

// Esc closes nothing (closing the editor restarts the program); the editor's error box is
// its own, so the editor waits under it.
TEST_F(Win32WindowTest, EscKeepsTheEditorOpenAndItsBoxesAreItsOwn) {
  ASSERT_NO_FATAL_FAILURE(Open());
  W().Click(win32::kConfigId);
  HWND editor = W().WaitForBox(L"Config");
  ASSERT_NE(editor, nullptr);
  HWND first_field = GetDlgItem(editor, win32::kFirstFieldId);
  // Both messages go to the same queue, so the character is handled after the Esc. A trailing 'x'
  // shows the editor survived the Esc.
  PostMessageW(first_field, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageW(first_field, WM_CHAR, L'x', 1);  // handled after the Esc
  ASSERT_TRUE(WaitFor([&] {
    const std::wstring text = TextOf(first_field);
    return !text.empty() && text.back() == L'x';
  })) << Utf8(TextOf(first_field));
  EXPECT_TRUE(IsWindow(editor) && IsWindowVisible(editor));
  EXPECT_FALSE(W().Ended());

  W().Service().Settings().Database_Name = "veltra_no_such_database";  // Test fails
  // Test connects with the live settings changed above, so it fails and raises an error box.
  PostMessageW(GetDlgItem(editor, win32::kTestId), BM_CLICK, 0, 0);
  HWND box = nullptr;
  // The editor is itself a #32770 dialog, so the error box is any other visible dialog of the UI
  // thread.
  ASSERT_TRUE(WaitFor([&] {
    for (HWND b : W().Boxes()) {
      if (b != editor) box = b;
    }
    return box != nullptr;
  }));
  EXPECT_EQ(GetWindow(box, GW_OWNER), editor);
  // The box is modal to the editor, which stays disabled until the box is dismissed.
  EXPECT_FALSE(IsWindowEnabled(editor));
  EXPECT_NE(WindowDriver::BoxText(box).find(L"veltra_no_such_database"), std::wstring::npos)
      << Utf8(WindowDriver::BoxText(box));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  EXPECT_TRUE(IsWindow(editor) && IsWindowVisible(editor));

  PostMessageW(editor, WM_CLOSE, 0, 0);  // the close box
  ASSERT_TRUE(W().WaitForEnd());
  EXPECT_EQ(events_, std::vector<std::string>{"new instance"});
}

TEST_F(Win32WindowTest, APlaceOffTheScreenIsMovedOntoTheWorkArea) {
  // A saved place far outside the work area. The size, 919 wide by 670 high, is kept and only the
  // position is moved inside.
  WriteGeometry(folder_->Folder(), WindowGeometry{3000, 4000, 670, 919});
  ASSERT_NO_FATAL_FAILURE(Open());
  RECT outer, work;
  GetWindowRect(W().Main(), &outer);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_GE(outer.left, work.left);
  EXPECT_GE(outer.top, work.top);
  EXPECT_LE(outer.right, work.right);
  EXPECT_LE(outer.bottom, work.bottom);
  EXPECT_EQ(outer.right - outer.left, 919);
  EXPECT_EQ(outer.bottom - outer.top, 670);
}

// Exit while minimised saves the place the window comes back to, in the coordinates it is
// placed in at the next start.
TEST_F(Win32WindowTest, ExitWhileMinimisedSavesTheNormalPlace) {
  ASSERT_NO_FATAL_FAILURE(Open());
  RECT outer;
  // Taken while the window is still normal; once minimised, GetWindowRect would give the icon's
  // place rather than the one to save.
  GetWindowRect(W().Main(), &outer);
  PostMessageW(W().Main(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(W().Main()) != FALSE; }));
  W().Menu(window::MenuItem::kExit);
  ASSERT_TRUE(W().WaitForEnd());
  const std::optional<WindowGeometry> saved = ReadGeometry(folder_->Folder());
  ASSERT_TRUE(saved.has_value());
  // Compared field by field in the file's own order: top, left, height, width.
  EXPECT_EQ((std::vector<long>{saved->top, saved->left, saved->height, saved->width}),
            (std::vector<long>{outer.top, outer.left, outer.bottom - outer.top,
                               outer.right - outer.left}));
}

TEST(Win32FileExplorer, AFolderThatCannotBeOpenedIsAnErrorWithItsName) {
  TempFolder temp("veltra-win32-explorer-");
  // The trailing backslash makes the name a folder path, and the folder does not exist.
  const std::string missing = temp.folder() + "no such folder\\";
  try {
    OpenFileExplorer(missing);
    // Reached only if nothing was thrown; a thrown runtime_error must name the folder.
    ADD_FAILURE() << "no error for " << missing;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no such folder"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace veltra::testing
