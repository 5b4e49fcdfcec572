/*
 * Plays an AVI clip behind the DirectShow graph interfaces. RenderFile loads and parses the whole
 * file into a Playback, put_Owner makes a child window that shares it, and Run starts the sound
 * and a thread that advances the frame index and posts a message per frame, which makes the window
 * repaint. Without a rendered clip, Run and put_Owner with a valid window return
 * VFW_E_NOT_CONNECTED. The playing thread advances the shared state under mutex_, which is let go
 * before anyone waits for that thread or destroys the window. The end of the clip is queued as
 * EC_COMPLETE for GetEvent.
 */
#include "com/filtergraph.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "mm/mmsystem.h"
#include "gdi/gdi.h"
#include "user/commctl_avi.h"
#include "user/msgwait.h"
#include "user/user.h"

const CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IVideoWindow = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

const IID& IBaseFilter::kIid = IID_IBaseFilter;
const IID& IFilterGraph::kIid = IID_IFilterGraph;
const IID& IGraphBuilder::kIid = IID_IGraphBuilder;
const IID& IMediaControl::kIid = IID_IMediaControl;
const IID& IMediaEvent::kIid = IID_IMediaEvent;
const IID& IMediaEventEx::kIid = IID_IMediaEventEx;
const IID& IVideoWindow::kIid = IID_IVideoWindow;

namespace {

using qz::com::Object;

constexpr char16_t kSoundRendererName[] = u"Default DirectSound Device";
constexpr char16_t kVideoRendererName[] = u"Video Renderer";
constexpr char kRendererClass[] = "QzVideoRenderer";
constexpr size_t kMaxClipBytes = 64u << 20;

class Filter : public Object<IBaseFilter> {
 public:
  explicit Filter(std::u16string name) : name_(std::move(name)) {}
  const std::u16string& name() const { return name_; }

 private:
  std::u16string name_;
};

// The clip's frames drawn into a child window of the owner; the window reads the graph's clip and frame.
struct Playback {
  // Filled by RenderFile before the Playback is shared and only read afterwards, so the window and
  // the playing thread use it without a lock.
  qz::user::avi::Clip clip;
  // -1 until the first frame is shown, which WM_PAINT draws as black. Atomic because the playing
  // thread stores it while the window's thread reads it.
  std::atomic<int> frame{-1};
};

LRESULT RendererProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

void RegisterRendererClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RendererProc;
    wc.lpszClassName = kRendererClass;
    wc.hbrBackground = nullptr;
    return ::RegisterClassA(&wc) != 0;
  }();
  (void)registered;
}

// The renderer's frame message: posted by the playing thread, drawn on the window's own thread.
constexpr UINT kFrameMessage = WM_USER + 1;

LRESULT RendererProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The window owns this heap-allocated shared_ptr, so its clip stays alive even after the graph
  // has rendered another file. It is null for messages that arrive during creation, before
  // put_Owner stores it.
  auto* playback = reinterpret_cast<std::shared_ptr<Playback>*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    // Only marks the window dirty. When several frame messages come before one paint, that paint
    // draws the latest frame, so a slow window skips frames instead of falling behind.
    case kFrameMessage:
      ::InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT client{};
      ::GetClientRect(hwnd, &client);
      const int frame = playback ? (*playback)->frame.load() : -1;
      if (playback && frame >= 0) {
        const qz::user::avi::Clip& clip = (*playback)->clip;
        // Header plus a full 256-entry colour table, 40 + 1024 = 1064 bytes, zeroed so that the
        // header fields not set below are 0 (biCompression 0 is BI_RGB).
        std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = clip.width;
        header->biHeight = clip.height;
        header->biPlanes = 1;
        header->biBitCount = 8;
        header->biClrUsed = static_cast<DWORD>(clip.colours);
        memcpy(info.data() + sizeof(BITMAPINFOHEADER), clip.palette.data(), clip.palette.size());
        ::StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, clip.width, clip.height,
                        clip.frames[static_cast<size_t>(frame)].data(), reinterpret_cast<BITMAPINFO*>(info.data()),
                        DIB_RGB_COLORS, SRCCOPY);
      } else {
        ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
      }
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      delete playback;
      ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return ::DefWindowProcA(hwnd, msg, wParam, lParam);
}

class FilterGraph final : public Object<IGraphBuilder>,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IVideoWindow {
 public:
  ~FilterGraph() override {
    StopPlaying();
    DestroyRenderer();
  }

