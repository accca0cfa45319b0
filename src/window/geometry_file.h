// The window's place and size: where it opens by design, and the geometry file that Exit
// writes and the next start reads (Temp\mf\mf_Location_Size.txt, at GeometryPath).
#pragma once

#include <optional>
#include <string>

namespace veltra {

namespace window {
// The designed place and size: left, top, and the client area's width and height.
inline constexpr int kDesignedLeft = 686, kDesignedTop = 231;
inline constexpr int kDesignedClientWidth = 903, kDesignedClientHeight = 631;
}  // namespace window

// The window's outer top, left, height and width (frame included), as the old program wrote
// them. A height or width of 0 means "the window's own size".
struct WindowGeometry {
  int top = window::kDesignedTop, left = window::kDesignedLeft, height = 0, width = 0;
};

// Four integer lines (top, left, height, width); nullopt when the file is missing or is not
// made of four integers.
std::optional<WindowGeometry> ReadGeometry(const std::string& exe_folder);
// Creates Temp and Temp/mf when missing and replaces the file whole.
void WriteGeometry(const std::string& exe_folder, const WindowGeometry& geometry);

}  // namespace veltra
