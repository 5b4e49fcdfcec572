// CLocalVideoWnd: the local camera's window. It owns the local video object, switches the camera on and
// off, shows (and mirrors) the camera picture or the call-state picture that stands in for it, sends the
// picture while the connection publishes a video send channel, sends still pictures in its place while
// there is no camera or the picture is paused, changes size at the peer's request, runs the camera-source
// dialog and lowers the bit rate during a data conference. It follows the connection store only.
//
// Threading: UI thread only. The first-frame wait and the camera dialog pump messages.
#pragma once

#include <memory>
#include <string>

#include "framework/afxdlg.h"
#include "video_wnd.h"

class CLocalWnd;

class CLocalVideoWnd : public CVideoWnd {
  DECLARE_DYNAMIC(CLocalVideoWnd)

 public:
  // What the creator hands in beyond the window's own arguments; kept, not used.
  struct Extras {
    HINSTANCE module = nullptr;
    std::string bitmapPrefix;
    UINT textId = 0;
    DWORD reserved = 0;
  };

  CLocalVideoWnd();
  ~CLocalVideoWnd() override;

  using CVideoWnd::Create;
  BOOL Create(int x, int y, CWnd* parent, IVideoWndListener* listener, CCallStateWnd* state, BOOL notify,
              const Extras& extras, LPCSTR captureDevice, BOOL mirror);

  // 0 on success (also when already so), -1 on failure or while sending or while a first-frame wait runs.
  int SetCameraOn(BOOL on, BOOL forCall);
  void SetCaptureDevice(LPCSTR name);
  const std::string& GetCaptureDevice() const { return m_strCaptureDevice; }
  int SetMirror(BOOL mirror);
  // 0 when the dialog answered non-zero; -1 without object, while capture is not running, or otherwise.
  int ShowCameraDialog();
  BOOL IsCameraDialogOpen() const { return m_bCameraDialogOpen; }
  int IsReceiveOnly() const;
  // 1 when a data conference starts, 2 when it ends.
  int ThrottleForDataConference(int phase);
  // -1 while the camera is off; 0 on success.
  int Restart(int mode) override;
  void UpdateView() override;
  CVideoBase* GetVideoObject() override;
  CLocalWnd* GetLocalObject() const { return m_pObject.get(); }

  // Read by the main dialog and the tests.
  BOOL IsCameraOn() const { return m_bCameraOn; }
  BOOL IsPlaying() const { return m_bPlaying; }
  BOOL IsSending() const { return m_bSending; }
  BOOL IsShowing() const { return m_bShowing; }
  BOOL IsMirrored() const { return m_bMirror; }
  const CRect& GetCaptureRect() const { return m_rcCapture; }
  // The rate saved by a data conference's start, 0 when none.
  static DWORD SavedBitRate();

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  static int OnStoreChanged(void* sender, int id, void* context);
  int OnPropertyChanged(int id);
  LRESULT OnVideoCallback(WPARAM code, LPARAM datum);
  int Open(BOOL forCall);
  BOOL StartCapture();
  BOOL StopCapture();
  void StartSending();
  void StopSending();
  int WaitForFirstFrame();
  void ShowPicture(int picture);
  // The state window's picture at the capture size, sent as a still.
  void SendStatePicture(int picture);

  std::unique_ptr<CLocalWnd> m_pObject;
  CWnd* m_pParent = nullptr;
  Extras m_extras;
  BOOL m_bBusy = FALSE;
  BOOL m_bShowing = FALSE;
  BOOL m_bCameraFailed = FALSE;
  BOOL m_bCameraOn = FALSE;
  BOOL m_bPlaying = FALSE;
  BOOL m_bSending = FALSE;
  BOOL m_bSubstituteStill = FALSE;
  BOOL m_bCameraHeldBack = FALSE;  // the camera's pictures held back from the stream while its pause still goes
  BOOL m_bMirror = FALSE;
  BOOL m_bFormatChange = FALSE;
  BOOL m_bOpenedForCall = FALSE;
  std::string m_strCaptureDevice;
  CRect m_rcCapture;
  BOOL m_bCameraDialogOpen = FALSE;
  // The first-frame wait: running, and ended early by a call going idle.
  BOOL m_bWaiting = FALSE;
  BOOL m_bWaitAborted = FALSE;
  // Cleared by the destructor, so a wait that outlives the window touches nothing of it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A dialog from template 343 that runs the camera's source dialog as it starts and ends with its
// answer, so it is never shown itself.
class CCameraDialogHost : public CDialog {
 public:
  CCameraDialogHost(CVideoBase* object, CWnd* parent);

 protected:
  BOOL OnInitDialog() override;

 private:
  CVideoBase* m_pObject;
};
