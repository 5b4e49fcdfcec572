// Window objects: binding handles to objects (temporary and permanent), subclassing existing windows,
// the destruction path through PostNcDestroy, and the geometry helpers with logic of their own.
#include <gtest/gtest.h>

#include <vector>

#include "framework/afxwin.h"

namespace {

// A window class of the platform's own, with a procedure that is not the framework's.
std::vector<UINT> g_rawSeen;
// Logs each message before acting on it, so a test can tell whether a message got as far as the
// window's own procedure. The fixed answer of 100 to WM_APP + 6 marks a result that came from
// here.
LRESULT RawProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_rawSeen.push_back(msg);
  if (msg == WM_APP + 6) return 100;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
constexpr const char* kRawClass = "FrameworkTestRaw";

bool RegisterRaw() {
  // The static runs the registration once and keeps its outcome. A second RegisterClassA with the
  // same name would fail, although the class is there.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RawProc;
    wc.lpszClassName = kRawClass;
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

// For a child window the menu parameter of CreateWindowExA carries the control id, which is why id
// is cast to HMENU.
HWND MakeRaw(DWORD style = WS_POPUP, HWND parent = nullptr, int id = 0) {
  EXPECT_TRUE(RegisterRaw());
  return CreateWindowExA(0, kRawClass, "raw", style, 10, 10, 50, 40, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

bool Saw(UINT msg) {
  for (UINT m : g_rawSeen) {
    if (m == msg) return true;
  }
  return false;
}

// Looks up a window's temporary object from inside a message handler and asks for idle clean-up there.
class Prober : public CWnd {
 public:
  HWND target = nullptr;
  // Starts at -1, so that an expected 0 proves the handler ran and freed nothing, and not that it
  // was skipped.
  int freedInside = -1;
  bool stillNamesTarget = false;

 protected:
  afx_msg LRESULT OnProbe(WPARAM, LPARAM) {
    // The temporary is looked up before the clean-up is asked for, so the pointer would dangle if
    // the clean-up deleted it while this handler is still running.
    CWnd* temp = CWnd::FromHandle(target);
    freedInside = qz::afx::FreeTemporaryWindows();
    stillNamesTarget = temp->m_hWnd == target;  // ASan reports it if the object went
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Prober, CWnd)
ON_MESSAGE(WM_APP, OnProbe)
END_MESSAGE_MAP()

TEST(WindowObjects, TemporariesLastUntilIdleOutsideHandlersAndBoundObjectsStay) {
  CWinApp app;
  const HWND raw = MakeRaw();
  Prober bound;
  ASSERT_TRUE(bound.CreateEx(0, nullptr, "bound", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));

  CWnd* temp = CWnd::FromHandle(raw);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->m_hWnd, raw);
  // A second lookup answers the same temporary, while FromHandlePermanent doesn't count it as a
  // binding.
  EXPECT_EQ(CWnd::FromHandle(raw), temp);
  EXPECT_EQ(CWnd::FromHandlePermanent(raw), nullptr);
  EXPECT_EQ(CWnd::FromHandle(bound.m_hWnd), &bound);
  EXPECT_EQ(CWnd::FromHandlePermanent(bound.m_hWnd), &bound);
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);

  // Inside a handler the temporaries stay, whatever asks for idle work.
  bound.target = raw;
  bound.SendMessage(WM_APP);
  EXPECT_EQ(bound.freedInside, 0);
  EXPECT_TRUE(bound.stillNamesTarget);

  // The idle pass deletes them; the bound object is untouched.
  EXPECT_TRUE(app.OnIdle(0));
  EXPECT_FALSE(app.OnIdle(1));
  // Zero here shows that the idle pass above had already removed the temporary made for raw.
  EXPECT_EQ(qz::afx::FreeTemporaryWindows(), 0);
  EXPECT_EQ(CWnd::FromHandle(bound.m_hWnd), &bound);
  ASSERT_NE(CWnd::FromHandle(raw), nullptr);
  EXPECT_EQ(CWnd::FromHandle(raw)->m_hWnd, raw);
  // The two lookups above shared one new temporary, so a single object is freed.
  EXPECT_EQ(qz::afx::FreeTemporaryWindows(), 1);

  // A handle that is no longer a window resolves to nothing.
  ASSERT_TRUE(DestroyWindow(raw));
  EXPECT_EQ(CWnd::FromHandle(raw), nullptr);
}

class Sub : public CWnd {
 protected:
  afx_msg LRESULT OnFive(WPARAM, LPARAM) { return 55; }
  // Default() hands the current message to the procedure the window had before it was subclassed.
  // For a raw window that gives 100, and the added 1 shows that both the handler and RawProc took
  // part: 101.
  afx_msg LRESULT OnSix(WPARAM, LPARAM) { return Default() + 1; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Sub, CWnd)
ON_MESSAGE(WM_APP + 5, OnFive)
ON_MESSAGE(WM_APP + 6, OnSix)
END_MESSAGE_MAP()

TEST(WindowObjects, SubclassingRoutesAnExistingWindowThroughTheMapAndGivesItBack) {
  const HWND raw = MakeRaw();
  const auto rawProc = reinterpret_cast<LONG_PTR>(&RawProc);
  Sub sub;
  ASSERT_TRUE(sub.SubclassWindow(raw));
  EXPECT_EQ(CWnd::FromHandlePermanent(raw), &sub);
  EXPECT_EQ(GetWindowLongPtrA(raw, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&AfxWndProc));

  g_rawSeen.clear();
  EXPECT_EQ(SendMessageA(raw, WM_APP + 5, 0, 0), 55);
  // A handler that doesn't call Default() ends the message there, so RawProc doesn't see it.
  // WM_APP + 7 has no entry in the map and does get through.
  EXPECT_FALSE(Saw(WM_APP + 5));
  EXPECT_EQ(SendMessageA(raw, WM_APP + 6, 0, 0), 101);  // Default() reached the window's own procedure
  EXPECT_TRUE(Saw(WM_APP + 6));
  SendMessageA(raw, WM_APP + 7, 0, 0);
  EXPECT_TRUE(Saw(WM_APP + 7));

  // A window is bound to one object at a time.
  Sub second;
  // Both refusals must leave the first binding and the installed procedure as they were, which the
  // two checks after them confirm.
  EXPECT_FALSE(second.SubclassWindow(raw));
  EXPECT_FALSE(second.Attach(raw));
  EXPECT_EQ(CWnd::FromHandlePermanent(raw), &sub);
  EXPECT_EQ(GetWindowLongPtrA(raw, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&AfxWndProc));

  // Giving the window back clears the object's handle, restores the earlier procedure and removes
  // the binding. The window itself lives on and is used again below.
  EXPECT_EQ(sub.UnsubclassWindow(), raw);
  EXPECT_EQ(sub.m_hWnd, nullptr);
  EXPECT_EQ(GetWindowLongPtrA(raw, GWLP_WNDPROC), rawProc);
  EXPECT_EQ(CWnd::FromHandlePermanent(raw), nullptr);
  g_rawSeen.clear();
  // With the map out of the way RawProc receives the message, and DefWindowProcA answers 0 for it
  // in place of 55.
  EXPECT_EQ(SendMessageA(raw, WM_APP + 5, 0, 0), 0);
  EXPECT_TRUE(Saw(WM_APP + 5));

  // Attach binds without taking the messages.
  CWnd attached;
  ASSERT_TRUE(attached.Attach(raw));
  EXPECT_EQ(CWnd::FromHandlePermanent(raw), &attached);
  EXPECT_EQ(GetWindowLongPtrA(raw, GWLP_WNDPROC), rawProc);
  // Detaching is needed before sub can take the window again, since a window is bound to one
  // object at a time. It also keeps attached from destroying the window when it goes out of scope.
  EXPECT_EQ(attached.Detach(), raw);
  EXPECT_EQ(CWnd::FromHandlePermanent(raw), nullptr);

  // Destroyed while subclassed: the window's own procedure still sees its last messages, and the object
  // is unbound.
  ASSERT_TRUE(sub.SubclassWindow(raw));
  g_rawSeen.clear();
  ASSERT_TRUE(DestroyWindow(raw));
  EXPECT_TRUE(Saw(WM_DESTROY));
  EXPECT_TRUE(Saw(WM_NCDESTROY));
  EXPECT_EQ(sub.m_hWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(raw), nullptr);
}

TEST(WindowObjects, CreatingWithAClassOfItsOwnProcedureSubclassesTheNewWindow) {
  ASSERT_TRUE(RegisterRaw());
  Sub sub;
  // The class brings RawProc as its procedure, so CreateEx has to subclass the new window for the
  // message map to be reached. The results match those of SubclassWindow: 55 from the map alone,
  // 101 through Default().
  ASSERT_TRUE(sub.CreateEx(0, kRawClass, "own", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  g_rawSeen.clear();
  EXPECT_EQ(sub.SendMessage(WM_APP + 5), 55);
  EXPECT_EQ(sub.SendMessage(WM_APP + 6), 101);
  EXPECT_TRUE(Saw(WM_APP + 6));
  EXPECT_FALSE(Saw(WM_APP + 5));
}

int g_postNcDestroy = 0;
int g_deleted = 0;

// Owns itself: PostNcDestroy deletes the object, so it must be made with new and not be touched
// once its window is gone. Calls and deletions are counted apart, so that a skipped call and a
// deletion by another route can be told from each other.
class HeapWnd : public CWnd {
 public:
  ~HeapWnd() override { ++g_deleted; }

 protected:
  void PostNcDestroy() override {
    ++g_postNcDestroy;
    delete this;
  }
};

class RefusingWnd : public HeapWnd {
 protected:
  // An answer of -1 to WM_CREATE makes the creation fail after the window has begun to exist, so
  // the clean-up must come through the destruction path.
  afx_msg int OnCreate(LPCREATESTRUCT) { return -1; }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(RefusingWnd, HeapWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

TEST(WindowObjects, AHeapWindowIsDeletedOnceWhicheverWayItsWindowGoes) {
  struct Case {
    const char* how;
    // The lambdas capture nothing and so convert to a plain function pointer. They return void, as
    // the ASSERT_ macros require; a failed one leaves just its lambda, and the counts are still
    // checked.
    void (*run)();
    int deletions;
  };
  const Case cases[] = {
      {"a parent destroyed with its two children",
       [] {
         auto* parent = new HeapWnd;
         ASSERT_TRUE(parent->CreateEx(0, nullptr, "parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
         for (UINT id : {1u, 2u}) {
           ASSERT_TRUE((new HeapWnd)->Create(nullptr, "child", WS_VISIBLE, CRect(0, 0, 5, 5), parent, id));
         }
         // The handle is copied first because parent is deleted during DestroyWindow and can't be
         // read afterwards. The children go with their parent, which makes three deletions.
         const HWND h = parent->m_hWnd;
         ASSERT_TRUE(DestroyWindow(h));
         EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
       },
       3},
      {"closed (WM_CLOSE's default)",
       [] {
         auto* w = new HeapWnd;
         ASSERT_TRUE(w->CreateEx(0, nullptr, "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
         SendMessageA(w->m_hWnd, WM_CLOSE, 0, 0);
       },
       1},
      {"through its own DestroyWindow",
       [] {
         auto* w = new HeapWnd;
         ASSERT_TRUE(w->CreateEx(0, nullptr, "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
         EXPECT_TRUE(w->DestroyWindow());
       },
       1},
      {"its WM_CREATE refused",
       [] { EXPECT_FALSE((new RefusingWnd)->CreateEx(0, nullptr, "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)); }, 1},
      {"its class unknown",
       [] { EXPECT_FALSE((new HeapWnd)->CreateEx(0, "NoSuchClass", "w", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)); },
       1},
  };
  // In the last two cases CreateEx fails, yet PostNcDestroy must still run once and delete the
  // object. A caller must therefore not delete such an object after a failed creation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    g_postNcDestroy = 0;
    g_deleted = 0;
    c.run();
    EXPECT_EQ(g_postNcDestroy, c.deletions);
    EXPECT_EQ(g_deleted, c.deletions);
  }
}

TEST(WindowObjects, AnObjectDestroysTheWindowItIsBoundToWhenItGoes) {
  HWND h;
  {
    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "scoped", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    h = w.m_hWnd;
    // An object already bound to a window refuses to create another. The first window stays, and h
    // is the one the checks after the scope look at.
    EXPECT_FALSE(w.CreateEx(0, nullptr, "again", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
  }
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

// Makes a child window object from inside its own WM_CREATE, as frame windows do.
class Nesting : public CWnd {
 public:
  CWnd child;
  HWND seenInCreate = nullptr;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT) {
    // The handle is recorded here to show that the object is bound before its WM_CREATE handler
    // runs; creating the child with this as its parent depends on that.
    seenInCreate = m_hWnd;
    return child.Create(nullptr, "child", WS_VISIBLE, CRect(0, 0, 5, 5), this, 7) ? 0 : -1;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Nesting, CWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

TEST(WindowObjects, AWindowMadeInsideAnotherWindowsCreationIsBoundToItsOwnObject) {
  Nesting outer;
  ASSERT_TRUE(outer.CreateEx(0, nullptr, "outer", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
  EXPECT_EQ(outer.seenInCreate, outer.m_hWnd);
  ASSERT_NE(outer.child.m_hWnd, nullptr);
  // While the outer creation is still under way, the inner one must bind to child and not to
  // outer, and the outer binding must survive it.
  EXPECT_NE(outer.child.m_hWnd, outer.m_hWnd);
  EXPECT_EQ(CWnd::FromHandlePermanent(outer.m_hWnd), &outer);
  EXPECT_EQ(CWnd::FromHandlePermanent(outer.child.m_hWnd), &outer.child);
  EXPECT_EQ(GetParent(outer.child.m_hWnd), outer.m_hWnd);
  // A window made afterwards by the platform alone, of a framework class, stays unbound.
  const HWND loose =
      CreateWindowExA(0, AfxRegisterWndClass(0), "loose", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(CWnd::FromHandlePermanent(loose), nullptr);
  // No object is bound to this window, so nothing else here would destroy it.
  DestroyWindow(loose);
}

TEST(WindowObjects, ChildrenAreFoundByIdAndTextComesBackAsACString) {
  CWnd parent;
  // The byte 0xE9 lies outside ASCII, so the round trip through GetWindowText also covers text
  // that a seven-bit path would spoil.
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "Caf\xe9 parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  CWnd bound;
  ASSERT_TRUE(bound.Create(nullptr, "bound", 0, CRect(0, 0, 5, 5), &parent, 11));
  const HWND raw = MakeRaw(WS_CHILD, parent.m_hWnd, 12);

  EXPECT_EQ(parent.GetDlgItem(11), &bound);
  // A child without an object of its own is still answered, through a temporary for its handle; an
  // id that no child has gives null.
  ASSERT_NE(parent.GetDlgItem(12), nullptr);
  EXPECT_EQ(parent.GetDlgItem(12)->m_hWnd, raw);
  EXPECT_EQ(parent.GetDlgItem(13), nullptr);
  EXPECT_EQ(bound.GetDlgCtrlID(), 11);
  EXPECT_EQ(bound.GetParent(), &parent);

  CString text;
  parent.GetWindowText(text);
  EXPECT_EQ(text, CString("Caf\xe9 parent"));
  bound.SetWindowText("");
  bound.GetWindowText(text);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(WindowObjects, CenterWindowCentresOverOwnerParentOrScreenAndStaysOnTheScreen) {
  RECT screen;
  GetWindowRect(GetDesktopWindow(), &screen);
  // The expected rectangles below are worked out for a screen of 1024 by 768, so the test stops
  // here on any other size.
  ASSERT_EQ(screen.right, 1024);
  ASSERT_EQ(screen.bottom, 768);

  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr));
  CWnd edgeOwner;
  ASSERT_TRUE(edgeOwner.CreateEx(0, nullptr, "edge", WS_POPUP | WS_VISIBLE, 950, 700, 60, 40, nullptr, nullptr));
  CWnd hiddenOwner;
  ASSERT_TRUE(hiddenOwner.CreateEx(0, nullptr, "hidden", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr));

  struct Case {
    const char* what;
    DWORD style;
    CWnd* parentOrOwner;
    CWnd* alternate;
    CRect expected;  // window rectangle, screen coordinates (a child's: client coordinates of its parent)
  };
  // The window is 200 by 100. On the screen its left is (1024 - 200) / 2 = 412 and its top (768 -
  // 100) / 2 = 334. The owner's centre is 250,200, which gives 150,150. The edge owner's centre is
  // 980,720, which would give 880,670 and a right edge of 1080, so the window is moved back to
  // 824,668. In the parent's client area, (300 - 200) / 2 and (200 - 100) / 2 both give 50.
  const Case cases[] = {
      {"no owner: the screen", WS_POPUP, nullptr, nullptr, CRect(412, 334, 612, 434)},
      {"over its owner", WS_POPUP, &owner, nullptr, CRect(150, 150, 350, 250)},
      {"over the alternate owner", WS_POPUP, nullptr, &owner, CRect(150, 150, 350, 250)},
      {"a hidden owner counts as none", WS_POPUP, &hiddenOwner, nullptr, CRect(412, 334, 612, 434)},
      {"kept on the screen", WS_POPUP, &edgeOwner, nullptr, CRect(824, 668, 1024, 768)},
      {"a child in its parent's client area", WS_CHILD, &owner, nullptr, CRect(50, 50, 250, 150)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "w", c.style, 0, 0, 200, 100,
                           c.parentOrOwner ? c.parentOrOwner->m_hWnd : nullptr, nullptr));
    w.CenterWindow(c.alternate);
    CRect r;
    w.GetWindowRect(&r);
    // GetWindowRect answers in screen coordinates, so a child's corner is converted to its
    // parent's client area before the comparison; the size stays the same.
    if (c.style & WS_CHILD) {
      CPoint tl = r.TopLeft();
      c.parentOrOwner->ScreenToClient(&tl);
      r = CRect(tl, r.Size());
    }
    EXPECT_EQ(r, c.expected) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  }
}

}  // namespace
