// The video windows' common base and the dropped file lists: the size class of a picture, the state
// window held over the whole window, commands and drops going to the listener, and DROPFILES blocks read
// within their size.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "call_state_wnd.h"
#include "drop_files.h"
#include "video_drop_sink.h"
#include "com/oledrag.h"
#include "framework/afxole.h"
#include "framework/afxwin.h"
#include "video_wnd.h"
#include "win32.h"

namespace {

// One side that reaches a limit is enough for a class: 100 x 300 is 3 by its height alone, though
// its width is below even the small 128. The classes do not fall steadily with size, as 127 x 95
// gives 2 where 128 x 96 gives 1.
TEST(VideoWndRules, SizeClassOfAPicture) {
  const videownd::Size s{128, 96}, m{176, 144}, l{352, 288};
  struct Case {
    int w, h, cls;
  } cases[] = {
      {352, 288, 3}, {400, 100, 3}, {100, 300, 3},  // not smaller than large both ways
      {351, 287, 2}, {176, 100, 2}, {100, 144, 2},  // medium
      {128, 96, 1},  {175, 143, 1}, {128, 10, 1},   // smaller than medium, not smaller than small both ways
      {127, 95, 2},  {1, 1, 2},                     // smaller than small both ways: 2
  };
  for (const Case& c : cases) EXPECT_EQ(videownd::SizeClassOf(c.w, c.h, s, m, l), c.cls) << c.w << " x " << c.h;
}

// Builds a DROPFILES block by hand: a 20-byte head with the list's offset at byte 0 and the wide
// flag at byte 16, the rest zero. The list is appended right after the head whatever the offset
// says, so a row can state an offset that disagrees with the data.
std::vector<uint8_t> Block(uint32_t offset, uint32_t wide, const std::vector<uint8_t>& list) {
  std::vector<uint8_t> b(20, 0);
  std::memcpy(b.data(), &offset, 4);
  std::memcpy(b.data() + 16, &wide, 4);
  b.insert(b.end(), list.begin(), list.end());
  return b;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Wide(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

TEST(DropFiles, ListsAreReadWithinTheBlock) {
  using List = std::vector<std::string>;
  // 300 characters is more than MAX_PATH, 260, so the whole list is refused although it ends
  // properly.
  const std::string longName(300, 'a');
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool ok;
    List names;
  } cases[] = {
      {"two names", Block(20, 0, Bytes(std::string("C:\\a.txt\0D:\\b c.doc\0\0", 22))), true, {"C:\\a.txt", "D:\\b c.doc"}},
      {"an empty list", Block(20, 0, {0, 0}), true, {}},
      {"wide names", Block(20, 1, Wide(std::u16string(u"C:\\\u00e9t\u00e9.txt\0x\0\0", 15))), true, {"C:\\\xe9t\xe9.txt", "x"}},
      {"the list after a gap", Block(24, 0, Bytes(std::string("\xff\xff\xff\xff" "abc\0\0", 9))), true, {"abc"}},
      {"no double zero", Block(20, 0, Bytes(std::string("C:\\a.txt\0", 9))), false, {}},
      {"no end at all", Block(20, 0, Bytes("C:\\a.txt")), false, {}},
      {"an offset inside the head", Block(8, 0, Bytes(std::string("x\0\0", 3))), false, {}},
      {"an offset past the end", Block(4000, 0, Bytes(std::string("x\0\0", 3))), false, {}},
      {"a name longer than a path", Block(20, 0, Bytes(longName + std::string("\0\0", 2))), false, {}},
      {"half a wide character at the end", Block(20, 1, {'x', 0, 0}), false, {}},
      {"shorter than the head", std::vector<uint8_t>(19, 0), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto names = dropfiles::Read(c.block.data(), c.block.size());
    // An assert rather than an expect: it leaves the test here, so names is not dereferenced when
    // it holds nothing.
    ASSERT_EQ(names.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*names, c.names);
    }
  }
  EXPECT_FALSE(dropfiles::Read(nullptr, 100).has_value());
  // Each name gets its own zero and one more closes the list: 1 + 1 + 2 + 1 + 1 = 6 bytes.
  EXPECT_EQ(dropfiles::Join({"a", "bc"}), std::string("a\0bc\0\0", 6));

  // The dialog's sink passes only a list that has names.
  std::vector<std::string> given;
  CVideoDropSink sink([&](LPCSTR files) {
    std::string all;
    for (LPCSTR p = files; *p; p += std::strlen(p) + 1) all += std::string(p) + "|";
    given.push_back(all);
  });
  // The same eleven rows go through the sink, and three reach the callback: the refused blocks and
  // the empty list leave no entry.
  for (const Case& c : cases) sink.OnDrop(c.block.data(), c.block.size());
  EXPECT_EQ(given, (std::vector<std::string>{"C:\\a.txt|D:\\b c.doc|", "C:\\\xe9t\xe9.txt|x|", "abc|"}));
}

// A listener that records what reaches it.
struct Listener final : IVideoWndListener {
  virtual ~Listener() = default;
  std::vector<WPARAM> commands;
  std::vector<HANDLE> drops;
  std::vector<std::vector<uint8_t>> blocks;
  void OnCommand(CVideoWnd*, WPARAM wParam, LPARAM) override { commands.push_back(wParam); }
  void OnDropFiles(CVideoWnd*, HANDLE drop) override { drops.push_back(drop); }
  void OnDrop(const void* block, size_t size) override {
    const auto* b = static_cast<const uint8_t*>(block);
    blocks.emplace_back(b, b + size);
  }
};

class CPlainVideoWnd : public CVideoWnd {
 public:
  int Restart(int) override { return 0; }
  CVideoBase* GetVideoObject() override { return nullptr; }
};

TEST(VideoWnd, HoldsTheStatePictureAndPassesCommandsAndDropsToItsListener) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                              nullptr));
  for (BOOL notify : {FALSE, TRUE}) {
    SCOPED_TRACE(notify);
    // Fresh objects for each pass keep the recorded lists empty at the start. The video window is
    // declared last and so destroyed first, before the listener and the state window it was given.
    Listener listener;
    CCallStateWnd state;
    CPlainVideoWnd video;
    ASSERT_TRUE(video.Create(10, 20, &parent, &listener, &state, notify));
    CRect r;
    video.GetWindowRect(&r);
    // The parent is a borderless popup at 0, 0, so the child's position is the same on the screen:
    // 10 + 176 = 186 and 20 + 132 = 152.
    EXPECT_EQ(r, CRect(10, 20, 186, 152));
    EXPECT_TRUE(video.IsWindowVisible());
    EXPECT_EQ(::GetParent(state.m_hWnd), video.m_hWnd);
    EXPECT_TRUE(state.GetStyle() & WS_CHILD);
    state.GetWindowRect(&r);
    EXPECT_EQ(r, CRect(10, 20, 186, 152));
    video.SetWindowPos(nullptr, 0, 0, 240, 180, SWP_NOMOVE | SWP_NOZORDER);
    state.GetClientRect(&r);
    EXPECT_EQ(r.Size(), CSize(240, 180)) << "the state picture follows the window's size";

    video.SendMessage(WM_COMMAND, 1234, 0);
    // Only commands depend on the notify flag; the drop sent next is expected in both passes.
    EXPECT_EQ(listener.commands, notify ? std::vector<WPARAM>{1234} : std::vector<WPARAM>{});
    video.SendMessage(kWmDropFiles, 77, 0);
    EXPECT_EQ(listener.drops, std::vector<HANDLE>{reinterpret_cast<HANDLE>(77)});
    EXPECT_EQ(video.GetSizeClass(CRect(0, 0, 10, 10)), 2) << "without a video object";
    EXPECT_TRUE(video.GetSizeClassRect(1).IsRectEmpty());
    EXPECT_EQ(video.SendMessage(WM_ERASEBKGND, 0, 0), 0);
  }
  parent.DestroyWindow();
}

