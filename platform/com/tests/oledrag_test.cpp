// OLE drag and drop: registration and its refusals, a drag with the pointer (keys reaching the target,
// Escape cancelling, the drop's effect), the drop of a file manager on a window of another process with
// the file list and a picture carried, the file list as DragQueryFile reads it, and the drag records.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/oledrag.h"
#include "com/oledrag_record.h"
#include "test_env.h"
#include "user/userinput.h"

namespace {

// Records what reaches it; answers copy with Ctrl, move without, none over the left 10 pixels.
class RecordingTarget : public qz::com::Object<IDropTarget> {
 public:
  // `effect` comes in as the effects the source allows and goes out as the one chosen. A format
  // the data does not carry leaves `files` or `dibSize` as it was.
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    Add("enter", keys, pt);
    std::vector<uint8_t> block;
    if (qz::com::DataBytes(data, CF_HDROP, block)) files = Names(block);
    std::vector<uint8_t> dib;
    if (qz::com::DataBytes(data, CF_DIB, dib)) dibSize = dib.size();
    *effect = Answer(keys, pt, *effect);
    return S_OK;
  }
  HRESULT DragOver(DWORD keys, POINTL pt, DWORD* effect) override {
    Add("over", keys, pt);
    *effect = Answer(keys, pt, *effect);
    return S_OK;
  }
  HRESULT DragLeave() override {
    Add("leave", 0, POINTL{0, 0});
    return S_OK;
  }
  // The list is asked for again here instead of being taken from DragEnter, so `dropped` shows
  // whether the data could still be read at the drop. It is empty when it could not.
  HRESULT Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    Add("drop", keys, pt);
    std::vector<uint8_t> block;
    dropped = qz::com::DataBytes(data, CF_HDROP, block) ? Names(block) : std::vector<std::string>{};
    *effect = Answer(keys, pt, *effect);
    return S_OK;
  }

  // DragQueryFile wants a global handle, so the bytes are copied into a movable block first. Index
  // 0xFFFFFFFF asks for the number of names, and DragFinish frees the block.
  static std::vector<std::string> Names(const std::vector<uint8_t>& block) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, block.size());
    std::memcpy(GlobalLock(h), block.data(), block.size());
    GlobalUnlock(h);
    std::vector<std::string> names;
    const UINT count = DragQueryFileA(h, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      char name[260];
      DragQueryFileA(h, i, name, sizeof name);
      names.emplace_back(name);
    }
    DragFinish(h);
    return names;
  }
  // Hands out a copy made under the lock, so a caller can walk it while a drag on another thread
  // goes on adding calls.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  // Compares beginnings only: "enter" finds "enter left 350,40", while a whole line such as "over
  // ctrl left 351,41" pins keys and place too.
  bool Saw(const std::string& call) {
    for (const auto& c : Calls()) {
      if (c.rfind(call, 0) == 0) return true;
    }
    return false;
  }

  // Not under `mu`, which covers only `calls`, polled by other threads during a drag. The tests
  // read these once the drop call has returned, and the child reads them between messages.
  std::vector<std::string> files, dropped;
  size_t dibSize = 0;

 private:
  // The key picks the wish and the mask holds it to what the source allows. Without Ctrl and with
  // copy alone allowed, move (2) & copy (1) is 0, which is DROPEFFECT_NONE.
  static DWORD Answer(DWORD keys, POINTL pt, DWORD allowed) {
    (void)pt;
    return (keys & MK_CONTROL ? DROPEFFECT_COPY : DROPEFFECT_MOVE) & allowed;
  }
  // Builds the text the tests compare, such as "over ctrl left 351,41": the call, then the keys
  // held in this fixed order, then the point. A change of format breaks the expected strings and
  // the child's log.
  void Add(const char* what, DWORD keys, POINTL pt) {
    std::lock_guard lock(mu);
    calls.push_back(std::string(what) + (keys & MK_CONTROL ? " ctrl" : "") + (keys & MK_LBUTTON ? " left" : "") + " " +
                    std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// A source that keeps the drag going while the left button is down and drops when it is up. Escape
// is looked at first, so it cancels whatever the button does.
class Source : public qz::com::Object<IDropSource> {
 public:
  HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
    ++queries;
    if (escape) return DRAGDROP_S_CANCEL;
    return keys & MK_LBUTTON ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD effect) override {
    lastFeedback = effect;
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
  // Both are written on the thread that drags and read by the thread playing the user. The first
  // query tells that thread that DoDragDrop is running and input may begin.
  std::atomic<int> queries{0};
  std::atomic<DWORD> lastFeedback{0};
};

// The static's initialiser registers the class on the first call only, as a second registration in
// the same process would fail. A plain popup has no frame, so client offsets add straight to its
// position: 10,10 in a window at 500,500 is 510,510 on the screen.
HWND TopLevel(const char* title, int x, int y, int w, int h) {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QzDragTestWindow";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExA(0, "QzDragTestWindow", title, WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr, nullptr,
                         nullptr);
}

// A data object that offers the file list alone. The caller owns the reference and must release
// it.
IDataObject* Files(const std::vector<std::string>& paths) {
  return qz::com::CreateDataObject({{CF_HDROP, qz::com::MakeDropFiles(paths)}});
}

class OleDrag : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OleInitialize(nullptr), S_OK); }
  // Objects are counted after OLE is closed, so each test has to release its targets, sources and
  // data, and revoke its windows, before it ends.
  void TearDown() override {
    OleUninitialize();
    EXPECT_EQ(qz::com::LiveObjectCount(), 0) << "every reference given was released";
  }
};

