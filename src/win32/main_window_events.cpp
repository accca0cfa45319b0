// The Win32 operator window's procedure: the operator's clicks and keys handed to the
// presenter, the popup menu, and the colours of the top panel's captions.
#include "win32/main_window.h"

#include "win32/control_ids.h"
#include "win32/wide_text.h"

namespace veltra {

// Captions are checked first, then switches, pages, the status bar and memos. Anything else, the
// main window included, counts as the top panel.
window::Control Win32MainWindow::ControlOf(HWND control) const {
  for (std::size_t i = 0; i < captions_.size(); ++i) {
    if (captions_[i] == control) return window::kCaptions[i].which;
  }
  for (HWND s : switches_) {
    if (s == control) return window::Control::kSwitch;
  }
  if (control == service_tab_) return window::Control::kServiceArea;
  if (control == command_tab_) return window::Control::kCommandArea;
  if (control == status_bar_) return window::Control::kStatusBar;
  for (const window::MemoText& m : window::kServiceMemos) {
    // A memo counts as its area, so its colours and popup-menu rule follow the page it sits on.
    if (memos_[static_cast<int>(m.which)] == control) return window::Control::kServiceArea;
  }
  for (const window::MemoText& m : window::kCommandMemos) {
    if (memos_[static_cast<int>(m.which)] == control) return window::Control::kCommandArea;
  }
  return window::Control::kTopPanel;
}

void Win32MainWindow::DrawStartStop(const DRAWITEMSTRUCT& item) {
  // An owner-drawn button: a plain one draws its caption in the system's colour.
  RECT r = item.rcItem;
  UINT state = DFCS_BUTTONPUSH;
  // DFCS_PUSHED draws the sunken face while the button is held down.
  if (item.itemState & ODS_SELECTED) state |= DFCS_PUSHED;
  DrawFrameControl(item.hDC, &r, DFC_BUTTON, state);
  const std::wstring caption = win32::TextOf(item.hwndItem);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, start_stop_colour_);
  // The button's own font, bold when its caption asks for it, is selected and put back afterwards,
  // so the DC is returned as it came.
  HGDIOBJ old = SelectObject(item.hDC, reinterpret_cast<HGDIOBJ>(
                                           SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  // The caption moves one pixel right and down while pushed, matching the sunken face.
  if (item.itemState & ODS_SELECTED) OffsetRect(&r, 1, 1);
  DrawTextW(item.hDC, caption.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(item.hDC, old);
  if (item.itemState & ODS_FOCUS) {
    RECT focus = item.rcItem;
    // The focus rectangle sits 4 designed pixels inside the edge, which is 5 at 120 dots per inch.
    InflateRect(&focus, -Scale(4), -Scale(4));
    DrawFocusRect(item.hDC, &focus);
  }
}

void Win32MainWindow::OnCommand(int id, int code, HWND control) {
  using namespace win32;
  // An owner-drawn button reports the second click of a double-click as BN_DBLCLK; the
  // operator clicked twice.
  if (id == kStartStopId && (code == BN_CLICKED || code == BN_DBLCLK)) {
    return presenter_.StartStop();
  }
  if (id == kConfigId && code == BN_CLICKED) return presenter_.Config();
  if (id == kVersionId && code == STN_DBLCLK) return presenter_.VersionDoubleClicked();
  const int switch_index = id - kFirstSwitchId;
  // A non-null control sets a switch's notification apart from a menu choice, which comes with no
  // control.
  if (control && switch_index >= 0 && switch_index < static_cast<int>(switches_.size())) {
    if (code == BN_CLICKED) {
      // An auto check box has already toggled itself when BN_CLICKED arrives, so the state read
      // here is the new one.
      const bool ticked = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
      presenter_.SwitchClicked(window::kSwitches[switch_index].which, ticked);
    }
    return;
  }
  const int item = id - kFirstMenuId;
  // A menu choice has no control and code 0. Its item is the offset from kFirstMenuId, so
  // kFirstMenuId + 2 is item 2; values from kSeparator on are no choice.
  if (!control && code == 0 && item >= 0 && item < static_cast<int>(window::MenuItem::kSeparator)) {
    presenter_.MenuChosen(static_cast<window::MenuItem>(item));
  }
}

void Win32MainWindow::OnContextMenu(HWND source, LPARAM where) {
  // The coordinates are signed shorts, because a monitor left of or above the primary one gives
  // negative screen positions.
  POINT p{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
  // (-1, -1) is sent when the menu is asked for from the keyboard, with Shift+F10 or the menu key.
  const bool from_keyboard = p.x == -1 && p.y == -1;
  if (source == hwnd_ && !from_keyboard) {  // the window's own background: the panel's part
    POINT client = p;
    ScreenToClient(hwnd_, &client);
    // Right-clicks on the background below the top panel show no menu.
    if (client.y >= Scale(kTopPanelHeight)) return;
  } else if (!window::OpensPopupMenu(ControlOf(source))) {
    return;
  }
  if (from_keyboard) {  // at the panel's corner
    p = POINT{0, 0};
    // The client area's top-left corner in screen coordinates.
    ClientToScreen(hwnd_, &p);
  }
  TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd_, nullptr);
}

LRESULT CALLBACK Win32MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    // The this pointer given to CreateWindowExW is kept with the window from its first message, so
    // later messages find their object.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Until the constructor has stored hwnd_, messages get the default handling.
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->OnMessage(message, wparam, lparam);
}

LRESULT Win32MainWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunTasks:
      RunPostedTasks();
      return 0;
    case WM_TIMER:
      if (wparam == win32::kTimerId) presenter_.TimerTick();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_CONTEXTMENU:
      OnContextMenu(reinterpret_cast<HWND>(wparam), lparam);
      return 0;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      // Only Start/Stop is owner-drawn; other items get the default handling.
      if (item->hwndItem != start_stop_) break;
      DrawStartStop(*item);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      HWND control = reinterpret_cast<HWND>(lparam);
      const window::Control which = ControlOf(control);
      if (which == window::Control::kServiceArea || which == window::Control::kCommandArea) {
        break;  // read-only memos keep the system's look
      }
      HDC dc = reinterpret_cast<HDC>(wparam);
      // Labels without a colour of their own, and the switches, use the system's window text
      // colour.
      COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
      if (control == time_) {
        colour = clock_colour_;
      } else if (which != window::Control::kTopPanel && which != window::Control::kSwitch) {
        if (const auto& c = window::CaptionOf(which).look.colour) colour = win32::ColourRef(*c);
      }
      SetTextColor(dc, colour);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      // The brush is the system's own, so it is never deleted; the panel colour also fills in
      // behind the text.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wparam) == version_) {
        // The hand cursor over the version label shows that it answers a double-click.
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_ACTIVATE:  // the keyboard focus leaves with the window and comes back with it
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) last_focus_ = focus;
      } else if (!HIWORD(wparam)) {
        // A remembered control that is now hidden, such as a memo of a hidden area, cannot take
        // the focus, so Start/Stop gets it instead.
        SetFocus(last_focus_ && IsWindowVisible(last_focus_) ? last_focus_ : start_stop_);
      }
      return 0;
    case WM_CLOSE:  // the close box or Alt+F4: the window goes to the task bar, the service runs
      // Returning without calling DefWindowProcW keeps the window from being destroyed.
      presenter_.CloseAsked();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace veltra
