// The snapshot panel: the 320 x 240 child of the main window's video area that holds the album view,
// the sending and receiving windows and the banner, switches between the live camera, the album grid,
// the single picture and receiving, sends and answers pictures for the main dialog, takes BMP files
// dropped on it, and ends every snapshot activity when it is hidden or a video call ends. It owns the
// album store and the snapshot mode object.
//
// A drop is accepted only once the dropped picture's album file is written and read back, so a move
// never loses the only copy. The check of a dragged file is kept per path, size and change time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/afxwin.h"
#include "snapshot_stills.h"
#include "win32.h"

class CPropertyStore;
class CSnapshotAlbum;
class CSnapshotAlbumView;
class CSnapshotMode;
class CSnapshotPreviewWnd;
class CSnapshotReceiveWnd;
class CSnapshotWnd;

namespace snapshot {
// The drop effects.
inline constexpr DWORD kEffectNone = 0;
inline constexpr DWORD kEffectCopy = 1;
inline constexpr DWORD kEffectMove = 2;
// View requests in InternalChangeToSnapmode.
inline constexpr int kRequestAlbum = 0;
inline constexpr int kRequestPicture = 1;
inline constexpr int kRequestLive = 2;
inline constexpr int kRequestNone = 3;
// The application palette given to the panel, for all snapshot drawing.
HPALETTE AppPalette();
}  // namespace snapshot

// The panel's drop target: the drag's data (its CF_HDROP block, or none) and keys reach the panel.
class CSnapshotDropTarget {
 public:
  explicit CSnapshotDropTarget(CSnapshotWnd* panel) : m_panel(panel) {}
  ~CSnapshotDropTarget();
  // Registers the window for OLE drops (OLE must be up on this thread); FALSE when it cannot.
  BOOL Register(HWND hwnd);
  void Revoke();
  DWORD OnDragOver(const void* dropFiles, size_t size, DWORD keyState);
  BOOL OnDrop(const void* dropFiles, size_t size, DWORD keyState);

 private:
  CSnapshotWnd* m_panel;
  HWND m_registered = nullptr;
};

class CSnapshotWnd : public CWnd {
 public:
  // `store`: the connection properties (null: the program's connection store); the still objects
  // (null: those of the video layer).
  explicit CSnapshotWnd(CPropertyStore* store = nullptr, std::unique_ptr<snapshot::ISnapshotSender> sender = nullptr,
                        std::unique_ptr<snapshot::ISnapshotReceiver> receiver = nullptr);
  ~CSnapshotWnd() override;

  virtual BOOL Create(int x, int y, CWnd* parent, HPALETTE palette);
  virtual int ShowLive();
  virtual int StopLive();
  virtual int ShowAlbum();
  virtual int GrabPicture();
  virtual int ShowPicture();
  virtual int SendPicture();
  // The user's answer to a picture offer (1 accept); `caption` shows on the banner while it arrives.
  virtual int ReceivePicture(int answer, LPCSTR caption);
  virtual int DeletePicture();
  virtual int CopyPicture();

  BOOL IsAlbumEmpty() const;
  BOOL IsAlbumFull() const;
  BOOL IsAlbumNearlyFull() const;
  BOOL IsCommChannelOpen() const;
  int GetUnsavedCount() const;
  void CommitAlbum(BOOL save);
  int LoadAlbum();
  void EndSession();
  // The drag's first file name from its DROPFILES block (null: no CF_HDROP), and the keys held.
  DWORD DragOver(const void* dropFiles, size_t size, DWORD keyState);
  BOOL Drop();

  CSnapshotAlbum* Album() const { return m_album.get(); }
  CSnapshotMode* Mode() const { return m_mode.get(); }
  CSnapshotAlbumView* View() const { return m_view.get(); }
  CSnapshotPreviewWnd* Preview() const { return m_preview.get(); }
  CSnapshotReceiveWnd* Receiver() const { return m_receive.get(); }
  CSnapshotDropTarget& DropTarget() { return m_dropTarget; }
  const std::string& OfferCaption() const { return m_caption; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg LRESULT OnChildNotice(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  static int OnStoreChange(void* owner, int id, void* context);
  CPropertyStore* Store() const;
  void Request(int view);
  // The camera kept running for the still layer, unseen; no view of its own.
  void StartHiddenLive();
  void HideChildren();
  int CheckDragged(const std::string& path);

  CSnapshotDropTarget m_dropTarget;
  bool m_frame = true;
  CPropertyStore* m_store;
  std::unique_ptr<CSnapshotMode> m_mode;
  std::unique_ptr<CSnapshotAlbum> m_album;
  std::unique_ptr<CSnapshotAlbumView> m_view;
  std::unique_ptr<CSnapshotPreviewWnd> m_preview;
  std::unique_ptr<CSnapshotReceiveWnd> m_receive;
  int m_count = 0;
  std::string m_dropPath;
  DWORD m_effect = snapshot::kEffectNone;
  bool m_dropDisabled = false;
  std::string m_caption;
  // The last dragged file checked: its path, size, change time and the check's answer.
  struct Checked {
    std::string path;
    uint64_t size = 0;
    uint64_t changed = 0;
    int result = -1;
  } m_checked;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
