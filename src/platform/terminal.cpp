/*
 * Reads a typed secret from standard input with echo off when input is a terminal or console, and
 * writes a message where the person who started the program will read it. ReadSecretLine saves the
 * current terminal or console mode, turns echo off, reads one line, and restores the saved mode
 * before it returns; piped input skips the prompt and the mode change. TellStarter tries, in
 * order, standard output, the parent prompt's console, then a message box.
 */
#include "platform/terminal.h"

#include <cstdio>
#include <iostream>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace veltra {

std::optional<std::string> ReadSecretLine(std::string_view prompt) {
  std::string line;
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails when standard input is a pipe or a file; such input falls through to
  // std::getline below, with no prompt.
  if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
    // A console gives UTF-16: any character of the password arrives whole.
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    std::wstring wide;
    wchar_t buffer[256];
    DWORD got = 0;
    bool ended = false;
    // Reads up to 256 UTF-16 units at a time until an LF arrives; CRs are dropped, and anything
    // after the LF in the same chunk is discarded. A failed or empty read ends the loop.
    while (!ended && ReadConsoleW(in, buffer, 256, &got, nullptr) && got > 0) {
      for (DWORD i = 0; i < got; ++i) {
        if (buffer[i] == L'\n') {
          ended = true;
          break;
        }
        if (buffer[i] != L'\r') wide.push_back(buffer[i]);
      }
    }
    // The saved mode comes back before any return, so the console echoes again after a failed read
    // too.
    SetConsoleMode(in, mode);
    std::fputs("\n", stderr);
    // nullopt only when input ended with nothing typed; a partial line without an LF is still
    // returned.
    if (!ended && wide.empty()) return std::nullopt;
    return WideToUtf8(wide);
  }
  // getline fails at end of input, but a last line without a newline still arrives: "abc" followed
  // by end of input gives "abc".
  if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
#else
  termios saved{};
  // Only when tcgetattr succeeds is there a mode to save and restore; otherwise no prompt is shown
  // and the mode is left alone.
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH discards anything typed ahead before echo goes off.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    // Restored whether or not the read succeeded.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!read && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
#endif
}

void TellStarter(std::string_view title, std::string_view text) {
#ifdef _WIN32
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    // A windowed program has no standard output of its own: the console of the prompt that
    // started it, if any.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
      MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(title).c_str(), MB_OK);
      return;
    }
  }
  DWORD mode = 0;
  // Only a console accepts WriteConsoleW, which takes UTF-16 and so shows any character;
  // redirected output gets the UTF-8 bytes unchanged through WriteFile.
  if (GetConsoleMode(out, &mode)) {
    const std::wstring wide = Utf8ToWide(text);
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
  (void)title;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
#endif
}

}  // namespace veltra
