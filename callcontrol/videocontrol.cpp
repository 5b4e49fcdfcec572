/*
 * Gives each video object a handle-table token for its lifetime, so outside code can hold a 32-bit
 * value and look the object up.
 */
#include "videocontrol.h"

#include "objecttoken.h"

CVideoControl::CVideoControl() : m_dwToken(cfx::IssueToken(this)) {}

CVideoControl::~CVideoControl() { cfx::RevokeToken(m_dwToken); }

int CVideoControl::ControlIfOpen(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) {
  return IsActive() ? Control(code, a, b, c, d) : 0;
}

void CVideoControl::SetName(LPCSTR name) {
  std::lock_guard lock(m_nameLock);
  m_strName = name != nullptr ? name : "";
}

CString CVideoControl::GetName() const {
  std::lock_guard lock(m_nameLock);
  return m_strName;
}

// Null matches nothing, not even the empty name that SetName stores for null.
bool CVideoControl::HasName(LPCSTR name) const {
  std::lock_guard lock(m_nameLock);
  // A byte-wise, case-sensitive comparison.
  return name != nullptr && m_strName == name;
}

CVideoControl* CVideoControl::FromToken(DWORD token) { return cfx::ResolveToken<CVideoControl>(token); }

// The handle is not dereferenced here; its numeric value is converted to a token.
CVideoControl* CVideoControl::FromHandle(const void* handle) {
  return FromToken(cfx::ParamToken(reinterpret_cast<uintptr_t>(handle)));
}
