// Still pictures. CStillsWnd keeps pictures in a snapshot list (its own, or a caller's shared one of
// which it frees only what it added). For the time of a picture session the sender (CStillLocalWnd)
// takes the camera's capture window from the local video object, and the receiver (CStillRemoteWnd)
// the display window from the remote video object; both give it back with the live picture restarted
// at its former size. A sender whose start or stop fails recovers later, through its hidden window.
//
// The objects they take over are held by token, so an owner that destroyed one meanwhile is met with
// 59 instead of a dangling pointer.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "backendapi.h"
#include "kernel/sync.h"
#include "localvideo.h"
#include "remotevideo.h"
#include "user/user.h"

enum VfxStillSelector : int {
  VFX_STILL_CURRENT = 0,
  VFX_STILL_NEXT = 1,
  VFX_STILL_PREV = 2,
  VFX_STILL_FIRST = 3,
  VFX_STILL_LAST = 4,
};
// "where" of a grab or load: 0 or 1 after current, 2 before it, 3 at the head, 4 at the tail; a larger
// value is the address of a position variable (insert at the tail and store the position there).
enum VfxStillWhere : int {
  VFX_STILL_AFTER = 1,
  VFX_STILL_BEFORE = 2,
  VFX_STILL_HEAD = 3,
  VFX_STILL_TAIL = 4,
};

namespace vfx {
inline constexpr DWORD kPreviewing = 0x400000;
inline constexpr DWORD kReceivingStills = 0x800000;
inline constexpr DWORD kStopInProgress = 0x2000000;
inline constexpr int kStillWidth = 320;
inline constexpr int kStillHeight = 240;
inline constexpr DWORD kShownStillBytes = 320 * 240 * 3;
inline constexpr UINT kRecoverPreview = WM_USER + 1;
inline constexpr UINT kReturnToLiveVideo = WM_USER + 2;
inline constexpr UINT kSnapshotArrived = WM_USER + 3;
}  // namespace vfx

// One picture: a bitmap-info header (with its colour table) and its bits, both from malloc.
struct VfxSnapshotNode {
  BITMAPINFOHEADER* header = nullptr;
  void* bits = nullptr;
};

// A list of pictures. A position names one entry for as long as it is in the list; positions are
// never reused and never collide with the selectors (0-4), so a stale or made-up one names nothing.
class CSnapshotList {
 public:
  using Position = uintptr_t;  // 0: none

  bool IsEmpty() const { return items_.empty(); }
  size_t Count() const { return items_.size(); }
  Position Head() const { return items_.empty() ? 0 : items_.front().first; }
  Position Tail() const { return items_.empty() ? 0 : items_.back().first; }
  Position Next(Position p) const;
  Position Prev(Position p) const;
  bool Contains(Position p) const { return IndexOf(p) >= 0; }
  VfxSnapshotNode* At(Position p) const;
  Position AddHead(VfxSnapshotNode* node) { return InsertAt(0, node); }
  Position AddTail(VfxSnapshotNode* node) { return InsertAt(items_.size(), node); }
  Position InsertAfter(Position p, VfxSnapshotNode* node);
  Position InsertBefore(Position p, VfxSnapshotNode* node);
  bool Remove(Position p);

 private:
  int IndexOf(Position p) const;
  Position InsertAt(size_t index, VfxSnapshotNode* node);

  std::vector<std::pair<Position, VfxSnapshotNode*>> items_;
  Position next_ = 0x100;
};

class CStillsWnd : public CVideoBase {
 public:
  using Position = CSnapshotList::Position;

  ~CStillsWnd() override;
  int Destroy() override;
  int AttachDriverHandle(CVideoBase* source, HWND window, int cx, int cy, HWND parent) override;

  virtual Position GetPos(LPARAM selector);                                                                // 67
  virtual int Create(int role, LPCSTR name, CSnapshotList* sharedList, LPCSTR product, LPCSTR company);    // 68
  virtual int DrawStill(LPARAM a, LPARAM position, LPARAM c, CFourCC fourCC);                              // 69
  virtual int PrintStill(HDC printer, LPARAM position, int widthTenths, int xHundredths, int yHundredths,  // 70
                         LPARAM value1, LPARAM value2, CFourCC fourCC);
  virtual int GrabStill(LPARAM where, DWORD size, int mode);                  // 71
  virtual int DeleteStill(LPARAM position);                                   // 72
  virtual int SendStillAt(LPARAM position);                                   // 73
  virtual int LoadStill(LPCSTR path, LPARAM where, int mode, CFourCC fourCC,  // 74
                        LPARAM unused1, LPARAM unused2);
  virtual int SaveStill(LPCSTR path, LPARAM position, int mode, CFourCC fourCC);  // 75
  using CVideoBase::Create;

  CSnapshotList* ListInUse() const { return m_listInUse; }
  Position Current() const { return m_current; }
  DWORD GrabSize() const { return m_grabSize; }

