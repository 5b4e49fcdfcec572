// The X11 presenter. Only the event thread calls Xlib; everyone else queues a command and writes a byte
// to a pipe the thread polls beside the X connection.
#include "display/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/codepage.h"
#include "display/surfaces.h"
#include "user/windowdefaults.h"
#include "user/userinput.h"
#include "user/windowevents.h"

namespace qz::display {
namespace {

// What the X side needs to know of a top-level window, read on the thread that changed it.
struct WindowState {
  // Minimised windows count as not shown, so the X side has one flag to follow for both cases.
  bool shown = false;
  RECT rect{};
  std::string title;  // UTF-8
  bool shaped = false;
  std::vector<RECT> region;
  std::vector<HWND> ownedAbove;  // the windows it owns (and theirs) above it, nearest first
};

// One entry of the queue to the event thread. Sync uses state, Put uses picture and Flush uses
// ticket; Destroy needs just the handle. Everything is carried by value, so the event thread need
// not read a window that may have changed since.
struct Command {
  enum Kind { Sync, Put, Destroy, Flush } kind;
  HWND hwnd = nullptr;
  WindowState state;
  Picture picture;
  uint64_t ticket = 0;
};

// The event thread's record of one X window. state is what was last applied, and Apply compares
// the next state with it to leave out needless title, move and shape requests.
struct XWindow {
  Window id = 0;
  bool mapped = false;
  WindowState state;
  Picture picture;  // the last pixels, for exposures
};

// Translates a keysym to a virtual key, or 0 for a key without a translation, which Handle then
// drops. Letters, digits and F1 to F12 are consecutive in both sets, so an offset is enough: XK_c
// is XK_a + 2 and gives 'C'. Left and right modifiers fall together.
BYTE VirtualKeyOf(KeySym s) {
  if (s >= XK_a && s <= XK_z) return static_cast<BYTE>('A' + (s - XK_a));
  if (s >= XK_A && s <= XK_Z) return static_cast<BYTE>('A' + (s - XK_A));
  if (s >= XK_0 && s <= XK_9) return static_cast<BYTE>('0' + (s - XK_0));
  if (s >= XK_F1 && s <= XK_F12) return static_cast<BYTE>(VK_F1 + (s - XK_F1));
  switch (s) {
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
      return VK_TAB;
    case XK_space:
      return VK_SPACE;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
      return VK_MENU;
    case XK_Left:
      return VK_LEFT;
    case XK_Right:
      return VK_RIGHT;
    case XK_Up:
      return VK_UP;
    case XK_Down:
      return VK_DOWN;
    case XK_Home:
      return VK_HOME;
    case XK_End:
      return VK_END;
    case XK_Prior:
      return VK_PRIOR;
    case XK_Next:
      return VK_NEXT;
    case XK_Insert:
      return VK_INSERT;
    case XK_Delete:
      return VK_DELETE;
    case XK_semicolon:
      return 0xBA;
    case XK_equal:
      return 0xBB;
    case XK_comma:
      return 0xBC;
    case XK_minus:
      return 0xBD;
    case XK_period:
      return 0xBE;
    case XK_slash:
      return 0xBF;
    case XK_grave:
      return 0xC0;
    case XK_bracketleft:
      return 0xDB;
    case XK_backslash:
      return 0xDC;
    case XK_bracketright:
      return 0xDD;
    case XK_apostrophe:
      return 0xDE;
    default:
      return 0;
  }
}

// Set once by the event thread and read by callers in Wake and Flush, hence atomic.
std::atomic<bool> g_lost{false};

// Only the event thread talks to the server, so a lost connection stops that thread alone: it says so
// and sleeps for good, and the program goes on headless (Xlib would end the process if this returned).
int OnConnectionLost(Display*) {
  if (!g_lost.exchange(true)) std::fprintf(stderr, "qz30: the X display went away; carrying on without it\n");
  for (;;) pause();
}

class X11Presenter : public Presenter, public user::WindowSink {
 public:
  // Sets up the connection, then the sinks, then the thread, then the existing windows. Each way
  // of returning false comes before the registrations and the thread start, so StartX11 can delete
  // a presenter that failed to open.
  bool Open(const std::string& name) {
    // Has to come before the other Xlib calls: the connection is opened on this thread and used on
    // another.
    XInitThreads();
    XSetIOErrorHandler(OnConnectionLost);
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display_) {
      const char* tried = name.empty() ? std::getenv("DISPLAY") : name.c_str();
      if (tried && *tried)
        std::fprintf(stderr, "qz30: cannot open the X display \"%s\"\n", tried);
      else
        std::fprintf(stderr, "qz30: cannot open the X display: DISPLAY is not set\n");
      return false;
    }
    int event, error;
    if (!XShapeQueryExtension(display_, &event, &error)) {
      std::fprintf(stderr, "qz30: the X display has no SHAPE extension\n");
      XCloseDisplay(display_);
      display_ = nullptr;
      return false;
    }
    const int screen = DefaultScreen(display_);
    visual_ = DefaultVisual(display_, screen);
    depth_ = DefaultDepth(display_, screen);
    root_ = RootWindow(display_, screen);
    // Pixels are handed over as 0x00RRGGBB words; other visuals get them converted.
    direct_ = depth_ >= 24 && visual_->red_mask == 0xFF0000 && visual_->green_mask == 0xFF00 &&
              visual_->blue_mask == 0xFF && ImageByteOrder(display_) == LSBFirst;
    // The last Xlib call made here; once the thread below runs, the connection is its own.
    gc_ = XCreateGC(display_, root_, 0, nullptr);
    // Non-blocking on both ends: Run drains the pipe until a read finds nothing, and a writer
    // holding lock_ cannot get stuck on a full pipe. A full pipe already wakes the thread, so a
    // lost byte does no harm.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Registered before the windows are enumerated, so one created in between is not missed. A
    // window seen both ways is merely synced twice.
    user::AddWindowSink(this);
    AddPresenter(this);
    thread_ = std::thread([this] { Run(); });
    // Windows that exist already.
    std::vector<HWND> tops;
    EnumWindows(
        [](HWND h, LPARAM list) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    for (HWND h : tops) QueueSync(h);
    return true;
  }

