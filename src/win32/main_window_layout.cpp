// The Win32 operator window's controls and their places: the top panel's captions and
// switches, the two pages with their memos, the status bar and the popup menu.
#include "win32/main_window.h"

#include <commctrl.h>

#include <algorithm>

#include "win32/control_ids.h"
#include "win32/wide_text.h"

namespace veltra {

using win32::Wide;

HWND Win32MainWindow::AddControl(const wchar_t* window_class, const std::wstring& text,
                                 DWORD style, int id, DWORD ex_style, bool bold) {
  // Controls are made at zero size and placed later by Layout. A child window takes its identifier
  // in the menu argument.
  HWND control = CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | style, 0, 0, 0,
                                 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  // FALSE means no redraw, since the control is not yet laid out.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.Font(bold)), FALSE);
  return control;
}

HWND Win32MainWindow::CaptionControl(window::Control which) const {
  for (std::size_t i = 0; i < captions_.size(); ++i) {
    if (window::kCaptions[i].which == which) return captions_[i];
  }
  // Null when the caption table has no such entry.
  return nullptr;
}

void Win32MainWindow::CreateControls() {
  using namespace win32;
  // The captions in table order have the identifiers kStartStopId to kRestartTimeId.
  for (std::size_t i = 0; i < captions_.size(); ++i) {
    const window::CaptionText& c = window::kCaptions[i];
    DWORD style = WS_VISIBLE;
    switch (c.which) {
      // Owner-drawn, for its coloured caption: a plain button draws it in the system's colour.
      case window::Control::kStartStop: style |= WS_TABSTOP | BS_OWNERDRAW; break;
      case window::Control::kConfig: style |= WS_TABSTOP | BS_PUSHBUTTON; break;
      // SS_NOTIFY makes the version label send STN_DBLCLK, which OnCommand handles.
      case window::Control::kVersion: style |= SS_LEFT | SS_NOTIFY; break;
      default: style |= SS_LEFT; break;
    }
    // Start/Stop and Config are buttons; every other caption is a static label.
    const bool button = c.which == window::Control::kStartStop || c.which == window::Control::kConfig;
    captions_[i] = AddControl(button ? L"BUTTON" : L"STATIC", Wide(c.look.text), style,
                              kStartStopId + static_cast<int>(i), 0, c.look.bold);
  }
  start_stop_ = CaptionControl(window::Control::kStartStop);
  time_ = CaptionControl(window::Control::kClock);
  version_ = CaptionControl(window::Control::kVersion);
  // Switches are made without WS_VISIBLE, so they stay hidden until ShowSwitches.
  for (std::size_t i = 0; i < switches_.size(); ++i) {
    switches_[i] = AddControl(L"BUTTON", Wide(window::kSwitches[i].caption),
                              WS_TABSTOP | BS_AUTOCHECKBOX, kFirstSwitchId + static_cast<int>(i));
  }

  // Each page is a tab control with a single tab. The memos are its siblings, not its children,
  // and are laid over its display area.
  auto add_page = [this](int id, const char* caption) {
    HWND tab = AddControl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, id);
    std::wstring text = Wide(caption);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return tab;
  };
  service_tab_ = add_page(kServiceTabId, window::kServicePage);
  command_tab_ = add_page(kCommandTabId, window::kCommandPage);
  auto add_memo = [this](const window::MemoText& m) {
    // Memos start hidden, with their first line as text; Layout shows them together with their
    // page.
    HWND memo = AddControl(L"EDIT", Wide(m.first_line),
                           WS_VSCROLL | WS_CLIPSIBLINGS | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                           kFirstMemoId + static_cast<int>(m.which), WS_EX_CLIENTEDGE);
    SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);  // grows without limit
    SetWindowPos(memo, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // above its page
    memos_[static_cast<int>(m.which)] = memo;
  };
  for (const window::MemoText& m : window::kServiceMemos) add_memo(m);
  for (const window::MemoText& m : window::kCommandMemos) add_memo(m);

  // The status bar places itself along the bottom; Layout only asks it to do so again.
  status_bar_ = AddControl(STATUSCLASSNAMEW, L"", WS_VISIBLE | SBARS_SIZEGRIP, kStatusBarId);

  menu_ = CreatePopupMenu();
  for (const window::MenuText& m : window::kMenu) {
    if (m.item == window::MenuItem::kSeparator) {
      AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      // The command identifier is kFirstMenuId plus the item's value, the mapping OnCommand
      // undoes.
      AppendMenuW(menu_, MF_STRING, kFirstMenuId + static_cast<int>(m.item), Wide(m.caption).c_str());
    }
  }
}

