// CFileDialog: the file-open dialog over GetOpenFileNameA, with the filter given as "label|pattern|...||"
// and, for a multiple selection, the chosen paths read one by one (GetStartPosition, GetNextPathName).
#pragma once

#include <string>
#include <vector>

#include "framework/collections.h"
#include "framework/cstring.h"
#include "framework/wnd.h"
#include "user/commdlg.h"

class CFileDialog {
 public:
  // Only the open dialog exists; bufferSize is lpstrFile's size in bytes (at least 260).
  CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension = nullptr, LPCSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY, LPCSTR filter = nullptr, CWnd* parentWnd = nullptr,
              size_t bufferSize = 260);
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // IDOK or IDCANCEL.
  INT_PTR DoModal();
  // The first chosen path's position, or null.
  POSITION GetStartPosition() const;
  // The path at `pos`; pos moves to the next one, or null after the last.
  CString GetNextPathName(POSITION& pos) const;

  OPENFILENAMEA m_ofn{};

 private:
  std::vector<char> m_file;
  std::string m_filter;
};
