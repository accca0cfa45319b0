// The screen's resolution and the system's message font, which the main window and the
// configuration editor both draw with: sizes are designed at 96 dots per inch and scaled.
#pragma once

#include <windows.h>

namespace veltra::win32 {

class ScreenFonts {
 public:
  ScreenFonts();
  ~ScreenFonts();
  ScreenFonts(const ScreenFonts&) = delete;
  ScreenFonts& operator=(const ScreenFonts&) = delete;

  // `pixels` at 96 dots per inch, in this screen's pixels.
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  HFONT Font(bool bold = false) const { return bold ? bold_font_ : font_; }

 private:
  int dpi_ = 96;
  HFONT font_ = nullptr, bold_font_ = nullptr;
};

}  // namespace veltra::win32
