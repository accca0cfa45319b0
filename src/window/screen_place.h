// Where a window may open: wholly on the screen's work area, so a place saved on a larger
// screen (or the designed place on a small laptop) never leaves part of it out of reach.
#pragma once

#include <algorithm>

#include "window/geometry_file.h"

namespace veltra {

// `place` moved (and, when it is larger, shrunk) onto `work_area`; unchanged when it fits.
// A height or width of 0 or less means "keep the window's size" and is left alone.
inline WindowGeometry OntoWorkArea(WindowGeometry place, const WindowGeometry& work_area) {
  if (work_area.width <= 0 || work_area.height <= 0) return place;
  if (place.width > work_area.width) place.width = work_area.width;
  if (place.height > work_area.height) place.height = work_area.height;
  const int width = std::max(place.width, 0), height = std::max(place.height, 0);
  place.left = std::clamp(place.left, work_area.left, work_area.left + work_area.width - width);
  place.top = std::clamp(place.top, work_area.top, work_area.top + work_area.height - height);
  return place;
}

inline bool SamePlace(const WindowGeometry& a, const WindowGeometry& b) {
  return a.top == b.top && a.left == b.left && a.height == b.height && a.width == b.width;
}

}  // namespace veltra