  // Answers from ids_, the locked copy of the window ids, because windows_ belongs to the event
  // thread.
  unsigned long WindowOf(HWND top) {
    std::lock_guard lock(lock_);
    auto it = ids_.find(top);
    return it == ids_.end() ? 0 : it->second;
  }

  // Queues a numbered marker behind the commands already waiting and sleeps until Run has answered
  // that number or a later one. The wait releases lock_, so the event thread can take the queue. A
  // lost connection gives false even though Wake marks the tickets as done.
  bool Flush(int timeoutMs) {
    std::unique_lock lock(lock_);
    const uint64_t ticket = ++lastTicket_;
    Command c{Command::Flush};
    c.ticket = ticket;
    commands_.push_back(std::move(c));
    Wake();
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return doneTicket_ >= ticket; }) &&
           !g_lost.load();
  }

  // Presenter: new pixels of a top-level window.
  void SurfaceUpdated(HWND top) override {
    Command c{Command::Put, top};
    // The pixels are copied before lock_ is taken, so the event thread is not held up by the copy.
    if (!CopySurface(top, c.picture)) return;
    std::lock_guard lock(lock_);
    // A newer picture replaces one not yet shown.
    for (Command& q : commands_)
      if (q.kind == Command::Put && q.hwnd == top) {
        // The entry keeps its place in the queue. Whoever queued it has already woken the thread,
        // so no new byte is needed. Ten quick repaints thus cost one upload at most per pass.
        q.picture = std::move(c.picture);
        return;
      }
    commands_.push_back(std::move(c));
    Wake();
  }

  // WindowSink: what changes on the X side.
  void WindowChanged(HWND hwnd, user::WindowChange change) override {
    using user::WindowChange;
    switch (change) {
      case WindowChange::Destroyed: {
        std::lock_guard lock(lock_);
        commands_.push_back(Command{Command::Destroy, hwnd});
        Wake();
        return;
      }
      case WindowChange::Created:
      case WindowChange::Visibility:
      case WindowChange::Geometry:
      case WindowChange::ZOrder:
      case WindowChange::Text:
      case WindowChange::Region:
        QueueSync(hwnd);
        return;
      default:
        return;
    }
  }

