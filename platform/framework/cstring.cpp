/*
 * Builds, compares, slices and edits code page 1252 text kept in a std::string. Zero-terminated
 * arguments pass through ViewOf, so null reads as empty text, and slice bounds pass through Clamp,
 * so they stay inside the text. Case mapping is left to the code page helpers. After writing
 * through GetBuffer, a caller must use ReleaseBuffer to set the length again.
 */
#include "framework/cstring.h"

#include <algorithm>
#include <cstring>

#include "base/codepage.h"

namespace {
std::string_view ViewOf(LPCSTR text) { return text ? std::string_view(text) : std::string_view(); }
// The sign is tested before the cast, which would turn a negative into a huge size: with hi 5, -1
// gives 0 and 9 gives 5.
size_t Clamp(int v, size_t hi) { return v < 0 ? 0 : std::min(static_cast<size_t>(v), hi); }
}  // namespace

CString::CString(LPCSTR text) : m_str(ViewOf(text)) {}

CString::CString(LPCSTR text, int length) {
  // Copies exactly length bytes, zero bytes included, so text must have that many to read.
  if (text && length > 0) m_str.assign(text, static_cast<size_t>(length));
}

CString::CString(char ch, int repeat) {
  if (repeat > 0) m_str.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(LPCSTR text) {
  m_str.assign(ViewOf(text));
  return *this;
}

CString& CString::operator=(char ch) {
  m_str.assign(1, ch);
  return *this;
}

char CString::GetAt(int index) const {
  return index >= 0 && static_cast<size_t>(index) < m_str.size() ? m_str[static_cast<size_t>(index)] : '\0';
}

void CString::SetAt(int index, char ch) {
  if (index >= 0 && static_cast<size_t>(index) < m_str.size()) m_str[static_cast<size_t>(index)] = ch;
}

CString& CString::operator+=(const CString& other) {
  m_str += other.m_str;
  return *this;
}

CString& CString::operator+=(LPCSTR text) {
  m_str += ViewOf(text);
  return *this;
}

CString& CString::operator+=(char ch) {
  m_str += ch;
  return *this;
}

int CString::Compare(LPCSTR text) const {
  int c = m_str.compare(ViewOf(text));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CString::CompareNoCase(LPCSTR text) const { return qz::CompareNoCase1252(m_str, ViewOf(text)); }

CString CString::Left(int count) const {
  return CString(std::string_view(m_str).substr(0, Clamp(count, m_str.size())));
}

CString CString::Mid(int first) const {
  size_t f = Clamp(first, m_str.size());
  return CString(std::string_view(m_str).substr(f));
}

CString CString::Mid(int first, int count) const {
  size_t f = Clamp(first, m_str.size());
  // Clamping f first keeps substr from throwing and the subtraction from wrapping: on "abcdef",
  // Mid(4, 9) takes 6 - 4 = 2 characters, "ef".
  return CString(std::string_view(m_str).substr(f, Clamp(count, m_str.size() - f)));
}

CString CString::Right(int count) const {
  size_t n = Clamp(count, m_str.size());
  return CString(std::string_view(m_str).substr(m_str.size() - n));
}

int CString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  size_t p = m_str.find(ch, static_cast<size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(LPCSTR sub, int start) const {
  if (start < 0) start = 0;
  // A start equal to the length goes on, because an empty sub is found there.
  if (static_cast<size_t>(start) > m_str.size()) return -1;
  size_t p = m_str.find(ViewOf(sub), static_cast<size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

void CString::MakeUpper() {
  // The cast to unsigned char keeps bytes from 0x80 up from being passed as negative values.
  for (char& c : m_str) c = static_cast<char>(qz::UpperCp1252(static_cast<unsigned char>(c)));
}

void CString::MakeLower() {
  for (char& c : m_str) c = static_cast<char>(qz::FoldCp1252(static_cast<unsigned char>(c)));
}

LPSTR CString::GetBuffer(int minLength) {
  // Grows but never shortens; added bytes are zero, so the default ReleaseBuffer drops those left
  // unwritten.
  if (minLength > 0 && static_cast<size_t>(minLength) > m_str.size()) m_str.resize(static_cast<size_t>(minLength));
  return m_str.data();
}

LPSTR CString::GetBufferSetLength(int length) {
  m_str.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return m_str.data();
}

void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    // strnlen stops at the buffer's size, so a buffer filled without a zero byte keeps its full
    // length.
    m_str.resize(strnlen(m_str.data(), m_str.size()));
  } else {
    m_str.resize(std::min(static_cast<size_t>(newLength), m_str.size()));
  }
}

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, LPCSTR b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(LPCSTR a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, char b) {
  CString r(a);
  r += b;
  return r;
}

bool operator==(const CString& a, const CString& b) { return a.View() == b.View(); }
bool operator==(const CString& a, LPCSTR b) { return a.View() == ViewOf(b); }
bool operator<(const CString& a, const CString& b) { return a.View() < b.View(); }
