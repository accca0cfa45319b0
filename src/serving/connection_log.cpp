/*
 * Appends lines to the connection log under one process-wide mutex. Each append reads the whole
 * file, rewrites every existing line with CR LF, adds the new line, and replaces the file in one
 * step.
 */
#include "serving/connection_log.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/durable_file.h"

namespace veltra {
namespace {

// A function-local static exists on first use, whatever the order of static initialisation; it is
// shared by every ConnectionLog, whatever its path.
std::mutex& ConnectionLogLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void ConnectionLog::Append(std::string_view line) const {
  std::lock_guard lock(ConnectionLogLock());
  AppendLineToFile(path_, line);
}

void AppendLineToFile(const std::string& path, std::string_view line) {
  std::string text;
  {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    // A missing or unreadable file counts as empty, so the first append creates it.
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string out;
  if (!text.empty()) {
    for (auto l : SplitLines(text)) {
      out += l;
      out += "\r\n";
    }
  }
  out += line;
  out += "\r\n";
  // Replaced whole, so a failure halfway never loses the earlier lines.
  try {
    ReplaceFileWhole(PathFromUtf8(path), [&](const auto& write) { write(out); });
  } catch (const std::exception&) {
    // Whatever ReplaceFileWhole threw is replaced by a message naming the path.
    throw std::runtime_error("Unable to write to " + path);
  }
}

}  // namespace veltra
