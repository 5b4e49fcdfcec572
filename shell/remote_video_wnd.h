// CRemoteVideoWnd: the peer's picture. It owns the remote video object, receives while the connection
// publishes a video receive channel, plays the connecting clip when a video call comes up, shows the
// call-state picture that stands in for the peer's picture in every call state, and agrees the received
// picture's size with the peer, giving up after 15 seconds. It follows the connection store only.
//
// Threading: UI thread only.
#pragma once

#include <memory>

#include "avi_wnd.h"
#include "video_wnd.h"

class CPalette;
class CRemoteWnd;

class CRemoteVideoWnd : public CVideoWnd {
  DECLARE_DYNAMIC(CRemoteVideoWnd)

 public:
  // The video layer's report of a received picture's size, on the video callback message.
  static constexpr int kReceivedSizeReport = 46;
  static constexpr UINT kSizeTimerMs = 15000;

  CRemoteVideoWnd();
  ~CRemoteVideoWnd() override;

  using CVideoWnd::Create;
  // `module` and `palette` go to the clip window.
  BOOL Create(int x, int y, CWnd* parent, IVideoWndListener* listener, CCallStateWnd* state, BOOL notify,
              HMODULE module, CPalette* palette);

  // 1 unless a size request could not be sent or one is still pending (0).
  int SetSizeClass(int sizeClass) override;
  BOOL CanRequestSize(int sizeClass) override;
  // E_FAIL while not receiving; otherwise receiving starts again and 0.
  int Restart(int mode) override;
  void UpdateView() override;
  CVideoBase* GetVideoObject() override;
  BOOL UsesDirectX() override { return m_bDirectX != 0; }

  // 0 to 10000; sent as a quality request while receiving.
  void SetVideoQuality(int quality);
  int GetVideoQuality() const { return m_nQuality; }
  // Answers "VidRxChanHandle".
  int SetUseDirectX(BOOL flag);
  // Opens the connecting clip; FALSE without clip window or when it cannot be opened.
  BOOL PlayConnectingAnimation();
  // The clip has played to its end.
  void OnClipEnded();

  // Read by the main dialog and the tests.
  CRemoteWnd* GetRemoteObject() const { return m_pObject.get(); }
  CAviWnd* GetClipWnd() const { return m_pClip.get(); }
  BOOL IsReceiving() const { return m_bReceiving; }
  BOOL IsPictureShown() const { return m_bPictureShown; }
  BOOL IsSizeRequestPending() const { return m_bSizePending; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  class ClipNotify final : public IAviNotify {
   public:
    explicit ClipNotify(CRemoteVideoWnd& owner) : m_owner(owner) {}
    void OnClipEnded() override { m_owner.OnClipEnded(); }

   private:
    CRemoteVideoWnd& m_owner;
  };

  static int OnStoreChanged(void* sender, int id, void* context);
  int OnPropertyChanged(int id);
  LRESULT OnVideoCallback(WPARAM code, LPARAM datum);
  void OnSizeTimer();
  BOOL StartReceiving();
  BOOL StopReceiving();
  // The class of the picture size the object receives now.
  int ReceivedSizeClass();
  // Asks the peer for the class's picture size; TRUE when the request went out.
  BOOL RequestPictureSize(int sizeClass);
  void StartSizeTimer();
  void ShowPicture(int picture);
  void ShowOnly(CWnd* clip, HWND video);

  ClipNotify m_clipNotify{*this};
  std::unique_ptr<CRemoteWnd> m_pObject;
  std::unique_ptr<CAviWnd> m_pClip;
  int m_nQuality = 3000;
  // The call state before the current one, the current one, and the last of 1, 2 and 4.
  int m_nPrevCallState = 1;
  int m_nCallState = 1;
  int m_nLastSetupState = 1;
  UINT_PTR m_nSizeTimer = 0;
  BOOL m_bDirectX = FALSE;
  BOOL m_bReceiving = FALSE;
  BOOL m_bClipStarted = FALSE;
  BOOL m_bPictureShown = FALSE;
  BOOL m_bSizePending = FALSE;
  BOOL m_bSizeRequestSent = FALSE;
};
