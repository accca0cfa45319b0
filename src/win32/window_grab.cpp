/*
 * Takes a picture of the window for the VELTRA_WINDOW_GRAB file and then ends the program.
 * ScheduleWindowGrabFromEnvironment stores the file name and the window in the file-level globals
 * and sets a one-shot timer on the window's handle. OnGrabTimer reads those globals, so scheduling
 * must come before the timer fires. The picture copies the screen pixels under the window's
 * rectangle into a 24-bit bottom-up bitmap and writes it with BMP headers.
 */
#include "win32/window_grab.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace veltra {
namespace {

constexpr UINT_PTR kGrabTimer = 2;
Win32MainWindow* g_window = nullptr;  // the one window a program grabs
std::wstring g_file;

std::wstring EnvironmentText(const wchar_t* name) {
  wchar_t buffer[1024];
  // An unset variable reads as empty. So does a value of 1024 or more characters, because the call
  // then returns the size it would need, which fails the n < 1024 test.
  const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

void CALLBACK OnGrabTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  // Killing the timer first makes the grab happen once.
  KillTimer(hwnd, id);
  const bool saved = SaveWindowPicture(hwnd, g_file);
  if (!saved) std::fprintf(stderr, "cannot write the window's picture\n");
  g_window->Presenter().Shutdown();
  // The exit code is 0 only when the picture was written.
  g_window->EndEventLoop(saved ? 0 : 1);
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::wstring& file) {
  RECT r;
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // An empty rectangle gives no picture.
  if (width <= 0 || height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // This copies whatever the screen shows at the window's place, including anything that covers
  // the window.
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // The bitmap is deselected before GetDIBits reads it, as that call requires.
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as a BMP file keeps its rows
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Each row is padded to a multiple of four bytes; for example, width 101 gives 303 bytes,
  // rounded up to 304.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * height);
  const int rows = GetDIBits(memory, bitmap, 0, height, pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // A partial read returns false only after every GDI object has been released.
  if (rows != height) return false;

  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // The stream's state covers a failed open as well as a failed write.
  return static_cast<bool>(out);
}

void ScheduleWindowGrabFromEnvironment(Win32MainWindow& window) {
  g_file = EnvironmentText(L"VELTRA_WINDOW_GRAB");
  if (g_file.empty()) return;
  const std::wstring seconds_text = EnvironmentText(L"VELTRA_WINDOW_GRAB_SECONDS");
  wchar_t* end = nullptr;
  long seconds = seconds_text.empty() ? 10 : std::wcstol(seconds_text.c_str(), &end, 10);
  // Trailing characters or a negative count fall back to 10 seconds; "5x" gives 10, and "5" gives
  // a delay of 5001 ms.
  if (seconds_text.empty() || (end && *end) || seconds < 0) seconds = 10;
  g_window = &window;
  SetTimer(window.Handle(), kGrabTimer, static_cast<UINT>(seconds * 1000 + 1), &OnGrabTimer);
}

}  // namespace veltra