void Win32MainWindow::Layout() {
  RECT client;
  // The client rectangle starts at 0, so right and bottom are the width and height.
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  auto place = [](HWND w, int x, int y, int cx, int cy) {
    SetWindowPos(w, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // The top panel: buttons and labels on one row, the switches below.
  const int row = Scale(8), height = Scale(30);
  place(start_stop_, Scale(8), row, Scale(100), height);
  place(CaptionControl(window::Control::kConfig), Scale(116), row, Scale(100), height);
  const int label_y = row + Scale(7), label_h = Scale(18);
  place(time_, Scale(236), label_y, Scale(80), label_h);
  place(CaptionControl(window::Control::kDate), Scale(320), label_y, Scale(100), label_h);
  place(version_, Scale(430), label_y, Scale(170), label_h);
  // The restart label takes the rest of the row, but never less than 60 designed pixels.
  place(CaptionControl(window::Control::kRestartTime), Scale(610), label_y,
        std::max(Scale(60), width - Scale(618)), label_h);
  // Each switch as wide as its caption and box; at least a sixth of the row.
  HDC dc = GetDC(hwnd_);
  // Text is measured in the font the switches are drawn in; the old font is put back before the DC
  // is released.
  HGDIOBJ old_font = SelectObject(dc, fonts_.Font());
  int x = Scale(8);
  for (HWND s : switches_) {
    const std::wstring caption = win32::TextOf(s);
    SIZE size{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    // A caption 100 pixels wide at 96 dots per inch plus 24 for the box gives 124, below 140, so
    // that switch is 140 wide.
    const int w = std::max<int>(size.cx + Scale(24), Scale(140));
    place(s, x, Scale(48), w, Scale(20));
    x += w + Scale(6);
  }
  SelectObject(dc, old_font);
  ReleaseDC(hwnd_, dc);

  // WM_SIZE makes the status bar fit itself to the new client area before its height is read.
  SendMessageW(status_bar_, WM_SIZE, 0, 0);
  RECT bar;
  GetWindowRect(status_bar_, &bar);
  const int top = Scale(kTopPanelHeight);
  // bottom is where the status bar starts; the areas share the space between the top panel and it.
  const int bottom = client.bottom - (bar.bottom - bar.top);
  const int service_weight = area_shown_[0] ? window::AreaWeight(Area::kService) : 0;
  const int command_weight = area_shown_[1] ? window::AreaWeight(Area::kCommand) : 0;
  const int total = service_weight + command_weight;
  // Never negative, so a window shorter than the panel and bar leaves the areas no height.
  const int free_height = std::max(0, bottom - top);
  int y = top;
  auto place_area = [&](HWND tab, int weight, const auto& memos) {
    const bool shown = weight > 0;
    const int show = shown ? SW_SHOWNA : SW_HIDE;
    ::ShowWindow(tab, show);
    for (const window::MemoText& m : memos) ::ShowWindow(memos_[static_cast<int>(m.which)], show);
    if (!shown) return;
    // Each shown area gets its weight's share: with weights 1 and 1 and 400 free pixels, each is
    // 200 high. This line is reached only for a positive weight, so total is not zero here.
    const int h = free_height * weight / total;
    const int margin = Scale(6);
    RECT page{margin, y + margin, width - margin, y + h - margin};
    place(tab, page.left, page.top, page.right - page.left, std::max(0, int(page.bottom - page.top)));
    RECT inner{0, 0, page.right - page.left, page.bottom - page.top};
    // FALSE turns the page's rectangle into the display area below the tab, still relative to the
    // page.
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inner));
    const int count = static_cast<int>(std::size(memos));
    // The memos share the width equally; pixels left over by the integer division stay empty at
    // the right.
    const int memo_w = (inner.right - inner.left) / count;
    int x = page.left + inner.left;
    for (const window::MemoText& m : memos) {
      place(memos_[static_cast<int>(m.which)], x, page.top + inner.top, memo_w,
            std::max(0, int(inner.bottom - inner.top)));
      x += memo_w;
    }
    // The next area starts where this one ends, so the Command area lies below the Service area.
    y += h;
  };
  place_area(service_tab_, service_weight, window::kServiceMemos);
  place_area(command_tab_, command_weight, window::kCommandMemos);
}

}  // namespace veltra
