/*
 * Reads the screen's vertical dots per inch once and makes the system message font in normal and
 * bold weight; both fonts are deleted along with the object.
 */
#include "win32/screen_fonts.h"

namespace veltra::win32 {

ScreenFonts::ScreenFonts() {
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  LOGFONTW bold = metrics.lfMessageFont;
  bold.lfWeight = FW_BOLD;
  bold_font_ = CreateFontIndirectW(&bold);
}

ScreenFonts::~ScreenFonts() {
  DeleteObject(font_);
  DeleteObject(bold_font_);
}

}  // namespace veltra::win32
