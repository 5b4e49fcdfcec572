// The framework's OLE drag and drop over com/oledrag.h: COleDataObject (a drag's data as the target
// reads it), COleDropTarget (a window's drop target, its handlers given the window's client
// coordinates) and COleDataSource (global-memory formats offered by a drag).
#pragma once

#include "com/oledrag.h"
#include "framework/afxwin.h"

using DROPEFFECT = DWORD;

class COleDataObject {
 public:
  COleDataObject() = default;
  ~COleDataObject() { Release(); }
  COleDataObject(const COleDataObject&) = delete;
  COleDataObject& operator=(const COleDataObject&) = delete;

  void Attach(IDataObject* data, BOOL autoRelease = TRUE);
  IDataObject* Detach();
  void Release();
  BOOL IsDataAvailable(CLIPFORMAT format, FORMATETC* formatEtc = nullptr);
  // A block of the caller's own (GlobalFree it), null when the data has no such format.
  HGLOBAL GetGlobalData(CLIPFORMAT format, FORMATETC* formatEtc = nullptr);

 private:
  IDataObject* m_lpDataObject = nullptr;
  BOOL m_bAutoRelease = FALSE;
};

class COleDropTarget {
 public:
  COleDropTarget();
  virtual ~COleDropTarget();
  COleDropTarget(const COleDropTarget&) = delete;
  COleDropTarget& operator=(const COleDropTarget&) = delete;

  // Needs OLE on the calling thread (the window's).
  BOOL Register(CWnd* wnd);
  void Revoke();

  // By default nothing is taken: DROPEFFECT_NONE and FALSE.
  virtual DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point);
  virtual DROPEFFECT OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point);
  virtual void OnDragLeave(CWnd* wnd);
  // `dropEffect` is what the last OnDragOver answered.
  virtual BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT dropEffect, CPoint point);

 private:
  class Sink;
  friend class Sink;
  HWND m_hWnd = nullptr;
  Sink* m_sink = nullptr;
};

class COleDataSource {
 public:
  COleDataSource();
  ~COleDataSource();
  COleDataSource(const COleDataSource&) = delete;
  COleDataSource& operator=(const COleDataSource&) = delete;

  // Takes the block: it is freed with the data source.
  void CacheGlobalData(CLIPFORMAT format, HGLOBAL data, FORMATETC* formatEtc = nullptr);
  // A drag following the left button (released: drop; Escape: cancel); the effect the target answered,
  // DROPEFFECT_NONE when cancelled or nothing took it.
  DROPEFFECT DoDragDrop(DWORD okEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
  // The data object the drag offers (no reference added).
  IDataObject* GetDataObject() const { return m_data; }

 private:
  IDataObject* m_data;
};
