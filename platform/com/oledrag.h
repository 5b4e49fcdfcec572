// OLE drag and drop: data objects, drop targets and sources, RegisterDragDrop, RevokeDragDrop and
// DoDragDrop, and the CF_HDROP file list (DROPFILES) that DragQueryFile reads.
//
// - RegisterDragDrop needs OLE on the calling thread; the target is called on that thread. The window's
//   top-level window is marked for the session with the registering thread's broker window, so a drag
//   from any process of the session reaches it (the broker finds the registered window under the point): the source's data (its
//   CF_HDROP and CF_DIB, at most kMaxDragData bytes in all) travels with the drag in bounded records,
//   and the target gets a data object of its own over a copy.
// - DoDragDrop is a modal loop on the source's thread that holds the pointer: the window under it (or
//   the nearest registered window above that) is the target, a window of another process found by
//   the place the session's window table records for its top-level window; the buttons and MK_CONTROL/MK_SHIFT reach
//   it as the key state; Escape (QueryContinueDrag's answer) cancels; the release of the button drops
//   when the target's last answer was an effect the source allows, else it leaves.
// - DropOnWindow is the same drag without the pointer, as a file manager ends one: enter, over and drop
//   (or leave, when the target answers no effect) at one point with one key state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/com.h"
#include "user/clipboard.h"
#include "user/user.h"

using CLIPFORMAT = WORD;
using HDROP = HANDLE;

inline constexpr CLIPFORMAT CF_HDROP = 15;

inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;

inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);

struct POINTL {
  LONG x;
  LONG y;
};

struct FORMATETC {
  CLIPFORMAT cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};

struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
};

// Frees the medium's block (or releases its owner) and clears it.
void ReleaseStgMedium(STGMEDIUM* medium);

struct IEnumFORMATETC : IUnknown {
  static const IID& kIid;
  virtual HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** out) = 0;
};

inline constexpr DWORD DATADIR_GET = 1;

// Advise sinks are not provided: DAdvise, DUnadvise and EnumDAdvise answer OLE_E_ADVISENOTSUPPORTED.
struct IDataObject : IUnknown {
  static const IID& kIid;
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IUnknown* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IUnknown** out) = 0;
};

struct IDropSource : IUnknown {
  static const IID& kIid;
  // S_OK to go on, DRAGDROP_S_DROP to drop, DRAGDROP_S_CANCEL to cancel.
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
  virtual HRESULT GiveFeedback(DWORD effect) = 0;
};

struct IDropTarget : IUnknown {
  static const IID& kIid;
  virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
};

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
HRESULT RevokeDragDrop(HWND hwnd);
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);

// The head of a CF_HDROP block; the names follow at pFiles, each ended by a zero and the list by a
// second zero, in code page 1252 or (fWide) UTF-16.
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};

// index 0xFFFFFFFF: the count of names. Otherwise the name's length, copied (cut to size - 1) when a
// buffer is given. Read within the block: a malformed one has no names.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR name, UINT size);
inline UINT DragQueryFile(HDROP d, UINT i, LPSTR n, UINT s) { return DragQueryFileA(d, i, n, s); }
void DragFinish(HDROP drop);

namespace qz::com {

// Whether CoInitialize or OleInitialize holds on the calling thread (com.cpp).
bool ComInitializedOnThisThread();

// What may travel with one drag between processes, and in how many formats.
inline constexpr size_t kMaxDragData = 4u << 20;
inline constexpr size_t kMaxDragFormats = 8;

// A data object over copies of the given blocks (format, bytes); further formats may be set on it.
IDataObject* CreateDataObject(const std::vector<std::pair<CLIPFORMAT, std::vector<uint8_t>>>& formats = {});
// The CF_HDROP block naming `paths` (code page 1252), dropped at `point`.
std::vector<uint8_t> MakeDropFiles(const std::vector<std::string>& paths, POINT point = {0, 0});
// The bytes of the data object's format as a global block; false when it has none.
bool DataBytes(IDataObject* data, CLIPFORMAT format, std::vector<uint8_t>& bytes);

// The drag's end at one point of the screen on `window` (or the registered window nearest above it).
// DRAGDROP_S_DROP with the effect the target answered, DRAGDROP_S_CANCEL when it answered none (it was
// left), DRAGDROP_E_NOTREGISTERED when no registered window is there. With `clientPoint` the point is
// in `window`'s client coordinates (a window of another process converts it there). A window of another
// process is reached through its top-level window, whose process finds the registered window under the
// point.
HRESULT DropOnWindow(HWND window, POINT point, DWORD keyState, IDataObject* data, DWORD okEffects, DWORD* effect,
                     bool clientPoint = false);

}  // namespace qz::com
