// The view contract (view_contract.h) on the recording view: the operator's clicks are the
// presenter's calls the views make, and what is shown is what the presenter asked for, read
// through the contract's own tables.
#include <map>

#include "tests/window/fake_view.h"
#include "tests/window/view_contract.h"

namespace veltra::testing {
namespace {

// Plays the contract on the recording view. Each operator action is the presenter call a real view
// would make, and each reading combines the contract's design tables (window::CaptionOf,
// window::kMenu, window::MemoTextOf) with what the FakeView recorded.
class FakeViewProbe : public ViewProbe {
 public:
  // The presenter is handed the view's address; view_ is declared before presenter_, so the view
  // is already built here and is destroyed only after the presenter.
  explicit FakeViewProbe(const std::string& exe_folder) : presenter_(exe_folder, &view_) {
    // A box is dismissed as soon as it comes up, so no operator action here waits on one.
    view_.on_box = [this](const std::string&) {};  // dismissed at once
  }
  // Shutdown runs in the destructor body, before any member is destroyed, so whatever it does to
  // the view reaches a live FakeView.
  ~FakeViewProbe() override { presenter_.Shutdown(); }

  OperatorWindow& Presenter() override { return presenter_; }
  WindowView& View() override { return view_; }
  bool SettleUntil(const std::function<bool()>& done) override { return view_.RunUntil(done); }

  void DoubleClickVersion() override { presenter_.VersionDoubleClicked(); }
  void ClickSwitch(Switch which) override {
    // A check box turns over when clicked, then tells what it shows now.
    const bool ticked = !SwitchTicked(which);
    // The new state is recorded before the presenter hears of it, matching a real check box that
    // flips first and reports afterwards.
    view_.ticked[which] = ticked;
    presenter_.SwitchClicked(which, ticked);
  }
  void ClickStartStop() override { presenter_.StartStop(); }
  void ChooseMenuItem(window::MenuItem item) override { presenter_.MenuChosen(item); }
  void CloseWindow() override { presenter_.CloseAsked(); }
  bool RightClickOpensMenu(window::Control control) override {
    // With no toolkit to ask, the answer is the contract's own table, so this view always agrees
    // with the design.
    return window::OpensPopupMenu(control);
  }

  std::string Title() override { return window::kCaption; }
  // Starts from the designed look and overrides only what the presenter drives. Start/Stop takes
  // its whole look from the last recorded start_stop state, where an empty history counts as
  // stopped. The clock takes its colour from the last clock_running entry. The clock, date and
  // restart-time labels take their text once the presenter has set one.
  ShownLook LookOf(window::Control c) override {
    const window::Look designed = window::CaptionOf(c).look;
    ShownLook look{designed.text, designed.colour, designed.bold};
    auto label = [&](Label l) {
      // count is checked before operator[] so a label the presenter never set keeps the designed
      // text.
      if (view_.labels.count(l)) look.text = view_.labels[l];
    };
    switch (c) {
      case window::Control::kStartStop: {
        const window::Look now =
            window::StartStopLook(!view_.start_stop.empty() && view_.start_stop.back());
        return ShownLook{now.text, now.colour, now.bold};
      }
      case window::Control::kClock:
        label(Label::kClock);
        look.colour = window::ClockColour(!view_.clock_running.empty() && view_.clock_running.back());
        break;
      case window::Control::kDate: label(Label::kDate); break;
      case window::Control::kRestartTime: label(Label::kRestartTime); break;
      default: break;
    }
    return look;
  }
  // One flag stands for every switch; the recording view does not show them one by one.
  bool SwitchVisible(Switch) override { return view_.switches_shown; }
  bool SwitchTicked(Switch which) override {
    // count first, so reading an unrecorded switch answers false and inserts nothing.
    return view_.ticked.count(which) != 0 && view_.ticked[which];
  }
  bool AreaVisible(Area area) override { return view_.areas.count(area) != 0 && view_.areas[area]; }
  std::vector<std::string> MemoLines(Memo memo) override {
    // The memo's designed name line comes first, as the contract's MemoLines requires, followed by
    // the recorded lines in order.
    std::vector<std::string> lines{window::MemoTextOf(memo).first_line};
    for (const std::string& line : view_.memos[memo]) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> MenuItems() override {
    std::vector<std::string> items;
    for (const window::MenuText& m : window::kMenu) {
      // Separators become "-" as the contract asks; every other item shows its designed caption.
      items.push_back(m.item == window::MenuItem::kSeparator ? "-" : m.caption);
    }
    return items;
  }
  bool Minimised() override { return view_.minimised; }
  std::vector<std::string> Boxes() override { return view_.Boxes(); }

 private:
  FakeView view_;
  OperatorWindow presenter_;
};

}  // namespace

std::unique_ptr<ViewProbe> MakeViewProbe(const std::string& exe_folder) {
  return std::make_unique<FakeViewProbe>(exe_folder);
}

INSTANTIATE_TEST_SUITE_P(RecordingWindow, ViewContract, ::testing::ValuesIn(kViewContract),
                         ViewContractName);

}  // namespace veltra::testing
