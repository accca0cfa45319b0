/*
 * Takes the README picture of the operator window from inside the program. ScheduleWindowGrab
 * keeps the target file and window in file-scope globals and arms a timer on the window. When the
 * message loop fires that timer, OnGrabTimer writes the picture through SaveWindowPicture, shuts
 * the presenter down and ends the loop with 0 if the file was written and 1 if not. Because the
 * globals hold a single target, a second ScheduleWindowGrab replaces the first one's file and
 * window.
 */
#include "tests/win32/window_grab.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace veltra {
namespace {

// Timer id on the grabbed window; SetTimer with the same id on the same window replaces the
// earlier timer rather than adding one.
constexpr UINT_PTR kGrabTimer = 2;
Win32MainWindow* g_window = nullptr;  // the one window a program grabs
std::wstring g_file;

// Runs on the window's thread from its message loop. KillTimer comes first so the picture is taken
// only once.
void CALLBACK OnGrabTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  KillTimer(hwnd, id);
  const bool saved = SaveWindowPicture(hwnd, g_file);
  if (!saved) std::fprintf(stderr, "cannot write the window's picture\n");
  // The presenter is shut down before the loop is told to end.
  g_window->Presenter().Shutdown();
  g_window->EndEventLoop(saved ? 0 : 1);
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::wstring& file) {
  RECT r;
  GetWindowRect(window, &r);
  // These are outer screen coordinates, so the frame is included in the picture.
  const int width = r.right - r.left, height = r.bottom - r.top;
  // A window with no area returns false before any GDI object is made.
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Copies from the whole screen at the window's place, so anything lying over the window appears
  // in the picture too.
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // The bitmap is deselected before GetDIBits, which needs the bitmap not to be selected into a
  // device context.
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as a BMP file keeps its rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 + 3 = 18, rounded down to
  // 16; a width of 919 gives 2757 + 3 = 2760.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * height);
  const int rows = GetDIBits(memory, bitmap, 0, height, pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // The GDI objects are released before this check, so a short copy leaks nothing.
  if (rows != height) return false;

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly, because a 24-bit BMP has no colour table.
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // The stream goes false if any of the three writes failed.
  return static_cast<bool>(out);
}

void ScheduleWindowGrab(Win32MainWindow& window, const std::wstring& file, int seconds) {
  g_file = file;
  g_window = &window;
  // For example, 10 seconds sets a timer of 10001 ms.
  SetTimer(window.Handle(), kGrabTimer, static_cast<UINT>(seconds * 1000 + 1), &OnGrabTimer);
}

}  // namespace veltra
