// The view contract: what every view of the operator window (the recording view, the Qt
// window, the Win32 window) shows for what the presenter asks, and what it hands the
// presenter for the operator's clicks and keys. One table of cases (kViewContract); each
// view's tests run it through a ViewProbe of their own:
//
//   std::unique_ptr<ViewProbe> MakeViewProbe(const std::string& exe_folder) { ... }
//   INSTANTIATE_TEST_SUITE_P(QtWindow, ViewContract, ::testing::ValuesIn(kViewContract),
//                            ViewContractName);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "window/operator_window.h"
#include "window/window_texts.h"

namespace veltra::testing {

// A caption as a view shows it.
struct ShownLook {
  std::string text;
  std::optional<window::Colour> colour;  // the system's colour when empty
  bool bold = false;
};

// One view made on `exe_folder` with a presenter of its own, shown on the screen (or its
// toolkit's stand-in). A probe acts as the operator through the view's toolkit (a click is a
// click on the control) and reads back what the toolkit shows; the recording view's probe
// calls the presenter and reads what it recorded.
class ViewProbe {
 public:
  virtual ~ViewProbe() = default;
  virtual OperatorWindow& Presenter() = 0;
  virtual WindowView& View() = 0;
  // Handles the view's events (posted tasks among them) until `done` holds; false when it
  // still does not after 20 seconds.
  virtual bool SettleUntil(const std::function<bool()>& done) = 0;

  // The operator. Boxes that come up meanwhile are read and dismissed (see Boxes).
  virtual void DoubleClickVersion() = 0;
  virtual void ClickSwitch(Switch which) = 0;
  virtual void ClickStartStop() = 0;
  virtual void ChooseMenuItem(window::MenuItem item) = 0;
  virtual void CloseWindow() = 0;  // the title bar's close box
  // Whether a right click on `control` opens the popup menu (dismissed again at once).
  virtual bool RightClickOpensMenu(window::Control control) = 0;

  // What the view shows.
  virtual std::string Title() = 0;
  virtual ShownLook LookOf(window::Control caption) = 0;  // a control of window::kCaptions
  virtual bool SwitchVisible(Switch which) = 0;
  virtual bool SwitchTicked(Switch which) = 0;
  virtual bool AreaVisible(Area area) = 0;
  virtual std::vector<std::string> MemoLines(Memo memo) = 0;  // its name's line included
  virtual std::vector<std::string> MenuItems() = 0;            // "-" for a separator
  virtual bool Minimised() = 0;
  // The texts of the boxes shown so far, each dismissed by the operator once it is up.
  virtual std::vector<std::string> Boxes() = 0;
};

// Defined by each view's tests.
std::unique_ptr<ViewProbe> MakeViewProbe(const std::string& exe_folder);

struct ViewContractCase {
  const char* name;
  std::function<void(ViewProbe&, const std::string& exe_folder)> run;
};
extern const std::vector<ViewContractCase> kViewContract;

inline void PrintTo(const ViewContractCase& c, std::ostream* os) { *os << c.name; }

inline std::string ViewContractName(const ::testing::TestParamInfo<ViewContractCase>& info) {
  return info.param.name;
}

class ViewContract : public ::testing::TestWithParam<ViewContractCase> {};

}  // namespace veltra::testing