 protected:
  // Puts a new node into the list by `where` and makes it current; false (and nothing changed) when
  // the list could not take it.
  Position Insert(LPARAM where, VfxSnapshotNode* node);
  // Appends a node the object made itself (the snapshot button's).
  Position Append(VfxSnapshotNode* node);
  static void FreeNode(VfxSnapshotNode* node);

 private:
  // The node at the position after making it current; 0 when there is no list, 55 when none.
  int NodeAt(LPARAM position, VfxSnapshotNode** node);
  void Record(Position p);
  void FreeOwnNodes();

  CSnapshotList* m_listInUse = nullptr;
  CSnapshotList m_ownList;
  // With a shared list: the positions of the nodes this object put there.
  std::vector<Position> m_added;
  bool m_ownsList = true;
  Position m_current = 0;
  DWORD m_grabSize = 0;
};

class CStillRemoteWnd : public CStillsWnd {
 public:
  ~CStillRemoteWnd() override;
  int Destroy() override;

  virtual int IsPlaying();                                                                   // 76
  virtual int Create(CSnapshotList* sharedList, LPCSTR product, LPCSTR company);             // 77
  virtual int GrabShownStill(LPARAM where);                                                  // 78
  virtual int StartStillPlaying(LPARAM channel);                                             // 79
  virtual int StartReceiving(CRemoteWnd* remote, LPARAM channel, HWND window, LPARAM value,  // 80
                             CFourCC fourCC, LPARAM unused1, LPARAM unused2, HWND parent);
  virtual int StopReceiving(BOOL skipShutdown);    // 81
  virtual int AbortReceiving(LPARAM a, LPARAM b);  // 82
  using CStillsWnd::Create;

 private:
  CRemoteWnd* Remote() const;
  void Rollback(CRemoteWnd* remote, HWND window);

  DWORD m_remoteToken = 0;
  LPARAM m_channel = 0;
  LPARAM m_value = 0;
  HWND m_formerParent = nullptr;
  RECT m_rect{};  // left, top, width and height in the former parent's client area
  DWORD m_done = 0;
  CRITICAL_SECTION m_section{};
  bool m_sectionReady = false;
};

class CStillLocalWnd;

// The sender's hidden window: its private messages run the recovery later, on the UI thread.
class CStillNotifyWnd {
 public:
  ~CStillNotifyWnd() { Destroy(); }
  bool Create();
  void Destroy();
  HWND Window() const { return m_window; }

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_window = nullptr;
};

class CStillLocalWnd : public CStillsWnd {
 public:
  ~CStillLocalWnd() override;
  int Destroy() override;
  int AppCallback(int code, LPARAM a, LPARAM b) override;  // 2

  virtual int IsSending();                                                                   // 76
  virtual int Create(CSnapshotList* sharedList, LPCSTR product, LPCSTR company);             // 77
  virtual int GrabStill(LPARAM where);                                                       // 78
  virtual int StartPreview(CLocalWnd* local, LPARAM sendChannel, HWND window, LPARAM value,  // 79
                           CFourCC fourCC, LPARAM unused1, LPARAM unused2, HWND parent);
  virtual void RecoverPreview();                             // 80
  virtual void ReturnToLiveVideo();                          // 81
  virtual int StopPreview(LPARAM unused, BOOL keepPreview);  // 82
  virtual int StopPreviewKeeping(BOOL keepPreview);          // 83
  virtual int StartStillCapture(DWORD flags);                // 84
  virtual int StartStillSending(LPARAM channel);             // 85
  virtual int AbortSending();                                // 86
  using CStillsWnd::Create;
  using CStillsWnd::GrabStill;

  HWND NotifyHelperWindow() const { return m_notify.Window(); }
  DWORD SavedBitRate() const { return m_savedBitRate; }
  // The snapshot-button pictures copied on zqv.dll's thread, added here on the UI thread.
  void TakeArrivedSnapshots();
  // Whether `step` names the last start or stop of a preview (a posted recovery carries its step).
  bool IsLatestStep(DWORD step) const { return step == m_sequence; }

 private:
  CLocalWnd* Local() const;
  void GiveWindowBack(CLocalWnd* local);
  void TakeWindowBack(CLocalWnd* local);
  int FailStart(int code);
  int FailStop(int code);

  DWORD m_localToken = 0;
  bool m_localWasSending = false;
  int m_keptWidth = 0;
  int m_keptHeight = 0;
  DWORD m_keptFlags = 0;
  LPARAM m_sendChannel = 0;
  LPARAM m_value = 0;
  DWORD m_savedBitRate = 100;
  DWORD m_remoteMajor = 0;
  HWND m_formerParent = nullptr;
  RECT m_rect{};
  DWORD m_done = 0;
  DWORD m_sequence = 0;  // counts starts and stops of a preview
  CStillNotifyWnd m_notify;
  std::mutex m_arrivedLock;
  std::vector<VfxSnapshotNode*> m_arrived;
};
