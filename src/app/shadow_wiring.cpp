/*
 * Builds the shadow-mode parts once the service's own parts exist: a gateway over the service's
 * database whose responses go to a quiet console, the read-only list and the report, then a
 * ShadowMode holding handlers that show nothing and prescribe nothing. It then walks each listener
 * number and either relays it to the old service or attaches the mode as a watcher of its answers,
 * chosen by Answers_From_New. A list or report that cannot be loaded only leaves a message, while
 * an old service that cannot be set up disables that one listener.
 */
#include "app/shadow_wiring.h"

#include <exception>

#include "app/listener_wiring.h"
#include "base/utf8_path.h"
#include "config/startup.h"
#include "platform/platform.h"

namespace veltra {

std::unique_ptr<ShadowParts> StartShadow(ServiceParts& parts, db::Database& database,
                                         ServiceHost& host) {
  const TServiceSettings& settings = parts.settings();
  if (!settings.Shadow) return nullptr;
  const ShadowSettings& shadow = *settings.Shadow;
  Console& console = parts.console();
  // Each configured path is resolved against ExeFolder and turned from UTF-8 into a platform path.
  auto place = [&](const std::string& path) {
    return PathFromUtf8(ResolvedPath(settings.ExeFolder, HostRelativePath(path)));
  };
  auto made = std::make_unique<ShadowParts>();
  // The gateway answers into made->boxes, which are bound to the quiet console, so nothing the
  // comparisons run reaches the operator's screen.
  made->gateway = std::make_unique<db::StoredProcGateway>(database, made->boxes,
                                                          settings.Ansi_Code_Page);
  // Stays default-constructed when loading throws, and the mode receives it as it is.
  shadow::ReadOnlyList list;
  try {
    list = shadow::ReadOnlyList::Load(place(shadow.Read_Only_File));
  } catch (const std::exception& e) {
    console.ShowMessage(std::string("Shadow mode compares nothing: ") + e.what());
  }
  // Stays null when the report folder cannot be opened; the mode receives the null.
  std::unique_ptr<shadow::ShadowReport> report;
  try {
    report = std::make_unique<shadow::ShadowReport>(place(shadow.Report_Folder),
                                                    shadow.Samples_Per_Request, shadow.Keep_Days);
  } catch (const std::exception& e) {
    console.ShowMessage(std::string("Shadow mode compares nothing: ") + e.what());
  }
  // The handlers get made->console and made->prescriber, not the service's own, so a compared
  // request neither shows nor submits anything.
  made->mode = std::make_unique<shadow::ShadowMode>(
      shadow, settings.Coding_Mode, std::move(list),
      MakeHandlers(settings, *made->gateway, made->console, parts.clock(), made->prescriber,
                   nullptr),
      std::move(report), console, parts.clock());
  for (int n = 1; n <= kListenerCount; ++n) {
    std::optional<RelaySetup> old;
    try {
      old = made->mode->OldServiceOf(n);
    } catch (const std::exception& e) {
      // Answering here instead would put the clients' writes into this service's database.
      const std::string why = std::string("[shadow] Old_CA_File: ") + e.what();
      console.ShowMessage("Listener " + std::to_string(n) + " does not start: " + why);
      host.Disable(n, why);
      continue;
    }
    // A listener with no old service is left as it was.
    if (!old) continue;
    if (shadow.Answers_From_New) {
      host.SetAnswerWatcher(n, made->mode.get(), shadow::kKeptBytes);
    } else {
      host.SetRelay(n, std::move(*old));
    }
  }
  return made;
}

}  // namespace veltra
