#include "window/windowed_service.h"

#include "config/startup.h"
#include "platform/platform.h"
#include "window/config_editor.h"

namespace veltra {

WindowedService::WindowedService(std::string exe_folder, const Clock& clock, ProcessHooks hooks)
    : exe_folder_(std::move(exe_folder)),
      clock_(clock),
      hooks_(std::move(hooks)),
      window_(exe_folder_),
      parts_(settings_, window_, clock_) {}

WindowedService::~WindowedService() {
  if (view_) window_.Shutdown();
}

bool WindowedService::Open(WindowView& view) {
  view_ = &view;
  window_.SetView(&view);
  AssembledService service = AssembleService(exe_folder_, parts_, &window_);
  const StartupResult& startup = service.startup;
  if (startup.outcome == StartupOutcome::kEndProcess) return false;

  host_ = std::move(service.host);
  host_->OnEndProcess([] {});  // the window sees kEndProcess from StartStop and ends itself
  OperatorWindow::Actions actions;
  actions.end_process = [this] { EndProcess(); };
  actions.config = [this] { ConfigThenRestart(); };
  actions.open_folder = hooks_.open_folder;
  actions.tamin_token_a = [this] {
    parts_.Tamin().TestTaminTokenA(exe_folder_ + HostRelativePath("config\\tamin_test.ini"));
  };
  actions.tamin_token_b = [this] { parts_.Tamin().TestTaminTokenB(); };
  actions.tamin_sample = [this] { parts_.Tamin().TestSampleAnswer(); };
  window_.SetActions(actions);
  window_.SetHost(host_.get());

  if (startup.outcome == StartupOutcome::kComplete) {
    window_.ShowDate(startup.date_text);
    window_.ShowStatus(startup.status_text);
    window_.RestoreGeometry();
  } else {
    window_.KeepOnScreen();
  }
  view.ShowWindow();
  if (startup.outcome == StartupOutcome::kComplete) {
    window_.SetAutoStart(startup.auto_start);
    if (startup.auto_start) window_.StartStop();
  }
  return !ended_;
}

void WindowedService::ConfigThenRestart() {
  {
    // The editor holds the configuration file until it is destroyed; the new instance reads it.
    ConfigEditor editor(
        exe_folder_, settings_, [this] { parts_.TestConnection(); },
        [this](const std::string& text) { window_.ShowMessage(text); });
    if (!editor.Loaded()) return EndProcess();
    view_->RunConfigEditor(editor);
  }
  Restart();
}

void WindowedService::Restart() {
  // The new instance binds the same ports, so they are released before it starts.
  window_.Shutdown();
  int code = 0;
  try {
    if (hooks_.start_new_instance) hooks_.start_new_instance();
  } catch (const std::exception& e) {
    // Shutdown silenced the window's boxes; this one tells why no new window comes up.
    window_.ShowBoxDirectly(e.what());
    code = 1;
  }
  view_->EndEventLoop(code);
}

void WindowedService::EndProcess() {
  ended_ = true;
  window_.Shutdown();
  view_->EndEventLoop(1);
}

}  // namespace veltra
