/*
 * Runs a modal file-open dialog and packs the choice into the caller's OPENFILENAMEA.
 * GetOpenFileNameA checks the record, gathers folder and filters into a State on its stack, builds
 * the dialog template in memory and passes the State's address to FileDialogProc. The procedure
 * fills the list by filter and closes with IDOK only once Accept has put the typed names into
 * State::chosen. GetOpenFileNameA then joins folder and names into the result buffer. Failures it
 * detects itself are kept per thread for CommDlgExtendedError.
 */
#include "user/commdlg.h"

#include <string>
#include <vector>

#include "kernel/files.h"
#include "user/dialogs.h"
#include "user/dlgtemplate_writer.h"

namespace {

thread_local DWORD t_lastError = 0;

struct State {
  OPENFILENAMEA* ofn;
  std::string folder;  // without a trailing backslash
  // Pairs of label and pattern list, in the order of the combo box, whose selection index is used
  // directly as the index here.
  std::vector<std::pair<std::string, std::string>> filters;
  // Bare names without the folder, filled only by a successful Accept.
  std::vector<std::string> chosen;
};

// "*" matches any run, "?" one character; letters compare without case.
bool Matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  // The star either matches nothing and the pattern moves on, or swallows one character and is
  // tried again.
  if (*pattern == '*') return Matches(pattern + 1, name) || (*name != '\0' && Matches(pattern, name + 1));
  if (*name == '\0') return false;
  const bool same = *pattern == '?' || std::tolower(static_cast<unsigned char>(*pattern)) ==
                                           std::tolower(static_cast<unsigned char>(*name));
  return same && Matches(pattern + 1, name + 1);
}

// Splits at semicolons, so "*.c;*.h" tries "*.c" and then "*.h". Empty pieces match nothing.
bool MatchesAny(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    std::string p = patterns.substr(start, end - start);
    // Taken literally, "*.*" would demand a dot and hide names such as README.
    if (p == "*.*") p = "*";
    if (!p.empty() && Matches(p.c_str(), name.c_str())) return true;
    start = end + 1;
  }
  return false;
}

