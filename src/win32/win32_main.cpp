// veltra-web-service.exe: the service with its operator window on Windows. The same start-up
// sequence and listener wiring as the daemon; the window adds the switches, memos, boxes and
// the editor.
#include <windows.h>

#include "win32/windowed_program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return veltra::RunWindowedProgram(); }
