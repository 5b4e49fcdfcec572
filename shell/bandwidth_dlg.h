// The bit-rate dialog of an Internet video call: a slider over the eleven rate stops, the chosen rate
// and the call's current rate, and a check box that stops the dialog being offered again. Each slider
// move takes effect at once through the connection; Cancel goes back to the rate at opening. It
// follows the shell store's current and highest rates while it is open. UI thread only.
#pragma once

#include <array>
#include <string>

#include "bitrate_rules.h"
#include "framework/afxcmn.h"
#include "framework/afxwin.h"

inline constexpr UINT kBandwidthDlgTemplate = 457;
inline constexpr UINT kCurrentRateString = 61193;
// What the connection answers when there is no call control.
inline constexpr long kNoCallControl = 90;

// The Internet connection's bit-rate controls.
class IBandwidthTarget {
 public:
  // 0, or kNoCallControl.
  virtual long SetBandwidth(int rate) = 0;
  // The highest rate the call allows, or kNoCallControl.
  virtual long GetMaxBandwidth() = 0;

 protected:
  virtual ~IBandwidthTarget() = default;
};

// The main dialog's remote-video frame window, which the dialog places itself against.
class IMainWindowRect {
 public:
  // The frame's screen rectangle and 0; E_FAIL when there is no frame.
  virtual HRESULT GetMainWindowRect(RECT* rect) = 0;

 protected:
  virtual ~IMainWindowRect() = default;
};

class CBandwidthDlg : public CDialog {
 public:
  // Neither the connection nor the main window is owned; either may be null.
  CBandwidthDlg(CWnd* pParent, IBandwidthTarget* connection, IMainWindowRect* mainWindow);
  ~CBandwidthDlg() override;

  // 0 means 28800; above the maximum is lowered to it. FALSE (nothing changes) outside 28000-384000.
  BOOL SetRate(int rate);
  // FALSE (nothing changes) outside 28000-384000; else the slider ends at the rate's stop.
  BOOL SetMaximum(int rate);
  // FALSE when the window or its current-rate text does not exist.
  BOOL ShowCurrentRate(int rate);
  static int StopIndex(int rate) { return bitrate::StopIndex(rate); }

  int GetRate() const { return m_nRate; }
  int GetMaximum() const { return m_nMaximum; }
  const std::array<POINT, bitrate::kStopCount>& GetTickPoints() const { return m_ticks; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // The slider's scroll message, taken whole: its sender is a slider, not a scroll bar.
  afx_msg LRESULT OnSliderScroll(WPARAM wParam, LPARAM lParam);
  afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  static int OnStoreChanged(void* sender, int id, void* context);
  void ShowChosenRate(int rate);
  void Unsubscribe();
  void PlaceBesideMainWindow();

  IBandwidthTarget* m_pConnection;
  int m_nMaximum = bitrate::kHighest;
  int m_nRate = 0;
  int m_nRateAtOpening = 0;
  IMainWindowRect* m_pMainWindow;
  RECT m_rcSlider{}, m_rcChannel{}, m_rcThumb{};
  std::array<POINT, bitrate::kStopCount> m_ticks{};
  CSliderCtrl m_slider;
  std::string m_strCurrentFormat, m_strChosenFormat;
  bool m_bSubscribed = false;
};
