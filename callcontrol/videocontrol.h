// CVideoControl: what the channel handlers and the call controls need of a video object. Its name
// ("Local", "Remote", ...), its state word (bit 31: the object is active, sending or playing), the
// request entry into its video-control instance, and the handle-table token it is known by outside
// the media layer (the connection keeps it in its 32-bit window-handle properties).
#pragma once

#include <mutex>

#include "appcallback.h"
#include "base/wintypes.h"
#include "callcontrol.h"
#include "framework/cstring.h"

class CVideoControl : public CAppCallback, public CNotifyLink {
 public:
  static constexpr DWORD kStateActive = 0x80000000u;

  CVideoControl();
  ~CVideoControl() override;

  // A request to the object's video-control instance; a VFX_ERR_ code.
  virtual int Control(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) = 0;
  // Control while the object is active, else 0 without a request.
  virtual int ControlIfOpen(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d);

  bool IsActive() const { return InState(kStateActive); }
  // The name is read by back-end threads looking the object up, so it is kept under a lock.
  void SetName(LPCSTR name);
  CString GetName() const;
  bool HasName(LPCSTR name) const;

  // The object's token (never 0 while the object lives, unless the handle table was full).
  DWORD Token() const { return m_dwToken; }
  // The object a token or a window-handle value names; null for a stale, foreign or forged value.
  static CVideoControl* FromToken(DWORD token);
  static CVideoControl* FromHandle(const void* handle);

 private:
  mutable std::mutex m_nameLock;
  CString m_strName;
  DWORD m_dwToken = 0;
};
