// The snapshot mode: the panel's current and previous view during picture exchange, the activity bits,
// the session's recorded handles, and the connection properties every snapshot window writes through
// it (pulses set 1 then 0, so observers see a change). It is built on the banner shown over the panel
// while a picture comes in.
#pragma once

#include <string>

#include "framework/afxwin.h"
#include "snapshot_props.h"
#include "win32.h"

class CPropertyStore;

namespace snapshot {
enum Mode : int {
  kModeLive = 1,
  kModeAlbum = 2,
  kModePicture = 4,
  kModeSending = 8,
  kModeReceiving = 16,
  kModeGrab = 32,
  kModeStart = 64,
};
// The banner's texts: the receiving caption, and an answer given too late.
inline constexpr UINT kBannerReceiving = 61820;
inline constexpr UINT kBannerTooLate = 2;

// The progress rule: 0 and 1 always; a larger value (at most 100) only while a transfer runs, so a
// late report cannot revive a finished one. False when nothing is to be written.
bool ProgressToWrite(int current, int reported, int* value);
}  // namespace snapshot

class CSnapshotBanner : public CWnd {
 public:
  BOOL Create(CWnd* parent, int x, int y, int width, int height);
  // 61820 takes the caption the panel stored in SnapReceive, 2 the too-late text of the resource
  // module; any other id keeps the text.
  void SetText(UINT id);
  const std::string& Text() const { return m_text; }
  UINT LastRequest() const { return m_lastRequest; }

 protected:
  explicit CSnapshotBanner(CPropertyStore* store) : m_store(store) {}
  ~CSnapshotBanner() override;
  CPropertyStore* Store() const;
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  CPropertyStore* m_store;
  std::string m_text;
  HFONT m_font = nullptr;
  UINT m_lastRequest = 0;
};

class CSnapshotMode : public CSnapshotBanner {
 public:
  // `store`: the connection properties (null: the program's connection store).
  explicit CSnapshotMode(CPropertyStore* store = nullptr);

  void SetMode(int mode);
  // Back to the previous mode, only while `mode` is the current one; its bit leaves the activity.
  void RestoreMode(int mode);
  void ClearActivity() { m_activity = 0; }
  // An activity that is no view of its own (the camera kept running, unseen, for a send).
  void AddActivity(int bits) { m_activity |= bits; }
  bool HasActivity(int bits) const { return (m_activity & bits) != 0; }
  int GetMode() const { return m_mode; }
  int GetPreviousMode() const { return m_previous; }

  void BeginSendSession();
  void EndSendSession();
  void BeginReceiveSession();
  void EndReceiveSession();
  LPARAM GetLocalVideo() const { return m_localVideo; }
  LPARAM GetRemoteVideo() const { return m_remoteVideo; }
  LPARAM GetCommHandle() const { return m_commHandle; }

  bool IsVideoConnected() const { return Get(snapshot::prop::kCallState) == 10; }
  bool IsReceiveOnly() const { return Get(snapshot::prop::kReceiveOnly) == 1; }
  bool IsVersion1Peer() const { return (Get(snapshot::prop::kRemoteEndpointVersion) & 0xFFFF) == 1; }

  int Get(WORD id) const;
  void Set(WORD id, int value);
  void Pulse(WORD id);
  // Through the progress rule; the reported value is clamped to 0-100.
  void SetSendProgress(int value) { SetProgress(snapshot::prop::kPhotoSendInProgress, value); }
  void SetReceiveProgress(int value) { SetProgress(snapshot::prop::kPhotoRecvInProgress, value); }

  void ShowBanner(UINT id);
  void HideBanner();

 private:
  void SetProgress(WORD id, int value);

  LPARAM m_commHandle = 0;
  LPARAM m_localVideo = 0;
  LPARAM m_remoteVideo = 0;
  int m_previous = 0;
  int m_mode = 0;
  int m_activity = 0;
};