// An OLE drop on the registered window: a file list goes to the listener as its DROPFILES block, and
// only while drops are not disabled; other data is not taken.
TEST(VideoWnd, AFileListDroppedOnTheRegisteredWindowReachesTheListener) {
  // OLE drag and drop needs OleInitialize on the window's thread, and it must be up before the
  // drop target is registered.
  OleInitialize(nullptr);
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                              nullptr));
  Listener listener;
  CCallStateWnd state;
  CPlainVideoWnd video;
  ASSERT_TRUE(video.Create(10, 20, &parent, &listener, &state, FALSE));
  // Releases the data object it is given, so each call needs a new one. Copy and move are both
  // offered, and the effect that comes back shows which the window took.
  const auto drop = [&](IDataObject* data) {
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT hr = qz::com::DropOnWindow(video.m_hWnd, POINT{5, 5}, 0, data, DROPEFFECT_COPY | DROPEFFECT_MOVE,
                                             &effect, true);
    data->Release();
    return std::pair{hr, effect};
  };
  const std::vector<uint8_t> list = qz::com::MakeDropFiles({"C:\\a.bin", "C:\\b c.txt"});
  // This drop must come before RegisterDropTarget: it shows that an unregistered window takes
  // nothing.
  EXPECT_EQ(drop(qz::com::CreateDataObject({{CF_HDROP, list}})).first, DRAGDROP_E_NOTREGISTERED);
  ASSERT_TRUE(video.RegisterDropTarget());
  EXPECT_EQ(drop(qz::com::CreateDataObject({{CF_HDROP, list}})), (std::pair{DRAGDROP_S_DROP, DWORD{DROPEFFECT_COPY}}));
  // Exactly one block also shows that the drop before registration delivered none, and guards the
  // index below.
  ASSERT_EQ(listener.blocks.size(), 1u);
  EXPECT_EQ(listener.blocks[0], list);
  EXPECT_EQ(drop(qz::com::CreateDataObject({{CF_TEXT, {'x', 0}}})).first, DRAGDROP_S_CANCEL);
  EXPECT_EQ(listener.blocks.size(), 1u) << "no file list, nothing taken";
  // Destroying the parent takes the registered child with it while OLE is still up.
  parent.DestroyWindow();
  OleUninitialize();
}

}  // namespace
