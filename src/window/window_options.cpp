/*
 * Answers the command-line arguments before any window opens. No arguments gives nullopt, and the
 * window opens. Exactly --help or --version gives text and exit code 0; anything else gives exit
 * code 2.
 */
#include "window/window_options.h"

#include "ops/build_version.h"

namespace veltra {
namespace {

constexpr const char* kUsage =
    "Usage: veltra-web-service [--help | --version]\n"
    "Veltra Web Service with its operator window. With no option it reads\n"
    "config/web_service_config.ini beside the executable and opens the window.\n"
    "Never run it beside the installed service on one machine: both take the same ports\n"
    "(veltra-web-serviced --help lists the service's own options).\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version of this build\n";

}  // namespace

std::optional<WindowOptionAnswer> AnswerWindowOptions(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  // A lone option is recognised only when it is the sole argument, so {"--help", "x"} falls
  // through to the error.
  if (args.size() == 1 && args[0] == "--help") return WindowOptionAnswer{0, kUsage};
  if (args.size() == 1 && args[0] == "--version") {
    return WindowOptionAnswer{0, "veltra-web-service " + ops::BuildVersion() + "\n"};
  }
  std::string given;
  // Example: {"--help", "x"} is joined as "--help x" in the message.
  for (const auto& arg : args) given += (given.empty() ? "" : " ") + arg;
  return WindowOptionAnswer{2, "Not an option of veltra-web-service: " + given + "\n\n" + kUsage};
}

}  // namespace veltra
