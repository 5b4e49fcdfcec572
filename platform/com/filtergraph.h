// The filter graph behind CLSID_FilterGraph, for the program's own clip files: a RIFF clip of 8-bit or
// RLE8 frames (the animation control's bounded reader) and an optional PCM sound stream is rendered
// into a source, a video renderer and a sound renderer named "Default DirectSound Device". Running plays
// the frames at the clip's rate on the platform clock into a child window of the video window's owner,
// and the sound into the root's simulated loudspeaker; the end is reported as EC_COMPLETE through the
// notify window. Anything that is not such a clip is refused.
#pragma once

#include "com/com.h"

using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
using REFTIME = double;
inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

inline constexpr LONG EC_COMPLETE = 0x01;

inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
inline constexpr HRESULT VFW_E_NO_SOUND = static_cast<HRESULT>(0x80040254u);  // no sound to play
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);

extern const CLSID CLSID_FilterGraph;
extern const IID IID_IBaseFilter;
extern const IID IID_IFilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaEventEx;
extern const IID IID_IVideoWindow;

// A filter of the graph; found by name and removed through the graph.
struct IBaseFilter : IUnknown {
  static const IID& kIid;
};

struct IFilterGraph : IUnknown {
  static const IID& kIid;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
};

struct IGraphBuilder : IFilterGraph {
  static const IID& kIid;
  // S_OK, VFW_E_NOT_FOUND for a file that cannot be read, VFW_E_INVALID_FILE_FORMAT for one that is not
  // such a clip.
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
};

struct IMediaControl : IUnknown {
  static const IID& kIid;
  virtual HRESULT Run() = 0;
  virtual HRESULT Stop() = 0;
};

struct IMediaEvent : IUnknown {
  static const IID& kIid;
  // E_ABORT when no event comes within `msTimeout` (only 0 waits for nothing).
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  static const IID& kIid;
  // Each event posts `message` with wParam 0 and lParam `instance` to the window; 0 stops it.
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
};

struct IVideoWindow : IUnknown {
  static const IID& kIid;
  // The frames are drawn into a child window of the owner; 0 detaches and removes it.
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT put_BackgroundPalette(LONG on) = 0;
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT put_Visible(LONG visible) = 0;
  virtual HRESULT get_Visible(LONG* visible) = 0;
};

namespace qz::com {

HRESULT CreateFilterGraph(REFIID iid, void** out);

// For tests: the frame the graph's video window shows (-1 before the first) and whether its sound
// renderer holds the loudspeaker.
struct FilterGraphState {
  int frame = -1;
  int frames = 0;
  bool soundPlaying = false;
  HWND videoWindow = nullptr;
};
FilterGraphState StateOf(IUnknown* graph);

}  // namespace qz::com
