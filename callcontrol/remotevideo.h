// CRemoteWnd: the picture received on a call's video receive channel, shown in a display-only capture
// window whose format is the incoming stream's.
#pragma once

#include "videobase.h"

class CRemoteWnd : public CVideoBase {
 public:
  virtual int Create(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company);   // 67
  virtual int StartReceiving(LPARAM channel, int width, int height, CFourCC streamFourCC,  // 68
                             CFourCC codecFourCC, DWORD flags);
  using CVideoBase::Create;

  LPARAM ReceiveChannel() const { return m_receiveChannel; }

 private:
  LPARAM m_receiveChannel = 0;
};
