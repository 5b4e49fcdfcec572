// The framework's text type: code page 1252 text with value semantics. The length is kept, so the text
// may hold any byte; the pointer it converts to is always zero-terminated.
#pragma once

#include <string>
#include <string_view>

#include "base/wintypes.h"

class CString {
 public:
  CString() = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString(LPCSTR text);  // null gives the empty text
  CString(LPCSTR text, int length);
  CString(char ch, int repeat = 1);
  explicit CString(std::string_view text) : m_str(text) {}

  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;
  CString& operator=(LPCSTR text);
  CString& operator=(char ch);

  int GetLength() const { return static_cast<int>(m_str.size()); }
  BOOL IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  // Index outside the text: GetAt gives 0 and SetAt does nothing, rather than touching memory.
  char GetAt(int index) const;
  char operator[](int index) const { return GetAt(index); }
  void SetAt(int index, char ch);

  operator LPCSTR() const { return m_str.c_str(); }
  std::string_view View() const { return m_str; }

  CString& operator+=(const CString& other);
  CString& operator+=(LPCSTR text);
  CString& operator+=(char ch);

  // Byte comparison (<0, 0, >0), and the one that folds the letters of code page 1252.
  int Compare(LPCSTR text) const;
  int CompareNoCase(LPCSTR text) const;

  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Right(int count) const;
  // Index of the first occurrence, or -1.
  int Find(char ch, int start = 0) const;
  int Find(LPCSTR sub, int start = 0) const;
  void MakeUpper();
  void MakeLower();

  // A writable buffer of at least minLength characters plus the terminator, holding the current text.
  // ReleaseBuffer(-1) ends the text at the first zero byte within the buffer; a length ends it there.
  LPSTR GetBuffer(int minLength);
  LPSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::string m_str;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, LPCSTR b);
CString operator+(LPCSTR a, const CString& b);
CString operator+(const CString& a, char b);

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, LPCSTR b);
bool operator<(const CString& a, const CString& b);
