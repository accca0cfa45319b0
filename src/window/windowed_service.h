// The service behind its operator window: start-up, the listener set, the wiring of the
// buttons and menu items, and the ways the process ends (Exit, Find Target, the restart after
// the configuration editor, a missing file). A front-end makes its view on this service's
// window, calls Open and runs its event loop; tests build it on a folder of their own with
// the two process hooks replaced.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/listener_wiring.h"
#include "listener_set/service_host.h"
#include "serving/clock.h"
#include "serving/settings.h"
#include "window/operator_window.h"

namespace veltra {

// What the program asks of the desktop when it ends in a way other than Exit.
struct ProcessHooks {
  // Starts a new instance of the program (after the editor closes). Throws with the reason
  // when it cannot, so the operator learns why nothing came back.
  std::function<void()> start_new_instance;
  // Opens the system file manager on a folder (Find Target).
  std::function<void(const std::string&)> open_folder;
};

class WindowedService {
 public:
  WindowedService(std::string exe_folder, const Clock& clock, ProcessHooks hooks);
  ~WindowedService();

  // The window's behaviour; its view is set (OperatorWindow::SetView) before Open.
  OperatorWindow& Window() { return window_; }
  ServiceHost* Host() { return host_.get(); }
  TServiceSettings& Settings() { return settings_; }

  // Start-up, the window shown and, when Auto_Start is set, Start. False when the process
  // must end at once (no configuration file, a missing certificate file).
  bool Open(WindowView& view);

  // BB_Config: the editor, modally; when it closes, the restart.
  void ConfigThenRestart();
  // The listeners stop and release their ports, the new instance starts, the loop ends.
  void Restart();

 private:
  void EndProcess();

  const std::string exe_folder_;
  const Clock& clock_;
  ProcessHooks hooks_;
  TServiceSettings settings_;
  OperatorWindow window_;
  WindowView* view_ = nullptr;
  ServiceParts parts_;
  std::unique_ptr<ServiceHost> host_;
  bool ended_ = false;
};

}  // namespace veltra
