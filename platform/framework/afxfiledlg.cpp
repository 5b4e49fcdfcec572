/*
 * Fills an OPENFILENAMEA with pointers into two buffers the object owns, lets GetOpenFileNameA
 * write the choice into one, and then reads paths out of it. Those buffers must not be resized
 * while the structure points at them.
 */
#include "framework/afxfiledlg.h"

#include <algorithm>
#include <cstring>

#include "user/dialogs.h"

CFileDialog::CFileDialog(BOOL, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags, LPCSTR filter, CWnd* parentWnd,
                         size_t bufferSize)
    : m_file(std::max<size_t>(bufferSize, 260), '\0') {
  // Copies at most size - 1 characters, so the last zero stays as terminator.
  if (fileName != nullptr) std::strncpy(m_file.data(), fileName, m_file.size() - 1);
  if (filter != nullptr) {
    m_filter = filter;
    // "Text|*.txt||" becomes label and pattern, each ended by a zero, with a further zero to end
    // the list.
    std::replace(m_filter.begin(), m_filter.end(), '|', '\0');
    m_filter.push_back('\0');
  }
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hwndOwner = parentWnd != nullptr ? parentWnd->GetSafeHwnd() : nullptr;
  m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
  m_ofn.nFilterIndex = 1;
  m_ofn.lpstrFile = m_file.data();
  m_ofn.nMaxFile = static_cast<DWORD>(m_file.size());
  m_ofn.lpstrDefExt = defaultExtension;
  m_ofn.Flags = flags | OFN_EXPLORER;
}

INT_PTR CFileDialog::DoModal() { return GetOpenFileNameA(&m_ofn) ? IDOK : IDCANCEL; }

// A position is the offset of a name in the buffer, plus one.
POSITION CFileDialog::GetStartPosition() const {
  return m_file[0] == '\0' ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  const size_t size = m_file.size();
  size_t at = reinterpret_cast<uintptr_t>(pos) - 1;
  pos = nullptr;
  // A null position wraps to the largest size_t and gives an empty path here.
  if (at >= size) return {};
  const size_t folderLength = strnlen(m_file.data(), size);
  const bool list = (m_ofn.Flags & OFN_ALLOWMULTISELECT) != 0 && folderLength + 1 < size &&
                    m_file[folderLength + 1] != '\0';
  if (!list) return CString(m_file.data(), static_cast<int>(folderLength));
  if (at == 0) at = folderLength + 1;  // the first name follows the folder
  const size_t length = strnlen(m_file.data() + at, size - at);
  CString path = CString(m_file.data(), static_cast<int>(folderLength)) + "\\" +
                 CString(m_file.data() + at, static_cast<int>(length));
  // With "C:\a", "x.txt" and "y.txt", the first name is at 5, so next is 11 and pos becomes 12.
  const size_t next = at + length + 1;
  if (next < size && m_file[next] != '\0') pos = reinterpret_cast<POSITION>(static_cast<uintptr_t>(next + 1));
  return path;
}