void FillList(HWND dlg, State& s) {
  SendDlgItemMessageA(dlg, kFileDialogList, LB_RESETCONTENT, 0, 0);
  const int filter = static_cast<int>(SendDlgItemMessageA(dlg, kFileDialogFilter, CB_GETCURSEL, 0, 0));
  // No selection, as with no filters or a filter index beyond the list, shows every file.
  const std::string pattern =
      filter >= 0 && filter < static_cast<int>(s.filters.size()) ? s.filters[static_cast<size_t>(filter)].second : "*";
  WIN32_FIND_DATAA found{};
  const HANDLE find = FindFirstFileA((s.folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (MatchesAny(pattern, found.cFileName)) {
      SendDlgItemMessageA(dlg, kFileDialogList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(found.cFileName));
    }
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

// The names of the edit: several quoted ones, or the whole text as one.
std::vector<std::string> Names(const std::string& text) {
  std::vector<std::string> names;
  // Without quotes, inner spaces belong to the name: "my file.txt" is one name, with only the
  // outer spaces trimmed.
  if (text.find('"') == std::string::npos) {
    size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    if (first != std::string::npos) names.push_back(text.substr(first, last - first + 1));
    return names;
  }
  // Takes the text between each pair of quotes and ignores what lies between pairs; an unclosed
  // quote ends the scan, and an empty pair adds nothing.
  for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at)) {
    const size_t end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    if (end > at + 1) names.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

// Takes the edit's names, each as it must exist; false keeps the dialog open.
bool Accept(HWND dlg, State& s) {
  char text[4096] = "";
  GetDlgItemTextA(dlg, kFileDialogName, text, sizeof text);
  std::vector<std::string> names = Names(text);
  const bool multiple = (s.ofn->Flags & OFN_ALLOWMULTISELECT) != 0;
  if (names.empty() || (!multiple && names.size() > 1)) return false;
  for (const std::string& name : names) {
    // Only names of the folder shown: no folders, drives or "..".
    if (name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") return false;
    const DWORD attributes = GetFileAttributesA((s.folder + "\\" + name).c_str());
    // Existence is checked only when the caller asked for it through either flag; a directory then
    // counts as missing.
    if ((s.ofn->Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST)) != 0 &&
        (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
      return false;
    }
  }
  // Reached only when every name passed, so a refused attempt leaves the earlier choice untouched.
  s.chosen = names;
  return true;
}

INT_PTR FileDialogProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<State*>(GetWindowLongPtrA(dlg, DWLP_USER));
  if (message == WM_INITDIALOG) {
    // Later messages find the State through this slot; those that come before WM_INITDIALOG see
    // null and are declined below.
    SetWindowLongPtrA(dlg, DWLP_USER, lParam);
    s = reinterpret_cast<State*>(lParam);
    for (const auto& f : s->filters) {
      SendDlgItemMessageA(dlg, kFileDialogFilter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
    }
    // The caller's filter index counts from 1, and 0 also selects the first filter.
    const DWORD index = s->ofn->nFilterIndex > 0 ? s->ofn->nFilterIndex - 1 : 0;
    SendDlgItemMessageA(dlg, kFileDialogFilter, CB_SETCURSEL, index, 0);
    FillList(dlg, *s);
    return TRUE;
  }
  if (message != WM_COMMAND || s == nullptr) return FALSE;
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  if (id == kFileDialogFilter && code == CBN_SELCHANGE) {
    FillList(dlg, *s);
    return TRUE;
  }
  if (id == kFileDialogList && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
    const int sel = static_cast<int>(SendDlgItemMessageA(dlg, kFileDialogList, LB_GETCURSEL, 0, 0));
    char name[MAX_PATH] = "";
    // The length must stay below MAX_PATH to leave room for the terminator that LB_GETTEXT writes.
    if (sel >= 0 && SendDlgItemMessageA(dlg, kFileDialogList, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) < MAX_PATH) {
      SendDlgItemMessageA(dlg, kFileDialogList, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(name));
      SetDlgItemTextA(dlg, kFileDialogName, name);
    }
    // Acts as a press of Open, and must follow the copy into the edit, since Accept reads the name
    // from there.
    if (code == LBN_DBLCLK) SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    return TRUE;
  }
  if (id == IDOK) {
    if (Accept(dlg, *s)) {
      EndDialog(dlg, IDOK);
    } else {
      MessageBeep(MB_ICONEXCLAMATION);
    }
    return TRUE;
  }
  if (id == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

DWORD CommDlgExtendedError() { return t_lastError; }

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  // Cleared on each call, so a cancelled dialog returns FALSE with error 0 and can be told from a
  // bad record or a short buffer.
  t_lastError = 0;
  if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEA) || ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
    t_lastError = 0xFFFF;  // a bad structure
    return FALSE;
  }
  State s{ofn, {}, {}, {}};
  char folder[MAX_PATH] = "";
  if (ofn->lpstrInitialDir != nullptr && ofn->lpstrInitialDir[0] != '\0') {
    s.folder = ofn->lpstrInitialDir;
  } else {
    GetCurrentDirectoryA(sizeof folder, folder);
    s.folder = folder;
  }
  while (!s.folder.empty() && s.folder.back() == '\\') s.folder.pop_back();
  // The filter string alternates label and pattern, each ending in a null, with an extra null at
  // the end: "Text\0*.txt\0All\0*.*\0\0" gives two pairs. An empty pattern stops the loop, since
  // stepping over it could read past the final null.
  for (const char* p = ofn->lpstrFilter; p != nullptr && *p != '\0';) {
    const std::string label = p;
    p += label.size() + 1;
    const std::string pattern = p;
    s.filters.emplace_back(label, pattern);
    if (*p == '\0') break;
    p += pattern.size() + 1;
  }
  using W = qz::user::DialogTemplateWriter;
  W t;
  t.Dialog(ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : "Open", 240, 150, 7);
  t.Item(W::kListBox, LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 7, 7, 226, 84, kFileDialogList, "");
  t.Item(W::kStatic, SS_LEFT, 7, 98, 50, 9, 0xFFFF, "File &name:");
  t.Item(W::kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 96, 173, 12, kFileDialogName, "");
  t.Item(W::kStatic, SS_LEFT, 7, 114, 50, 9, 0xFFFF, "Files of &type:");
  t.Item(W::kComboBox, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 60, 112, 173, 60, kFileDialogFilter, "");
  t.Item(W::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 125, 130, 50, 14, IDOK, "&Open");
  t.Item(W::kButton, BS_PUSHBUTTON | WS_TABSTOP, 183, 130, 50, 14, IDCANCEL, "Cancel");
  // The call returns only after the dialog has closed, so the address of the local State stays
  // valid throughout.
  if (DialogBoxIndirectParamA(nullptr, t.Get(), ofn->hwndOwner, FileDialogProc, reinterpret_cast<LPARAM>(&s)) != IDOK) {
    return FALSE;
  }
  std::string result;
  // A single name gets the plain path form even when several were allowed.
  const bool list = (ofn->Flags & OFN_ALLOWMULTISELECT) != 0 && (ofn->Flags & OFN_EXPLORER) != 0 && s.chosen.size() > 1;
  if (list) {
    // Folder and names each end in a null and one more closes the list, so nFileOffset, the
    // folder's length plus 1, lands on the first name.
    result = s.folder + std::string(1, '\0');
    for (const std::string& name : s.chosen) result += name + std::string(1, '\0');
    ofn->nFileOffset = static_cast<WORD>(s.folder.size() + 1);
  } else {
    result = s.folder + "\\" + s.chosen.front() + std::string(1, '\0');
    ofn->nFileOffset = static_cast<WORD>(s.folder.size() + 1);
  }
  result += std::string(1, '\0');
  // The size counts both closing nulls: "C:\docs\a.txt" has 13 characters and needs a buffer of
  // 15. When it doesn't fit, nothing is copied.
  if (result.size() > ofn->nMaxFile) {
    t_lastError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, result.data(), result.size());
  return TRUE;
}
