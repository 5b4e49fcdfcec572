// The framework's OLE drag and drop: a window's COleDropTarget sees the drag in its client
// coordinates and reads the data through COleDataObject; a COleDataSource's drag delivers its cached
// block and the target's effect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/afxole.h"
#include "user/userinput.h"

namespace {

// A target that logs its calls as text and takes dropped files. Entering records the point and
// whether files are on offer, dropping copies out the first file name, and the tests read both
// once the drag is over.
class FileDropTarget : public COleDropTarget {
 public:
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD keys, CPoint point) override {
    calls.push_back("enter " + std::to_string(point.x) + "," + std::to_string(point.y));
    hasFiles = data->IsDataAvailable(CF_HDROP);
    entered = true;
    return Effect(keys);
  }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject*, DWORD keys, CPoint) override { return Effect(keys); }
  void OnDragLeave(CWnd*) override { calls.push_back("leave"); }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, CPoint point) override {
    calls.push_back("drop " + std::to_string(effect) + " " + std::to_string(point.x) + "," + std::to_string(point.y));
    HGLOBAL block = data->GetGlobalData(CF_HDROP);
    if (!block) return FALSE;
    char name[260] = {};
    DragQueryFileA(block, 0, name, sizeof name);
    dropped = name;
    // The block from GetGlobalData belongs to the caller, so it is freed as soon as the name has
    // been copied.
    GlobalFree(block);
    return TRUE;
  }
  // Control asks for a copy, anything else for a move. DROPEFFECT_MOVE is 2, the number in the
  // expected "drop 2".
  static DROPEFFECT Effect(DWORD keys) { return keys & MK_CONTROL ? DROPEFFECT_COPY : DROPEFFECT_MOVE; }
  std::vector<std::string> calls;
  bool hasFiles = false;
  // Atomic because the second test's user thread polls it while the dragging thread sets it.
  std::atomic<bool> entered{false};
  std::string dropped;
};

class AfxOle : public testing::Test {
 protected:
  void SetUp() override {
    // OLE has to be initialized on this thread before a window can be registered as a drop target.
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
    ASSERT_TRUE(wnd_.CreateEx(0, nullptr, "drop", WS_POPUP | WS_VISIBLE, 200, 100, 100, 100, nullptr, nullptr));
  }
  void TearDown() override {
    wnd_.DestroyWindow();
    OleUninitialize();
  }
  CWnd wnd_;
};

TEST_F(AfxOle, ATargetSeesTheDragInItsClientAreaAndReadsTheFiles) {
  FileDropTarget target;
  ASSERT_TRUE(target.Register(&wnd_));
  IDataObject* data = qz::com::CreateDataObject({{CF_HDROP, qz::com::MakeDropFiles({"C:\\x.bmp"})}});
  DWORD effect = 0;
  // The window's corner is at 200,100 and it has no border, so screen point 210,130 arrives as
  // 10,30. No keys are held, hence the move.
  EXPECT_EQ(qz::com::DropOnWindow(wnd_.m_hWnd, POINT{210, 130}, 0, data, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect),
            DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  EXPECT_TRUE(target.hasFiles);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"enter 10,30", "drop 2 10,30"}));
  EXPECT_EQ(target.dropped, "C:\\x.bmp");
  // A target of the framework's own takes nothing.
  target.Revoke();
  COleDropTarget nothing;
  ASSERT_TRUE(nothing.Register(&wnd_));
  EXPECT_EQ(qz::com::DropOnWindow(wnd_.m_hWnd, POINT{210, 130}, 0, data, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  nothing.Revoke();
  data->Release();
}

TEST_F(AfxOle, ADataSourcesDragDeliversItsCachedBlock) {
  FileDropTarget target;
  ASSERT_TRUE(target.Register(&wnd_));
  COleDataSource source;
  const std::vector<uint8_t> block = qz::com::MakeDropFiles({"C:\\out.bmp"});
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, block.size());
  std::memcpy(GlobalLock(h), block.data(), block.size());
  GlobalUnlock(h);
  // The source takes the block over here, so the test never frees h.
  source.CacheGlobalData(CF_HDROP, h);
  qz::input::MouseMove(POINT{10, 10});
  // The button must be down before DoDragDrop starts, because the drag lasts only while it is
  // held.
  qz::input::MouseButton(0, true, POINT{10, 10});
  // DoDragDrop blocks this thread until the drag ends, so a second one plays the user. It moves to
  // 250,150, inside the window, and lets go only after the target has been entered.
  std::thread user([&] {
    qz::input::MouseMove(POINT{250, 150});
    while (!target.entered.load()) usleep(1000);
    qz::input::MouseButton(0, false, POINT{250, 150});
  });
  EXPECT_EQ(source.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE), DROPEFFECT_MOVE);
  user.join();
  EXPECT_EQ(target.dropped, "C:\\out.bmp");
}

}  // namespace
