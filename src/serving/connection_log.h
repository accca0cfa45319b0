// The connection log: with "Log Conect Disconnect" ticked, listener 1 writes each client's
// address to this file as it connects. The window and the daemon both write it through this
// class; one writer at a time across the process.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

class ConnectionLog {
 public:
  explicit ConnectionLog(std::string path) : path_(std::move(path)) {}
  // Adds `line` at the end of the file (created when missing). Throws std::runtime_error
  // ("Unable to write to <path>") when the file cannot be replaced; the earlier lines stay.
  void Append(std::string_view line) const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole file (when it exists), appends `line` and writes every line back with CR LF,
// replacing the file whole.
void AppendLineToFile(const std::string& path, std::string_view line);

}  // namespace veltra