 private:
  // Takes a snapshot of the window on the calling thread and queues it for Apply. The window calls
  // are made before lock_ is taken, so they never run under it.
  void QueueSync(HWND hwnd) {
    if (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) {
      // A top-level window that became a child is drawn inside its parent's X window from now on; its own
      // would stay on the screen with its last picture, over the parent.
      std::lock_guard lock(lock_);
      // ids_ tells whether an X window exists; a window that has always been a child has none and
      // queues nothing.
      if (ids_.count(hwnd)) {
        commands_.push_back(Command{Command::Destroy, hwnd});
        Wake();
      }
      return;
    }
    Command c{Command::Sync, hwnd};
    c.state.shown = IsWindowVisible(hwnd) && !IsIconic(hwnd);
    GetWindowRect(hwnd, &c.state.rect);
    char title[256] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    c.state.title = Cp1252ToUtf8(title);
    c.state.shaped = gdi::WindowRegionRects(hwnd, c.state.region);
    // Walks up the z-order from the window and follows each neighbour's owner chain to see whether
    // it leads back here. With a dialog owned by this window and a popup owned by the dialog, both
    // are listed. The limits of 64 windows and 16 owners bound the walk.
    for (HWND up = GetWindow(hwnd, GW_HWNDPREV); up && c.state.ownedAbove.size() < 64; up = GetWindow(up, GW_HWNDPREV)) {
      HWND owner = GetWindow(up, GW_OWNER);
      for (int depth = 0; owner && owner != hwnd && depth < 16; ++depth) owner = GetWindow(owner, GW_OWNER);
      if (owner == hwnd) c.state.ownedAbove.push_back(up);
    }
    std::lock_guard lock(lock_);
    commands_.push_back(std::move(c));
    Wake();
  }

