/*
 * Wraps a handler so that each run counts as begun before it and as ended after it.
 */
#include "listener_set/work_progress.h"

namespace veltra {

Handler WorkProgress::Counted(Handler handler) {
  return [this, handler = std::move(handler)](const HttpRequest& req, HttpResponse& res) {
    ++started_;
    // The end is counted in a destructor, so a run that throws still counts as ended.
    struct Ended {
      std::atomic<std::uint64_t>& finished;
      ~Ended() { ++finished; }
    } ended{finished_};
    handler(req, res);
  };
}

}  // namespace veltra