  // IUnknown, shared by every interface.
  ULONG AddRef() override { return Object<IGraphBuilder>::AddRef(); }
  // All four bases must share one count: a reference taken through IMediaControl may be given back
  // through IVideoWindow.
  ULONG Release() override { return Object<IGraphBuilder>::Release(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered with the same pointer whichever interface is asked, since COM clients
    // compare IUnknown pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder || iid == IID_IFilterGraph) {
      *out = static_cast<IGraphBuilder*>(this);
    } else if (iid == IID_IMediaControl) {
      *out = static_cast<IMediaControl*>(this);
    } else if (iid == IID_IMediaEventEx || iid == IID_IMediaEvent) {
      *out = static_cast<IMediaEventEx*>(this);
    } else if (iid == IID_IVideoWindow) {
      *out = static_cast<IVideoWindow*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // IGraphBuilder and IFilterGraph.
  HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
    if (file == nullptr) return E_POINTER;
    // Must come before playback_ is replaced: it ends the sound, whose header points into the old
    // clip's bytes. If the load then fails, the old clip stays rendered but stopped.
    StopPlaying();
    const std::string path = qz::Utf16ToCp1252(std::u16string_view(file));
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return VFW_E_NOT_FOUND;
    const DWORD size = ::GetFileSize(h, nullptr);
    std::vector<uint8_t> bytes;
    bool read = size != INVALID_FILE_SIZE && size <= kMaxClipBytes;
    if (read) {
      bytes.resize(size);
      DWORD got = 0;
      read = ::ReadFile(h, bytes.data(), size, &got, nullptr) && got == size;
    }
    ::CloseHandle(h);
    if (!read) return VFW_E_NOT_FOUND;
    auto playback = std::make_shared<Playback>();
    if (qz::user::avi::Read(bytes.data(), bytes.size(), playback->clip) != qz::user::avi::Result::Ok) {
      return VFW_E_INVALID_FILE_FORMAT;
    }
    std::lock_guard lock(mutex_);
    playback_ = std::move(playback);
    next_ = 0;
    filters_.clear();
    // The first filter bears the file argument as given, path included. The sound renderer is
    // listed only for a clip with sound, and StartSoundLocked looks for it by name.
    filters_.push_back(MakeFilter(file));
    filters_.push_back(MakeFilter(kVideoRendererName));
    if (!playback_->clip.sound.empty()) filters_.push_back(MakeFilter(kSoundRendererName));
    return S_OK;
  }
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (name == nullptr || filter == nullptr) return E_POINTER;
    *filter = nullptr;
    std::lock_guard lock(mutex_);
    for (auto& f : filters_) {
      if (f->name() == std::u16string_view(name)) {
        f->AddRef();
        *filter = f.get();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard lock(mutex_);
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->get() == filter) {
        // Erasing releases the graph's own reference; a client's reference from FindFilterByName
        // keeps the filter alive. Removing the sound renderer before Run makes the clip play
        // silent.
        filters_.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  // IMediaControl.
  HRESULT Run() override {
    std::lock_guard lock(mutex_);
    if (!playback_) return VFW_E_NOT_CONNECTED;
    // StopPlaying clears thread_, not the thread's own end, so once the clip has run out Run does
    // nothing until Stop or another RenderFile.
    if (thread_ != nullptr) return S_OK;
    if (renderer_ != nullptr && !hidden_) ::ShowWindow(renderer_, SW_SHOW);
    StartSoundLocked();
    stop_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    AddRef();  // the playing thread's reference, released as it ends
    thread_ = ::CreateThread(nullptr, 0, &FilterGraph::PlayThread, this, 0, nullptr);
    if (thread_ == nullptr) {
      ::CloseHandle(stop_);
      stop_ = nullptr;
      Release();
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT Stop() override {
    StopPlaying();
    return S_OK;
  }

  // IMediaEventEx.
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG) override {
    if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // Does not wait: the timeout argument is ignored and an empty queue gives E_ABORT at once.
    // Events come out oldest first.
    if (events_.empty()) return E_ABORT;
    *code = events_.front();
    *param1 = 0;
    *param2 = 0;
    events_.pop_front();
    return S_OK;
  }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override {
    std::lock_guard lock(mutex_);
    // A null window or a zero message turns notification off; events are still queued for
    // GetEvent. The instance value comes back as the posted message's lParam.
    notifyWindow_ = reinterpret_cast<HWND>(window);
    notifyMessage_ = static_cast<UINT>(message);
    notifyInstance_ = instance;
    return S_OK;
  }

  // IVideoWindow.
  HRESULT put_Owner(OAHWND owner) override {
    // The old window goes first, even if the new owner is then refused; a null owner just removes
    // it.
    DestroyRenderer();
    const HWND parent = reinterpret_cast<HWND>(owner);
    if (parent == nullptr) return S_OK;
    if (!::IsWindow(parent)) return E_INVALIDARG;
    std::shared_ptr<Playback> playback;
    {
      std::lock_guard lock(mutex_);
      playback = playback_;
    }
    if (!playback) return VFW_E_NOT_CONNECTED;
    RegisterRendererClass();
    RECT client{};
    ::GetClientRect(parent, &client);
    const HWND window = ::CreateWindowExA(0, kRendererClass, "ActiveMovie Window", WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                          client.right, client.bottom, parent, nullptr, nullptr, nullptr);
    if (window == nullptr) return E_FAIL;
    ::SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(new std::shared_ptr<Playback>(std::move(playback))));
    std::lock_guard lock(mutex_);
    renderer_ = window;
    hidden_ = false;
    if (thread_ != nullptr) ::ShowWindow(window, SW_SHOW);
    return S_OK;
  }
  HRESULT put_WindowStyle(LONG style) override {
    if (renderer_ == nullptr) return VFW_E_NOT_CONNECTED;
    // The window's current WS_VISIBLE bit wins over the one in style, and WS_CHILD is forced
    // because the window lives inside its owner. On a hidden window, a style of WS_VISIBLE
    // (0x10000000) is stored as WS_CHILD (0x40000000) alone.
    const LONG_PTR visible = ::GetWindowLongPtrA(renderer_, GWL_STYLE) & WS_VISIBLE;
    ::SetWindowLongPtrA(renderer_, GWL_STYLE, (static_cast<LONG_PTR>(style) & ~WS_VISIBLE) | visible | WS_CHILD);
    return S_OK;
  }
  HRESULT put_BackgroundPalette(LONG) override { return renderer_ != nullptr ? S_OK : VFW_E_NOT_CONNECTED; }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    if (renderer_ == nullptr) return VFW_E_NOT_CONNECTED;
    ::MoveWindow(renderer_, left, top, width, height, TRUE);
    return S_OK;
  }
  HRESULT put_Visible(LONG visible) override {
    if (renderer_ == nullptr) return VFW_E_NOT_CONNECTED;
    // OAFALSE hides, other values show. The choice is kept so that Run does not show a window the
    // client hid; put_Owner resets it.
    hidden_ = visible == OAFALSE;
    ::ShowWindow(renderer_, hidden_ ? SW_HIDE : SW_SHOW);
    return S_OK;
  }
  HRESULT get_Visible(LONG* visible) override {
    if (visible == nullptr) return E_POINTER;
    if (renderer_ == nullptr) return VFW_E_NOT_CONNECTED;
    *visible = ::IsWindowVisible(renderer_) ? OATRUE : OAFALSE;
    return S_OK;
  }

  qz::com::FilterGraphState State() {
    std::lock_guard lock(mutex_);
    qz::com::FilterGraphState s;
    s.frame = playback_ ? playback_->frame.load() : -1;
    s.frames = playback_ ? static_cast<int>(playback_->clip.frames.size()) : 0;
    s.soundPlaying = wave_ != nullptr;
    s.videoWindow = renderer_;
    return s;
  }

 private:
  // The filter's destructor is protected, so unique_ptr has to go through Release, which gives
  // back the one reference a new Filter starts with.
  struct FilterRelease {
    void operator()(Filter* f) const { f->Release(); }
  };
  static std::unique_ptr<Filter, FilterRelease> MakeFilter(std::u16string_view name) {
    return std::unique_ptr<Filter, FilterRelease>(new Filter(std::u16string(name)));
  }

  bool HasSoundRendererLocked() const {
    for (const auto& f : filters_) {
      if (f->name() == kSoundRendererName) return true;
    }
    return false;
  }

  // The card plays 8000 Hz mono 16-bit only; other sound is rendered silent.
  void StartSoundLocked() {
    // Called with mutex_ held. A failure here leaves wave_ null, and Run goes on with the pictures
    // alone.
    const qz::user::avi::Clip& clip = playback_->clip;
    if (!HasSoundRendererLocked() || wave_ != nullptr || clip.soundRate != static_cast<int>(qz::mm::kCardSampleRate) || clip.soundChannels != 1 ||
        clip.soundBits != 16) {
      return;
    }
    const WAVEFORMATEX format = qz::mm::CardFormat();
    HWAVEOUT wave = nullptr;
    if (::waveOutOpen(&wave, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return;
    soundHeader_ = WAVEHDR{};
    soundHeader_.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(clip.sound.data()));
    // Whole 16-bit samples only: 5001 bytes become 5000.
    soundHeader_.dwBufferLength = static_cast<DWORD>(clip.sound.size() & ~size_t{1});
    if (::waveOutPrepareHeader(wave, &soundHeader_, sizeof soundHeader_) != MMSYSERR_NOERROR ||
        ::waveOutWrite(wave, &soundHeader_, sizeof soundHeader_) != MMSYSERR_NOERROR) {
      ::waveOutClose(wave);
      return;
    }
    wave_ = wave;
  }

  void StopSound() {
    HWAVEOUT wave = nullptr;
    {
      std::lock_guard lock(mutex_);
      wave = std::exchange(wave_, nullptr);
    }
    // Reset comes first because it makes the device hand back the queued buffer; unpreparing a
    // header that is still queued fails with WAVERR_STILLPLAYING.
    if (wave == nullptr) return;
    ::waveOutReset(wave);
    ::waveOutUnprepareHeader(wave, &soundHeader_, sizeof soundHeader_);
    ::waveOutClose(wave);
  }

  // Waits with mutex_ free: Play takes it for every frame, so waiting under the lock would hang
  // both threads. Moving the handles out under the lock lets only one caller signal and close
  // them. next_ is left alone, so a clip stopped while showing frame 4 goes on with frame 5 at the
  // next Run.
  void StopPlaying() {
    HANDLE thread = nullptr, stop = nullptr;
    {
      std::lock_guard lock(mutex_);
      thread = std::exchange(thread_, nullptr);
      stop = std::exchange(stop_, nullptr);
    }
    if (thread != nullptr) {
      ::SetEvent(stop);
      ::WaitForSingleObject(thread, INFINITE);
      ::CloseHandle(thread);
      ::CloseHandle(stop);
    }
    StopSound();
  }

  void DestroyRenderer() {
    HWND window = nullptr;
    {
      std::lock_guard lock(mutex_);
      window = std::exchange(renderer_, nullptr);
    }
    if (window != nullptr) ::DestroyWindow(window);
  }

  // Shows each frame for the clip's frame time, then reports the end.
  static DWORD PlayThread(LPVOID self) {
    auto* graph = static_cast<FilterGraph*>(self);
    graph->Play();
    graph->Release();
    return 0;
  }
  void Play() {
    std::shared_ptr<Playback> playback;
    HANDLE stop = nullptr;
    {
      std::lock_guard lock(mutex_);
      playback = playback_;
      stop = stop_;
    }
    const int count = static_cast<int>(playback->clip.frames.size());
    // Each frame's end is fixed before the frame is shown: whoever watches the frame and moves the
    // clock then always moves it from a time the wait already counts from, and frames keep their
    // pace however late this thread wakes.
    ULONGLONG due = ::GetTickCount64();
    for (;;) {
      int frame = 0;
      HWND renderer = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (next_ >= count) break;
        frame = next_++;
        renderer = renderer_;
      }
      // With frameMs 100 and a start at 1000, frames end at 1100, 1200 and 1300; if the first wait
      // returns at 1130, the second frame gets 70 ms and the schedule holds.
      due += playback->clip.frameMs;
      playback->frame.store(frame);
      // Posted, not sent: the window's thread may be inside StopPlaying waiting for this thread,
      // and a send would then never return.
      if (renderer != nullptr) ::PostMessageA(renderer, kFrameMessage, 0, 0);
      // A signalled stop event leaves here without queueing EC_COMPLETE; when the frame's time
      // runs out, the loop goes on to the next frame.
      if (qz::user::MsgWaitUntil(1, &stop, due, 0, 0) == WAIT_OBJECT_0) return;
    }
    std::lock_guard lock(mutex_);
    // Reached once the last frame has had its full time, or at once if no frames are left to show.
    events_.push_back(EC_COMPLETE);
    if (notifyWindow_ != nullptr && notifyMessage_ != 0) {
      ::PostMessageA(notifyWindow_, notifyMessage_, 0, notifyInstance_);
    }
  }

  std::mutex mutex_;
  std::shared_ptr<Playback> playback_;
  int next_ = 0;
  std::vector<std::unique_ptr<Filter, FilterRelease>> filters_;
  std::deque<LONG> events_;
  HWND notifyWindow_ = nullptr;
  UINT notifyMessage_ = 0;
  LONG_PTR notifyInstance_ = 0;
  HWND renderer_ = nullptr;
  bool hidden_ = false;
  HANDLE thread_ = nullptr;
  HANDLE stop_ = nullptr;
  HWAVEOUT wave_ = nullptr;
  // Has to stay valid while wave_ is set: the device uses it until StopSound unprepares it.
  WAVEHDR soundHeader_{};
};

}  // namespace

namespace qz::com {

HRESULT CreateFilterGraph(REFIID iid, void** out) {
  auto* graph = new FilterGraph();
  // The new graph starts with one reference, QueryInterface makes it 2 and Release leaves the
  // caller's 1. For an interface it does not have, the count goes from 1 to 0 and the graph is
  // destroyed.
  const HRESULT hr = graph->QueryInterface(iid, out);
  graph->Release();
  return hr;
}

FilterGraphState StateOf(IUnknown* graph) {
  // Null and objects of other classes both fail the cast and give a default state.
  auto* g = dynamic_cast<FilterGraph*>(graph);
  return g != nullptr ? g->State() : FilterGraphState{};
}

}  // namespace qz::com