  // Called after a command is queued. Once the connection is lost it empties the queue, which
  // would otherwise grow without end, and answers the waiting flushes.
  void Wake() {  // under lock_
    if (g_lost.load()) {
      commands_.clear();  // nobody will carry them out
      doneTicket_ = lastTicket_;
      done_.notify_all();
      return;
    }
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &b, 1);
  }

  // The event thread's loop: sleep, take the whole queue, carry it out, handle the X events, then
  // answer a flush. Commands run without lock_, so other threads can go on queueing meanwhile.
  void Run() {
    for (;;) {
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Xlib may already have read events into its own queue, where poll on the socket cannot see
      // them; sleeping then would leave them unhandled.
      if (XPending(display_) == 0) poll(fds, 2, -1);
      char drain[64];
      // The pipe is emptied before the queue is taken. A command queued after the swap leaves its
      // byte in the pipe and wakes the next poll; drained the other way round, it could be left
      // waiting.
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      std::deque<Command> todo;
      {
        std::lock_guard lock(lock_);
        todo.swap(commands_);
      }
      uint64_t flushed = 0;
      for (Command& c : todo) {
        switch (c.kind) {
          case Command::Sync:
            Apply(c.hwnd, c.state);
            break;
          case Command::Put:
            Show(c.hwnd, std::move(c.picture));
            break;
          case Command::Destroy:
            Forget(c.hwnd);
            break;
          case Command::Flush:
            // Tickets grow along the queue, so the last one seen also answers the earlier ones:
            // after 4 and 5, doneTicket_ becomes 5 and both callers wake.
            flushed = c.ticket;
            break;
        }
      }
      // A flush also waits for the events the server sent before it (an exposure of a window mapped
      // from outside), so they are handled before it is answered.
      if (flushed) XSync(display_, False);
      XFlush(display_);
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        Handle(e);
      }
      if (flushed) {
        // Handling events may have sent new requests, such as repaints after an exposure. This
        // second round trip makes sure the server has done those too before the flush is answered.
        XSync(display_, False);
        std::lock_guard lock(lock_);
        doneTicket_ = std::max(doneTicket_, flushed);
        done_.notify_all();
      }
    }
  }

  // Brings the X window in line with a snapshot. It is created the first time the window is shown;
  // hiding it later just unmaps it, so its id and picture remain.
  void Apply(HWND hwnd, const WindowState& s) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) {
      // The window may have been destroyed while the snapshot waited. Creating an X window for it
      // now could leave one that no later Destroy would remove.
      if (!s.shown || !IsWindow(hwnd)) return;
      XSetWindowAttributes a{};
      a.override_redirect = True;
      // Without a background the server paints nothing of its own on exposure, which avoids a
      // flash before the picture is put.
      a.background_pixmap = None;
      a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                     KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
      // X refuses a window of zero width or height, so an empty rectangle at 10,10 starts as one
      // pixel.
      const int w = std::max<LONG>(1, s.rect.right - s.rect.left), h = std::max<LONG>(1, s.rect.bottom - s.rect.top);
      XWindow xw;
      xw.id = XCreateWindow(display_, root_, s.rect.left, s.rect.top, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixmap | CWEventMask, &a);
      it = windows_.emplace(hwnd, std::move(xw)).first;
      byId_[it->second.id] = hwnd;
      std::lock_guard lock(lock_);
      ids_[hwnd] = it->second.id;
      it->second.state.shown = false;
      // Records the geometry just created, so the comparison below does not send a needless move.
      // For a normal rectangle the two are equal at once.
      it->second.state.rect = {s.rect.left, s.rect.top, s.rect.left + w, s.rect.top + h};
    }
    XWindow& xw = it->second;
    if (s.title != xw.state.title) XStoreName(display_, xw.id, s.title.c_str());
    const RECT& r = s.rect;
    // An empty rectangle is skipped, as X would reject the size; the X window keeps its last
    // geometry.
    if (!EqualRect(&r, &xw.state.rect) && r.right > r.left && r.bottom > r.top)
      XMoveResizeWindow(display_, xw.id, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                        static_cast<unsigned>(r.bottom - r.top));
    if (s.shaped) {
      std::vector<XRectangle> rects;
      for (const RECT& q : s.region) {
        if (q.right <= q.left || q.bottom <= q.top) continue;
        rects.push_back({static_cast<short>(q.left), static_cast<short>(q.top),
                         static_cast<unsigned short>(q.right - q.left), static_cast<unsigned short>(q.bottom - q.top)});
      }
      // With no rectangles left this sets an empty shape, and nothing of the window shows.
      // YXBanded promises the server a sorted, banded list; the filter above keeps the order it
      // was given.
      XShapeCombineRectangles(display_, xw.id, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                              ShapeSet, YXBanded);
    } else if (xw.state.shaped) {
      // A None mask removes the shape and restores the full rectangle. It is sent when the
      // previous state had a region.
      XShapeCombineMask(display_, xw.id, ShapeBounding, 0, 0, None, ShapeSet);
    }
    if (s.shown && !xw.mapped) {
      // Mapping makes the server send an exposure, and Handle answers it from the stored picture.
      XMapRaised(display_, xw.id);
      xw.mapped = true;
    } else if (!s.shown && xw.mapped) {
      XUnmapWindow(display_, xw.id);
      xw.mapped = false;
    } else if (s.shown) {
      XRaiseWindow(display_, xw.id);
    }
    // Raised, it stays below the windows it owns, as it is in the program.
    if (s.shown)
      for (HWND up : s.ownedAbove)
        if (auto o = windows_.find(up); o != windows_.end() && o->second.mapped) XRaiseWindow(display_, o->second.id);
    xw.state = s;
  }

  // Stores the picture and draws all of it. A picture for a window without an X window is dropped.
  void Show(HWND hwnd, Picture picture) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    it->second.picture = std::move(picture);
    Put(it->second, 0, 0, it->second.picture.width, it->second.picture.height);
  }

  // Draws the part x, y, w, h of the stored picture at the same place in the window. The part is
  // clipped first, because after a resize an exposure can reach past the older picture: with a
  // picture 100 wide, x 80 and w 50 become w 20.
  void Put(XWindow& xw, int x, int y, int w, int h) {
    Picture& p = xw.picture;
    if (p.width <= 0 || p.height <= 0) return;
    x = std::clamp(x, 0, p.width), y = std::clamp(y, 0, p.height);
    w = std::min(w, p.width - x), h = std::min(h, p.height - y);
    if (w <= 0 || h <= 0) return;
    std::vector<uint32_t> copy;
    char* data = reinterpret_cast<char*>(p.pixels.data());
    if (!direct_) {
      // Another visual: place each colour under its mask.
      copy.resize(p.pixels.size());
      // Finds the lowest bit of the mask and its width, then shifts the channel there. With red
      // under 0xFF and blue under 0xFF0000, the pixel 0x112233 becomes 0x332211. An empty mask
      // gives 0, which also keeps the search for its first bit from running on.
      auto place = [](uint32_t v, unsigned long mask) -> uint32_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        int bits = 0;
        while ((mask >> (shift + bits)) & 1) ++bits;
        return static_cast<uint32_t>(((v >> (8 - std::min(bits, 8))) << shift) & mask);
      };
      for (size_t i = 0; i < p.pixels.size(); ++i) {
        const uint32_t v = p.pixels[i];
        copy[i] = place((v >> 16) & 0xFF, visual_->red_mask) | place((v >> 8) & 0xFF, visual_->green_mask) |
                  place(v & 0xFF, visual_->blue_mask);
      }
      data = reinterpret_cast<char*>(copy.data());
    }
    // The image borrows the pixels without copying them, so data has to live until XPutImage
    // returns.
    XImage* image = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, data,
                                 static_cast<unsigned>(p.width), static_cast<unsigned>(p.height), 32, 0);
    if (!image) return;
    if (!direct_) image->byte_order = LSBFirst;
    XPutImage(display_, xw.id, gc_, image, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // XDestroyImage frees the data it finds, but this buffer belongs to a vector.
    image->data = nullptr;  // ours
    XDestroyImage(image);
  }

  // The id is needed for byId_, so that entry goes before the record that holds it. Events still
  // on their way for the window then find no entry in Handle and are ignored.
  void Forget(HWND hwnd) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return;
    XDestroyWindow(display_, it->second.id);
    byId_.erase(it->second.id);
    windows_.erase(it);
    std::lock_guard lock(lock_);
    ids_.erase(hwnd);
  }

  void Handle(XEvent& e) {
    auto found = byId_.find(e.xany.window);
    if (found == byId_.end()) return;
    HWND hwnd = found->second;
    // Apply and Forget keep byId_ and windows_ in step, so this finds an existing record and does
    // not add one.
    XWindow& xw = windows_[hwnd];
    switch (e.type) {
      case Expose:
        Put(xw, e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
        break;
      case MotionNotify:
        // Root coordinates serve as screen coordinates, since the X windows are placed at the
        // windows' own screen rectangles.
        input::MouseMove({e.xmotion.x_root, e.xmotion.y_root});
        break;
      case ButtonPress:
      case ButtonRelease: {
        // X buttons 1, 2, 3 are left, middle, right; the wheel's 4 and 5 are not buttons here.
        static const int kButton[4] = {-1, 0, 2, 1};
        const unsigned b = e.xbutton.button;
        if (b < 1 || b > 3) break;
        // A window manager does not hand focus to override-redirect windows, so a press has to
        // claim it or the keys would go elsewhere.
        if (e.type == ButtonPress) XSetInputFocus(display_, xw.id, RevertToParent, CurrentTime);
        input::MouseButton(kButton[b], e.type == ButtonPress, {e.xbutton.x_root, e.xbutton.y_root});
        break;
      }
      case KeyPress:
      case KeyRelease: {
        // Index 0 asks for the unshifted keysym, so Shift with 1 still reports the key '1'; Shift
        // itself arrives as its own key.
        const BYTE vk = VirtualKeyOf(XLookupKeysym(&e.xkey, 0));
        if (vk) input::Key(vk, e.type == KeyPress);
        break;
      }
      case FocusIn:
        // The check keeps a focus event from activating a window that is already in the
        // foreground.
        if (GetForegroundWindow() != hwnd) SetForegroundWindow(hwnd);
        break;
      default:
        break;
    }
  }

  Display* display_ = nullptr;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Window root_ = 0;
  GC gc_{};
  bool direct_ = true;
  // Read end, then write end: Run polls the first and Wake writes to the second.
  int wake_[2] = {-1, -1};
  std::thread thread_;  // runs until the process ends

  // Event thread only.
  std::unordered_map<HWND, XWindow> windows_;
  std::unordered_map<Window, HWND> byId_;

  // Guards the four members below. The event thread holds it briefly to take commands, publish ids
  // and answer flushes.
  std::mutex lock_;
  std::condition_variable done_;
  std::deque<Command> commands_;
  std::unordered_map<HWND, unsigned long> ids_;
  uint64_t lastTicket_ = 0, doneTicket_ = 0;
};

