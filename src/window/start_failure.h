// The window's Start on a machine where the installed service runs: both open the same ports,
// so the window's Start finds them taken. Instead of only the listener's "already in use" the
// window then names the service and says what to do.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

// Whether the installed service runs (platform/installed_service.h); tests give their own.
class InstalledServiceQuery {
 public:
  virtual ~InstalledServiceQuery() = default;
  virtual bool Runs() const = 0;
};

// The system's answer.
class SystemServiceQuery : public InstalledServiceQuery {
 public:
  bool Runs() const override;
};

// `message` as the window shows it: the listener's kAddressInUse followed, when `query` says
// the installed service runs, by the service's name and what to do; any other message as it
// is (and `query` is not asked).
std::string StartFailureMessage(std::string_view message, const InstalledServiceQuery& query);

}  // namespace veltra
