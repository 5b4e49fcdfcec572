// One control of the sound card's mixer, of ten fixed kinds (0 loudspeaker volume, 1 recording volume,
// 2 wave-out volume, 3-5 microphone monitoring volume, mute and on/off, 6-8 microphone recording volume,
// mute and on/off, 9 loudspeaker mute), its value cached and changes by anybody reported. A hidden
// window, since the mixer delivers its change messages to a window.
//
// A write the mixer refuses leaves the cache as it was; a control whose value cannot be read makes Open
// fail (the object stays inert); a change whose value cannot be read is ignored. UI thread only.
#pragma once

#include "framework/afxwin.h"
#include "mm/mixer.h"

class CMixerWnd;

class IMixerNotify {
 public:
  virtual ~IMixerNotify() = default;
  virtual void OnMixerControlChanged(CMixerWnd* mixer, DWORD value) = 0;
};

class CMixerWnd : public CWnd {
 public:
  CMixerWnd();
  ~CMixerWnd() override;

  // The control of `kind` on the mixer named `device` (empty: device 0). 1 when found and read.
  BOOL Open(IMixerNotify* notify, int kind, LPCSTR device);
  DWORD GetValue() const { return m_hMixer ? m_nValue : 0; }
  // The value now cached; switch kinds take any non-zero value as 1.
  DWORD SetValue(DWORD value);
  int GetKind() const { return m_nKind; }
  BOOL IsOpen() const { return m_hMixer != nullptr; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  BOOL Fail();
  bool Read(DWORD& value) const;

  HMIXER m_hMixer = nullptr;
  int m_nKind = 0;
  DWORD m_nControl = static_cast<DWORD>(-1);
  DWORD m_nValue = 0;
  IMixerNotify* m_pNotify = nullptr;
};