// Allocated and never freed, so the lock stays usable while static objects are being destroyed at
// exit.
std::mutex& StartLock() {
  static auto* m = new std::mutex;
  return *m;
}
X11Presenter* g_presenter = nullptr;  // under StartLock; lives until the process ends

}  // namespace

// The lock is held across the whole opening, so two threads starting at once get one presenter.
// After a failure g_presenter stays null and a later call tries again.
bool StartX11(const std::string& display) {
  std::lock_guard lock(StartLock());
  if (g_presenter) return true;
  auto* p = new X11Presenter;
  if (!p->Open(display)) {
    delete p;
    return false;
  }
  g_presenter = p;
  return true;
}

bool X11Running() {
  std::lock_guard lock(StartLock());
  return g_presenter != nullptr;
}

// The pointer is used after the lock is released; that holds because a published presenter is
// never deleted.
unsigned long X11WindowOf(HWND top) {
  X11Presenter* p;
  {
    std::lock_guard lock(StartLock());
    p = g_presenter;
  }
  return p ? p->WindowOf(top) : 0;
}

// StartLock is released before the wait, so a slow flush does not block the other calls here.
// Without a presenter nothing is pending, and the answer is true.
bool X11Flush(int timeoutMs) {
  X11Presenter* p;
  {
    std::lock_guard lock(StartLock());
    p = g_presenter;
  }
  return p ? p->Flush(timeoutMs) : true;
}

}  // namespace qz::display