TEST_F(OleDrag, RegistrationAndItsRefusals) {
  HWND w = TopLevel("target", 0, 0, 100, 100);
  auto* target = new RecordingTarget;
  EXPECT_EQ(RegisterDragDrop(nullptr, target), DRAGDROP_E_INVALIDHWND);
  EXPECT_EQ(RegisterDragDrop(w, nullptr), E_INVALIDARG);
  ASSERT_EQ(RegisterDragDrop(w, target), S_OK);
  // A window holds one target at a time, and even the same target again is refused.
  EXPECT_EQ(RegisterDragDrop(w, target), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_NE(GetPropA(w, "OleDropTargetInterface"), nullptr) << "marked for the session";
  EXPECT_EQ(RevokeDragDrop(w), S_OK);
  EXPECT_EQ(RevokeDragDrop(w), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(GetPropA(w, "OleDropTargetInterface"), nullptr);
  // SetUp initialised OLE once, so this takes the count to zero. The OleInitialize below restores
  // it, which TearDown's own OleUninitialize relies on.
  OleUninitialize();
  EXPECT_EQ(RegisterDragDrop(w, target), E_OUTOFMEMORY) << "OLE is not initialised";
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  target->Release();
  DestroyWindow(w);
}

// A file manager's drop in this process, on a child of the registered window: the registered parent
// gets it; the key state decides the effect; an effect the source does not allow leaves.
TEST_F(OleDrag, ADropReachesTheRegisteredWindowAboveWithItsKeys) {
  HWND parent = TopLevel("target", 100, 100, 200, 200);
  HWND child =
      CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, parent, nullptr, nullptr, nullptr);
  auto* target = new RecordingTarget;
  ASSERT_EQ(RegisterDragDrop(parent, target), S_OK);
  IDataObject* data = Files({"C:\\pics\\one.bmp", "C:\\pics\\two.bmp"});
  // 99 equals none of the effects expected below, so a result that was never written would show.
  DWORD effect = 99;
  // The point is on the screen: the child covers 110 to 160 both ways, so 120,130 lies on it. The
  // target, registered on the parent, is told the same numbers, and without Ctrl it answers move.
  EXPECT_EQ(qz::com::DropOnWindow(child, POINT{120, 130}, 0, data, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect),
            DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  EXPECT_EQ(target->files, (std::vector<std::string>{"C:\\pics\\one.bmp", "C:\\pics\\two.bmp"}));
  EXPECT_EQ(target->dropped, target->files);
  EXPECT_EQ(target->Calls(), (std::vector<std::string>{"enter 120,130", "over 120,130", "drop 120,130"}));

  EXPECT_EQ(qz::com::DropOnWindow(child, POINT{120, 130}, MK_CONTROL, data, DROPEFFECT_COPY, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // The target wants move, the source offers copy only: nothing is dropped.
  EXPECT_EQ(qz::com::DropOnWindow(child, POINT{120, 130}, 0, data, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  // A refused drop still closes the visit that the enter opened. DragLeave is given neither keys
  // nor a point, so it is recorded as 0,0.
  EXPECT_EQ(target->Calls().back(), "leave 0,0");
  ASSERT_EQ(RevokeDragDrop(parent), S_OK);
  // With the parent revoked no window up the chain has a target, which is told apart from a target
  // that declines.
  EXPECT_EQ(qz::com::DropOnWindow(child, POINT{120, 130}, 0, data, DROPEFFECT_COPY, &effect), DRAGDROP_E_NOTREGISTERED);
  data->Release();
  target->Release();
  DestroyWindow(parent);
}

// A drag with the pointer: the target sees the button and Ctrl, the release drops with the target's
// effect; Escape cancels and leaves.
TEST_F(OleDrag, ADragFollowsThePointerAndTheKeys) {
  HWND from = TopLevel("source", 0, 0, 100, 100);
  HWND to = TopLevel("target", 300, 0, 100, 100);
  auto* target = new RecordingTarget;
  ASSERT_EQ(RegisterDragDrop(to, target), S_OK);
  IDataObject* data = Files({"C:\\a.bmp"});
  auto* source = new Source;

  // The button must be down before DoDragDrop starts, since Source answers "drop" as soon as it
  // sees it up.
  qz::input::MouseMove(POINT{50, 50});
  qz::input::MouseButton(0, true, POINT{50, 50});
  // DoDragDrop holds this thread until the drag ends, so another one plays the user. Each step
  // waits until the drag has seen the one before; without that the release could come before the
  // target knew of Ctrl.
  std::thread user([&] {
    while (source->queries.load() == 0) usleep(1000);
    qz::input::MouseMove(POINT{350, 40});
    while (!target->Saw("enter")) usleep(1000);
    qz::input::Key(VK_CONTROL, true);
    // Moving one pixel after Ctrl goes down gives the next call a text of its own, so the wait
    // below cannot be met by an earlier one.
    qz::input::MouseMove(POINT{351, 41});
    while (!target->Saw("over ctrl left 351,41")) usleep(1000);
    qz::input::MouseButton(0, false, POINT{351, 41});
  });
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  user.join();
  // Ctrl is let go only after the drag, so that the drop still counts as a copy and the next drag
  // starts without it.
  qz::input::Key(VK_CONTROL, false);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(target->Calls().front(), "enter left 350,40");
  EXPECT_EQ(target->Calls().back().rfind("drop", 0), 0u) << target->Calls().back();
  EXPECT_EQ(target->dropped, (std::vector<std::string>{"C:\\a.bmp"}));
  EXPECT_EQ(source->lastFeedback.load(), DROPEFFECT_COPY);

  // Escape while over the target.
  auto* second = new Source;
  qz::input::MouseMove(POINT{50, 50});
  qz::input::MouseButton(0, true, POINT{50, 50});
  // The log still holds the first drag, which ended with a drop. A last entry that begins with
  // "enter" therefore means the second drag has reached the target.
  std::thread escaping([&] {
    while (second->queries.load() == 0) usleep(1000);
    qz::input::MouseMove(POINT{360, 50});
    while (target->Calls().back().rfind("enter", 0) != 0) usleep(1000);
    qz::input::Key(VK_ESCAPE, true);
    qz::input::Key(VK_ESCAPE, false);
  });
  EXPECT_EQ(DoDragDrop(data, second, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
  escaping.join();
  // Escape ended the drag with the button still down, so it is let go here to leave the input
  // state as it was.
  qz::input::MouseButton(0, false, POINT{360, 50});
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(target->Calls().back(), "leave 0,0");
  second->Release();
  source->Release();
  data->Release();
  // The registration holds a reference to the target. It is revoked while the window exists, or
  // the count in TearDown would not come to zero.
  RevokeDragDrop(to);
  target->Release();
  DestroyWindow(from);
  DestroyWindow(to);
}

// The child writes this file and the test polls it, so both processes have to arrive at the same
// root.
std::string LogPath() { return qztest::Root() + "/drop-target.log"; }

// A registered window in a process of its own that writes what it was given.
QZTEST_CHILD_ROLE(drop_target) {
  // The values 10 and 11 tell which of the two set-up steps failed.
  if (OleInitialize(nullptr) != S_OK) return 10;
  // The registered window is a child, as a panel in a dialog is.
  HWND w = TopLevel("remote target", 500, 500, 100, 100);
  HWND panel =
      CreateWindowExA(0, "QzDragTestWindow", "", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, w, nullptr, nullptr, nullptr);
  auto* target = new RecordingTarget;
  if (RegisterDragDrop(panel, target) != S_OK) return 11;
  // Written beside the log and renamed over it, so the polling test reads a whole text or the one
  // before, never half of one. It comes after the registration: once "ready" is seen, a drop can
  // be taken.
  std::ofstream(LogPath() + ".tmp") << "ready\n";
  rename((LogPath() + ".tmp").c_str(), LogPath().c_str());
  SetTimer(w, 1, 20, nullptr);  // the loop looks at what was dropped at least this often
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    DispatchMessageA(&m);
    // A list that is not empty marks a finished drop. Clearing it below makes the log be written
    // once a drop, while the recorded calls go on adding up.
    if (!target->dropped.empty()) {
      std::ofstream out(LogPath() + ".tmp");
      for (const auto& c : target->Calls()) out << c << "\n";
      for (const auto& f : target->dropped) out << "file " << f << "\n";
      out << "dib " << target->dibSize << "\n";
      out.close();
      rename((LogPath() + ".tmp").c_str(), LogPath().c_str());
      target->dropped.clear();
    }
  }
  return 0;
}

// A log that does not exist yet reads as an empty string, so the waits can begin before the child
// has written anything.
std::string ReadLog() {
  std::ifstream in(LogPath());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Between processes the file list and a whole 320 x 240 picture travel with the drag, and the effect
// comes back.
TEST_F(OleDrag, ADropOnAnotherProcessCarriesTheFilesAndThePicture) {
  const int pid = qztest::SpawnSelf("drop_target");
  ASSERT_GT(pid, 1);
  for (int i = 0; i < 10000 && ReadLog() != "ready\n"; ++i) usleep(1000);
  HWND w = nullptr;
  for (int i = 0; i < 5000 && !(w = FindWindowA("QzDragTestWindow", "remote target")); ++i) usleep(1000);
  ASSERT_NE(w, nullptr);
  // 40 bytes of header and 320 * 240 * 3 = 230400 of pixels make 230440, the size the child must
  // report. The content is mere filler, as the target notes only the length.
  std::vector<uint8_t> dib(40 + 320 * 240 * 3, 0x5A);
  IDataObject* data = qz::com::CreateDataObject({{CF_HDROP, qz::com::MakeDropFiles({"C:\\in\\x.bmp"})}, {CF_DIB, dib}});
  DWORD effect = 99;
  // Outside the panel nothing takes it; on the panel (client 20,30 of the dialog) it is dropped.
  EXPECT_EQ(qz::com::DropOnWindow(w, POINT{80, 80}, 0, data, DROPEFFECT_COPY, &effect, true), DRAGDROP_S_CANCEL);
  // With the last argument true the point counts from the window's client corner: 20,30 in the
  // window at 500,500 arrives as 520,530, inside the panel that begins at 510,510.
  EXPECT_EQ(qz::com::DropOnWindow(w, POINT{20, 30}, MK_CONTROL, data, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect, true),
            DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // The "dib" line is written last and the log is replaced in one step, so once it is there the
  // log is complete.
  for (int i = 0; i < 10000 && ReadLog().find("dib") == std::string::npos; ++i) usleep(1000);
  // Comparing the whole text also shows that the first drop, beside the panel, never reached the
  // target.
  EXPECT_EQ(ReadLog(), "enter ctrl 520,530\nover ctrl 520,530\ndrop ctrl 520,530\nfile C:\\in\\x.bmp\ndib 230440\n");
  data->Release();
  // The child's message loop has no end of its own, so it is killed and then waited for.
  kill(pid, SIGKILL);
  qztest::WaitChild(pid);
}

// A drag with the pointer onto a window of another process, which the session's table places: the
// drop there carries the file list, and the target's effect comes back.
TEST_F(OleDrag, ADragWithThePointerReachesAWindowOfAnotherProcess) {
  const int pid = qztest::SpawnSelf("drop_target");
  ASSERT_GT(pid, 1);
  for (int i = 0; i < 10000 && ReadLog() != "ready\n"; ++i) usleep(1000);
  ASSERT_EQ(ReadLog(), "ready\n");
  HWND from = TopLevel("source", 0, 0, 100, 100);
  IDataObject* data = Files({"C:\\a.bmp"});
  auto* source = new Source;
  qz::input::MouseMove(POINT{50, 50});
  qz::input::MouseButton(0, true, POINT{50, 50});
  std::thread user([&] {
    while (source->queries.load() == 0) usleep(1000);
    // Over the child's panel (client 10,10 of its window at 500,500), which answers move.
    qz::input::MouseMove(POINT{520, 530});
    // The button is let go only after the other process's answer has come back as feedback. The
    // wait is bounded, so a lost answer ends in a failed check and not in a hang.
    for (int i = 0; i < 10000 && source->lastFeedback.load() != DROPEFFECT_MOVE; ++i) usleep(1000);
    qz::input::MouseButton(0, false, POINT{520, 530});
  });
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(data, source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  user.join();
  EXPECT_EQ(effect, DROPEFFECT_MOVE);
  for (int i = 0; i < 10000 && ReadLog().find("dib") == std::string::npos; ++i) usleep(1000);
  const std::string log = ReadLog();
  // How many "over" calls come in between depends on timing, so only the beginning and the end are
  // compared. The drop carries no "left", because the button is already up by then.
  EXPECT_EQ(log.rfind("enter left 520,530\n", 0), 0u) << log;
  EXPECT_NE(log.find("drop 520,530\nfile C:\\a.bmp\n"), std::string::npos) << log;
  source->Release();
  data->Release();
  DestroyWindow(from);
  kill(pid, SIGKILL);
  qztest::WaitChild(pid);
}

TEST(DropFiles, DragQueryFileReadsOnlyWithinTheBlock) {
  // Puts the bytes unchanged into a global block of exactly their size and asks for the number of
  // names, so a damaged list must be recognised from the block alone.
  auto count = [](const std::vector<uint8_t>& block) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, block.size());
    std::memcpy(GlobalLock(h), block.data(), block.size());
    GlobalUnlock(h);
    const UINT n = DragQueryFileA(h, 0xFFFFFFFFu, nullptr, 0);
    GlobalFree(h);
    return n;
  };
  const std::vector<uint8_t> good = qz::com::MakeDropFiles({"C:\\a", "C:\\b"});
  EXPECT_EQ(count(good), 2u);
  std::vector<uint8_t> unended = good;
  // One broken name makes the whole list count as 0; the intact first name is not reported as 1.
  unended.resize(unended.size() - 3);  // the last name loses its zero
  EXPECT_EQ(count(unended), 0u);
  // The block begins with the offset of the list, and changing its lowest byte is enough to move
  // the list's start.
  std::vector<uint8_t> offset = good;
  offset[0] = 200;  // the list past the block
  EXPECT_EQ(count(offset), 0u);
  offset[0] = 4;  // inside the head
  EXPECT_EQ(count(offset), 0u);
  // Ten bytes cannot even hold the 20-byte head.
  EXPECT_EQ(count(std::vector<uint8_t>(10, 0)), 0u);
  // Wide names.
  std::vector<uint8_t> wide(20, 0);
  // The list starts right behind the 20-byte head. Each letter then takes two bytes, low one
  // first, and the four zeros at the end close the name and the list.
  wide[0] = 20;
  wide[16] = 1;  // fWide
  for (char c : std::string("C:\\w")) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(0);
  }
  wide.insert(wide.end(), {0, 0, 0, 0});
  EXPECT_EQ(count(wide), 1u);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, good.size());
  std::memcpy(GlobalLock(h), good.data(), good.size());
  GlobalUnlock(h);
  // Room for two letters and the zero. The call still returns 4, the length of "C:\b", by which a
  // caller can tell that the name was cut.
  char name[3];
  EXPECT_EQ(DragQueryFileA(h, 1, name, sizeof name), 4u) << "the whole length";
  EXPECT_STREQ(name, "C:") << "cut to the buffer";
  // The two names have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(DragQueryFileA(h, 2, name, sizeof name), 0u);
  GlobalFree(h);
}

TEST(DragRecords, TheParserTakesOnlyWellFormedRecords) {
  qz::com::DragRecord r;
  r.op = qz::com::DragOp::Data;
  r.dragId = 7;
  r.format = CF_HDROP;
  r.offset = 4;
  r.bytes = {1, 2, 3};
  r.okEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  std::vector<uint8_t> b = qz::com::EncodeDragRecord(r);
  qz::com::DragRecord back;
  ASSERT_TRUE(qz::com::ParseDragRecord(b.data(), b.size(), back));
  EXPECT_EQ(back.bytes, r.bytes);
  EXPECT_EQ(back.offset, 4u);
  // Each case changes a single byte of a record that parses, so the refusal can only come from
  // that byte. `at` is its offset in the encoded record.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } bad[] = {{"another magic", 0, 'X'}, {"another version", 4, 2}, {"op 0", 6, 0}, {"op 6", 6, 6}, {"effect 8", 28, 8}};
  for (const Case& c : bad) {
    std::vector<uint8_t> x = b;
    x[c.at] = c.value;
    EXPECT_FALSE(qz::com::ParseDragRecord(x.data(), x.size(), back)) << c.what;
  }
  // `r` still holds its three bytes. As the parser refuses even one byte behind the head of such a
  // record, the encoder has to leave them out for this op.
  r.op = qz::com::DragOp::Over;
  b = qz::com::EncodeDragRecord(r);
  EXPECT_TRUE(qz::com::ParseDragRecord(b.data(), b.size(), back));
  b.push_back(0);
  EXPECT_FALSE(qz::com::ParseDragRecord(b.data(), b.size(), back)) << "bytes after a head-only record";
  EXPECT_FALSE(qz::com::ParseDragRecord(b.data(), 31, back));
  std::vector<uint8_t> huge(qz::com::kMaxDragRecord + 1, 0);
  EXPECT_FALSE(qz::com::ParseDragRecord(huge.data(), huge.size(), back));
}

}  // namespace
