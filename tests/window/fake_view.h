// A recording view for the window's behaviour: what the presenter asked to be shown, in
// order, and a UI thread of its own making: the thread that made the view runs posted tasks
// while the presenter keeps events moving (KeepEventsMovingUntil) or while a test calls
// RunPosted / RunUntil.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "window/config_editor.h"
#include "window/window_texts.h"
#include "window/window_view.h"

namespace veltra::testing {

class FakeView : public WindowView {
 public:
  static constexpr int kLoopRunning = -1000;

  // Threads
  bool OnUiThread() const override { return std::this_thread::get_id() == ui_thread_; }
  void Post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ++posted_;
    }
    cv_.notify_all();
  }
  // Tasks posted so far, run or not.
  std::size_t Posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  void KeepEventsMovingUntil(const std::function<bool()>& done) override {
    ++nested_loops_;
    RunUntil(done, std::chrono::seconds(20));
  }
  // Runs posted tasks on this (the UI) thread until `done` holds or `limit` passes; false
  // then.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // A short wait: `done` may turn true on another thread without a task to wake this.
        if (!cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !tasks_.empty(); })) {
          if (std::chrono::steady_clock::now() > end) return done();
          continue;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }
  // Runs what is posted now.
  void RunPosted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // Dialogs
  void ShowBox(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      boxes_.push_back(text);
    }
    if (on_box) on_box(text);
  }
  void RunConfigEditor(ConfigEditor& editor) override {
    ++editors_opened;
    if (on_editor) on_editor(editor);
  }

  // Window parts
  void ShowStartStop(bool running) override { start_stop.push_back(running); }
  void SetLabel(Label label, const std::string& text) override { labels[label] = text; }
  void SetClockRunning(bool running) override { clock_running.push_back(running); }
  void ShowSwitches() override { switches_shown = true; }
  void TickSwitch(Switch which, bool on) override { ticked[which] = on; }
  void ShowArea(Area area, bool visible) override { areas[area] = visible; }
  void AppendLine(Memo memo, const std::string& line) override { memos[memo].push_back(line); }
  void ShowWindow() override { shown = true; }
  void Minimise() override { minimised = true; }
  WindowGeometry OuterGeometry() const override { return outer; }
  void PlaceOuter(const WindowGeometry& g) override {
    placed.push_back(g);
    outer = g;
  }
  WindowGeometry WorkAreaNear(const WindowGeometry&) const override { return work_area; }
  void EndEventLoop(int exit_code) override { loop_exit = exit_code; }

  std::vector<std::string> Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  void ClearBoxes() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
  }
  int NestedLoops() const { return nested_loops_; }

  // What a box does while it is up (the operator's reading time); runs on the UI thread.
  std::function<void(const std::string&)> on_box;
  std::function<void(ConfigEditor&)> on_editor;

  // UI thread only.
  std::vector<bool> start_stop, clock_running;
  std::map<Label, std::string> labels;
  std::map<Switch, bool> ticked;
  std::map<Area, bool> areas;
  std::map<Memo, std::vector<std::string>> memos;
  std::vector<WindowGeometry> placed;
  WindowGeometry outer{window::kDesignedTop, window::kDesignedLeft, 670, 919};
  WindowGeometry work_area{0, 0, 1040, 1920};  // top, left, height, width
  bool switches_shown = false, shown = false, minimised = false;
  int editors_opened = 0;
  int loop_exit = kLoopRunning;

 private:
  const std::thread::id ui_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;  // guards tasks_, posted_ and boxes_
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t posted_ = 0;
  std::vector<std::string> boxes_;
  int nested_loops_ = 0;
};

// The editor's window: field texts by number, the question's answer given by the test.
class FakeConfigView : public ConfigView {
 public:
  FakeConfigView() : fields(window::kConfigFieldCount) {}
  std::string FieldText(std::size_t field) const override { return fields.at(field); }
  void SetFieldText(std::size_t field, const std::string& text) override { fields.at(field) = text; }
  void FocusTestButton() override { ++test_focused; }
  void ShowBox(const std::string& text) override { boxes.push_back(text); }
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    return answer_yes;
  }
  void Close() override { closed = true; }

  std::string& Field(const char* name) {
    for (std::size_t i = 0; i < window::kConfigFieldCount; ++i) {
      if (std::string(window::kConfigFields[i].name) == name) return fields[i];
    }
    throw std::out_of_range(name);
  }

  std::vector<std::string> fields;
  std::vector<std::string> questions;
  std::vector<std::string> boxes;  // the editor's own boxes
  bool answer_yes = true;
  bool closed = false;
  int test_focused = 0;
};

}  // namespace veltra::testing
