/*
 * Reads and writes the geometry file as four integer lines in the order top, left, height, width,
 * so the window can reopen where it was left.
 */
#include "window/geometry_file.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "base/text.h"
#include "base/utf8_path.h"
#include "config/startup.h"
#include "platform/durable_file.h"
#include "platform/platform.h"

namespace veltra {

std::optional<WindowGeometry> ReadGeometry(const std::string& exe_folder) {
  std::ifstream in(PathFromUtf8(GeometryPath(exe_folder)), std::ios::binary);
  if (!in) return std::nullopt;
  int values[4];
  std::string line;
  for (int& v : values) {
    // A missing or unconvertible line rejects the whole file; any lines after the fourth are
    // ignored.
    if (!std::getline(in, line)) return std::nullopt;
    auto n = TryStrToInt(Trim(line));
    if (!n) return std::nullopt;
    v = *n;
  }
  return WindowGeometry{values[0], values[1], values[2], values[3]};
}

void WriteGeometry(const std::string& exe_folder, const WindowGeometry& g) {
  std::error_code ignored;
  // Temp is created before Temp\mf because create_directory makes no parents; its errors are
  // ignored, and a missing folder shows up as the replace failing.
  std::filesystem::create_directory(PathFromUtf8(exe_folder + "Temp"), ignored);
  std::filesystem::create_directory(PathFromUtf8(exe_folder + HostRelativePath("Temp\\mf")), ignored);
  std::string text;
  // Example: {231, 686, 0, 0} becomes "231\r\n686\r\n0\r\n0\r\n".
  for (int v : {g.top, g.left, g.height, g.width}) text += std::to_string(v) + "\r\n";
  try {
    ReplaceFileWhole(PathFromUtf8(GeometryPath(exe_folder)),
                     [&](const auto& write) { write(text); });
  } catch (const std::exception&) {
    // Whatever the replace throws becomes one message naming the file.
    throw std::runtime_error("Unable to write to " + GeometryPath(exe_folder));
  }
}

}  // namespace veltra
