// The volume panel in another process: its changes reach this process's mixer callback window, one
// message for the control it set; bad arguments and refused values give their exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/drivemap.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "mm/mixer.h"
#include "registry/registry.h"
#include "com/oledrag.h"
#include "kernel/files.h"
#include "user/sysnotices.h"
#include "user/userinput.h"
#include "user/user.h"
#include "test_env.h"

namespace {

// Runs qzsys to its end and gives its exit code. The program's path is quoted, so that a space in
// it does not split the command line.
DWORD RunPanel(const std::string& args) {
  return qztest::RunToExit("\"" + qz::ToWindowsPath(QZ_QZSYS) + "\" " + args);
}

// Gives 0 when the control cannot be read.
DWORD Value(HMIXER m, DWORD id) {
  DWORD v = 0;
  qz::mm::GetMixerControlValue(m, id, &v);
  return v;
}

// Finds the volume of the speakers' own line; the test takes 0 as not found.
DWORD SpeakerVolume(HMIXER m) {
  return qz::mm::FindMixerControl(m, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS,
                                  MIXERCONTROL_CONTROLTYPE_VOLUME);
}

// Collects the control ids that change messages carry in lParam. It waits at most 200 times 50 ms,
// 10 seconds, for the first one, then returns with all that were queued by then, so a control
// announced twice would show as two entries.
std::vector<LPARAM> Changes(HWND w) {
  std::vector<LPARAM> got;
  MSG m;
  // A message of another process arrives through the queue; wait briefly for the first.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    while (PeekMessageA(&m, w, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE)) got.push_back(m.lParam);
    // Returns early when a message comes in, so the 50 ms are an upper bound.
    if (got.empty()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return got;
}

TEST(VolumePanel, AChangeInAnotherProcessReachesThisProcessOnce) {
  // Never shown; it is there to receive the mixer's change messages.
  HWND w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HMIXER m = nullptr;
  ASSERT_EQ(mixerOpen(&m, 0, reinterpret_cast<DWORD_PTR>(w), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  const DWORD volume = SpeakerVolume(m);
  ASSERT_NE(volume, 0u);
  EXPECT_EQ(RunPanel("mixer set speakers volume 4096"), 0u);
  // Takes the messages off the queue, so the mute change below is counted on its own.
  const auto got = Changes(w);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], static_cast<LPARAM>(volume));
  EXPECT_EQ(Value(m, volume), 4096u);
  EXPECT_EQ(RunPanel("mixer set speakers mute 1"), 0u);
  const auto mute = Changes(w);
  ASSERT_EQ(mute.size(), 1u);
  EXPECT_NE(mute[0], static_cast<LPARAM>(volume)) << "another control's change names that control";
  EXPECT_EQ(RunPanel("mixer get speakers volume"), 0u);
  // 70000 is a proper number, so it reaches the mixer and is refused with 1, while "12x" and an
  // unknown line end as usage errors with 2.
  EXPECT_EQ(RunPanel("mixer set speakers volume 70000"), 1u) << "refused";
  EXPECT_EQ(RunPanel("mixer set speakers volume 12x"), 2u);
  EXPECT_EQ(RunPanel("mixer set nowhere volume 1"), 2u);
  EXPECT_EQ(RunPanel("mixer"), 2u);
  // Still the value of the first set: the refused and malformed commands changed nothing.
  EXPECT_EQ(Value(m, volume), 4096u);
  // Leaves the speakers at full volume and not muted for whatever uses the root next.
  RunPanel("mixer set speakers volume 65535");
  RunPanel("mixer set speakers mute 0");
  mixerClose(m);
  DestroyWindow(w);
}

// Writes through qzsys and reads back through this process's registry calls, so the values must
// have reached the store that both share.
TEST(QzsysRegistry, SetsTextAndNumbersInTheRootAndRefusesWhatItCannotRead) {
  EXPECT_EQ(RunPanel("reg set HKLM\\SOFTWARE\\QzTest\\Shell PrimaryServerName sz 127.0.0.1:38900"), 0u);
  EXPECT_EQ(RunPanel("reg set HKCU\\SOFTWARE\\QzTest DataConfEnabled dword 0x10"), 0u);
  char text[64] = "";
  DWORD size = sizeof text, type = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QzTest\\Shell", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "PrimaryServerName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_STREQ(text, "127.0.0.1:38900");
  DWORD value = 0;
  // The query uses size both ways, as the buffer's room and as the length read, so it is set again
  // for the number.
  size = sizeof value;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\QzTest", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "DataConfEnabled", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 16u);
  // Each command breaks one rule: an unknown hive, a path without a backslash, a number that is
  // none, an unknown type, and a verb other than "set".
  for (const char* bad : {"reg set HKXX\\A N sz v", "reg set HKCU N sz v", "reg set HKCU\\A N dword ten",
                          "reg set HKCU\\A N binary 1", "reg get HKCU\\A N sz v"}) {
    EXPECT_EQ(RunPanel(bad), 2u) << bad;
  }
}

// Runs qzsys while this thread serves what it sends to this process's windows; its exit code.
DWORD RunServing(const std::string& args) {
  // No program name is passed separately, so CreateProcessA takes it from the quoted first word,
  // and needs a buffer that it may write to.
  std::string command = "\"" + qz::ToWindowsPath(QZ_QZSYS) + "\" " + args;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 99;
  // Stays 98 if the process has not ended after 400 rounds, at most 20 seconds; 99 above means
  // that it never started.
  DWORD code = 98;
  for (int i = 0; i < 400; ++i) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // WAIT_OBJECT_0 stands for the process handle, the one object waited on. A message gives the
    // next value up and is handled by the peek loop of the next round. Without that loop qzsys
    // would wait for answers from this thread's windows while this thread waited for qzsys.
    if (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &code);
      break;
    }
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

// The event and device node of each notice, in order of arrival. NoticeProc fills this and
// g_session on the test's own thread while RunServing dispatches, so neither needs a lock.
std::vector<std::pair<WPARAM, DWORD>> g_devices;
// The session messages in order: "query", then "end" with the outcome.
std::vector<std::string> g_session;

// Records device and session notices for the test and leaves the rest to the default procedure.
LRESULT NoticeProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // A device change without a data block has no node to record, so it goes to the default
  // procedure.
  if (msg == WM_DEVICECHANGE && l) {
    g_devices.emplace_back(w, reinterpret_cast<const DEV_BROADCAST_DEVNODE*>(l)->dbcd_devnode);
    return TRUE;
  }
  if (msg == WM_QUERYENDSESSION) {
    g_session.push_back("query");
    return FALSE;  // this window keeps the session (and the test's process) alive
  }
  if (msg == WM_ENDSESSION) {
    // wParam tells whether the session really ends; it is 0 when a window has refused.
    g_session.push_back(w ? "end 1" : "end 0");
    return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

// The session's commands from a shell: a device arrives and goes (this process's window told each
// time), a session end refused by a window of the root, and the usage errors.
TEST(QzsysSession, DevicesAndTheSessionsEndReachTheRootsWindows) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = NoticeProc;
  wc.lpszClassName = "QzsysNoticeTest";
  RegisterClassA(&wc);
  // Has no parent, which makes it a top-level window, the kind that device and session notices go
  // to.
  HWND w = CreateWindowExA(0, "QzsysNoticeTest", "notices", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(RunServing("device add \"Stand-in Camera\""), 0u);
  EXPECT_EQ(RunServing("device add \"Stand-in Camera\""), 1u) << "present already";
  EXPECT_EQ(RunServing("device remove \"Stand-in Camera\""), 0u);
  EXPECT_EQ(RunServing("device remove \"Stand-in Camera\""), 1u) << "gone already";
  // Two notices for four commands: the second add and the second remove failed and sent none. The
  // removal names the same node, 1, as the arrival.
  EXPECT_EQ(g_devices, (std::vector<std::pair<WPARAM, DWORD>>{{DBT_DEVICEARRIVAL, 1}, {DBT_DEVICEREMOVECOMPLETE, 1}}));
  EXPECT_EQ(RunServing("logoff"), 1u) << "this window refuses";
  // The refusing window is asked once and then told that the session goes on.
  EXPECT_EQ(g_session, (std::vector<std::string>{"query", "end 0"}));
  // "device plug X" has the right count and fails on its verb; the others fail on the count.
  for (const char* bad : {"device", "device plug X", "device add", "logoff now"}) {
    EXPECT_EQ(RunServing(bad), 2u) << bad;
  }
  DestroyWindow(w);
}

// Answers move, or copy with Ctrl, and keeps the names it was given.
class FileTarget : public qz::com::Object<IDropTarget> {
 public:
  // Takes the file names out of the offered data and answers with an effect. The mask keeps the
  // answer within what the source allows: copy and move offered are 1 | 2 = 3, and with Ctrl held
  // 3 & 1 leaves 1, copy.
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    std::vector<uint8_t> block;
    // The same target serves two drops, so the names of the earlier one are dropped.
    names.clear();
    if (qz::com::DataBytes(data, CF_HDROP, block)) {
      // DragQueryFileA works on a global memory handle, so the bytes are copied into one and freed
      // after the names are read.
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, block.size());
      std::memcpy(GlobalLock(h), block.data(), block.size());
      GlobalUnlock(h);
      char name[260];
      // The index 0xFFFFFFFF asks for the number of files instead of a name.
      for (UINT i = 0; i < DragQueryFileA(h, 0xFFFFFFFFu, nullptr, 0); ++i) {
        DragQueryFileA(h, i, name, sizeof name);
        names.emplace_back(name);
      }
      GlobalFree(h);
    }
    *effect &= keys & MK_CONTROL ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    return S_OK;
  }
  // The effect comes in afresh with each call, so the choice is made again here and in Drop.
  HRESULT DragOver(DWORD keys, POINTL, DWORD* effect) override {
    *effect &= keys & MK_CONTROL ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject*, DWORD keys, POINTL pt, DWORD* effect) override {
    *effect &= keys & MK_CONTROL ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    // The file is still there while the target takes it.
    present = GetFileAttributesA(names.empty() ? "" : names[0].c_str()) != INVALID_FILE_ATTRIBUTES;
    // The point arrives in screen coordinates, and the test compares it as such.
    drop = pt;
    return S_OK;
  }
  std::vector<std::string> names;
  // Whether the first file still existed during the drop, which shows that the source deletes
  // after it and not before.
  bool present = false;
  POINTL drop{0, 0};
};

// A file manager's drop from a shell onto a window of the root: the effect printed and acted on.
TEST(QzsysDrop, FilesDroppedOnAWindowAreMovedOrCopiedAsTheTargetAnswers) {
  // Registering a drop target needs OLE on this thread. S_OK also says that it was not initialized
  // here before.
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "QzsysDropTest";
  RegisterClassA(&wc);
  // A popup without a border, so its client area starts at the window's own corner, 100,50.
  HWND w = CreateWindowExA(0, "QzsysDropTest", "album", WS_POPUP | WS_VISIBLE, 100, 50, 200, 100, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(w);
  // The window exists but has no drop target yet, so the drop itself fails with 1.
  EXPECT_EQ(RunServing("drop --class QzsysDropTest --title album --at 1,1 C:\\pic.bmp"), 1u) << "not registered";
  // The test holds its own reference until the Release at the end, so it can read the target's
  // fields after each drop.
  auto* target = new FileTarget;
  ASSERT_EQ(RegisterDragDrop(w, target), S_OK);
  auto make = [] {
    HANDLE f = CreateFileA("C:\\pic.bmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  };
  // Made once for both drops: the copy has to leave the file for the move to find.
  make();
  EXPECT_EQ(RunServing("drop --ctrl --class QzsysDropTest --title album --at 10,20 C:\\pic.bmp"), 0u);
  EXPECT_EQ(target->names, (std::vector<std::string>{"C:\\pic.bmp"}));
  // The client point 10,20 plus the window's corner 100,50 gives 110,70 on the screen.
  EXPECT_EQ(target->drop.x, 110);
  EXPECT_EQ(target->drop.y, 70);
  EXPECT_NE(GetFileAttributesA("C:\\pic.bmp"), INVALID_FILE_ATTRIBUTES) << "a copy keeps the source";
  EXPECT_EQ(RunServing("drop --class QzsysDropTest --title album --at 5,5 C:\\pic.bmp"), 0u);
  EXPECT_TRUE(target->present) << "deleted only after the drop";
  EXPECT_EQ(GetFileAttributesA("C:\\pic.bmp"), INVALID_FILE_ATTRIBUTES) << "a move deletes the source";
  // In turn: no arguments at all, no window, no file, a point without a comma, and no point.
  for (const char* bad : {"drop", "drop --at 1,1 C:\\pic.bmp", "drop --class QzsysDropTest --at 1,1", "drop --at 1 --class X C:\\a",
                          "drop --class QzsysDropTest C:\\pic.bmp"}) {
    EXPECT_EQ(RunServing(bad), 2u) << bad;
  }
  // Revoking lets go of the registration's reference while the window still exists; then the
  // test's own reference goes, and OLE is shut down last.
  RevokeDragDrop(w);
  target->Release();
  DestroyWindow(w);
  OleUninitialize();
}

// The diagnosis report, older part first, as the tool wrote it; none gives 1.
TEST(Qzsys, LkwPrintsTheDiagnosisReportOlderPartFirst) {
  const std::string root = std::getenv("QZ_ROOT");
  // Both parts are removed, since either one alone would make the command succeed.
  std::remove((root + "/lkw2.log").c_str());
  std::remove((root + "/lkw2.log.1").c_str());
  EXPECT_EQ(RunPanel("lkw"), 1u);
  EXPECT_EQ(RunPanel("lkw extra"), 2u);
  // The name ending in ".1" is the older part; the two lines are numbered so that the output shows
  // which was printed first.
  if (FILE* f = std::fopen((root + "/lkw2.log.1").c_str(), "wb")) {
    std::fputs("1\tLKW_Start\tqz30 lkwh323\t0\n", f);
    std::fclose(f);
  }
  if (FILE* f = std::fopen((root + "/lkw2.log").c_str(), "wb")) {
    std::fputs("2\tLKW_Stop\t\t0\n", f);
    std::fclose(f);
  }
  std::string out;
  // Run through a pipe because RunPanel gives only the exit code, and here the text counts. The
  // shell takes the program's path as it is, without the conversion to a Windows path.
  if (FILE* p = popen(("\"" + std::string(QZ_QZSYS) + "\" lkw").c_str(), "r")) {
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0);
  }
  EXPECT_EQ(out, "1\tLKW_Start\tqz30 lkwh323\t0\n2\tLKW_Stop\t\t0\n");
}

}  // namespace
