// The main dialog's speed-dial commands: the call each kind of entry asks for (a table), the commands
// 33001-33050 reading the entry of their slot, the video-first question before a telephone entry, and
// the manager run modally under the busy guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_dialogs_test_support.h"
#include "main_dlg.h"
#include "main_dlg_speed_dial.h"
#include "main_dlg_test_support.h"
#include "resource_ids.h"
#include "shellbase/shell_ids.h"
#include "speed_dial_dlgs.h"
#include "speed_dial_list.h"
#include "speed_dial_test_support.h"
#include "win32.h"

namespace {

using maindlgcall::CallRequest;
using maindlgcall::SpeedDialCall;
using speeddialtest::Entry;
using namespace shellid;

TEST(SpeedDialCall, EachKindOfEntryAsksForItsCallOnItsSideOnly) {
  const struct {
    int type;
    const char* address;
    const char* server;
    bool internet;
    // Ends up as the request's mode: the first two rows differ here, 1 and 2, and so do their
    // expected calls.
    int telephoneMode;
    std::optional<CallRequest> call;
  } rows[] = {
      {1, "555-0100", "", false, 1, CallRequest{"555-0100", 2, 2, 1, ""}},
      {1, "*#$@!,wWpPtT", "", false, 2, CallRequest{"*#$@!,wWpPtT", 2, 2, 2, ""}},
      {1, "555-0100", "", true, 1, std::nullopt},
      {1, "555-CALL", "", false, 1, std::nullopt},
      {2, "ann@example.org", "ds.one", true, 1, CallRequest{"ann@example.org", 1, 3, 1, "ds.one"}},
      {3, "ann", "ds.two", true, 1, CallRequest{"ann", 1, 3, 1, "ds.two"}},
      {2, "ann@example.org", "", false, 1, std::nullopt},
      {4, "host.example", "", true, 1, CallRequest{"host.example", 1, 4, 1, ""}},
      {4, "bad\x01name", "", true, 1, std::nullopt},
      {5, "10.0.0.7", "", true, 1, CallRequest{"10.0.0.7", 1, 1, 1, ""}},
      {5, "10.0.0.256", "", true, 1, std::nullopt},
      {5, "10.0.0.7", "", false, 1, std::nullopt},
      {5, "", "", true, 1, std::nullopt},
      {0, "10.0.0.7", "", true, 1, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.type << " " << row.address << " internet " << row.internet);
    EXPECT_EQ(SpeedDialCall(Entry("N", row.address, row.type, row.server), row.internet, row.telephoneMode), row.call);
  }
}

// Records the calls the dialog starts.
class CCallingDlg : public CMainDlg {
 public:
  std::vector<CallRequest> calls;

 protected:
  // Stands in for the real call and reports success, so a command can be judged by its request
  // alone.
  BOOL StartCall(LPCSTR address, int side, int kind, int mode, LPCSTR server) override {
    calls.push_back(CallRequest{address, side, kind, mode, server});
    return TRUE;
  }
};

class MainSpeedDial : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(maindlgtest::ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    // Has to come before Create, which looks up the IDD_MAIN template in this module.
    AfxSetResourceHandle(module_);
    maindlgtest::CreateFaceProperties(store_);
    // Starts at 0, so a telephone entry is called without the video question until a test sets 1.
    store_.CreateInt(kAllowVideoCallFirst, 0, 2, nullptr, nullptr);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    // The second start-up stage (sides, notices) belongs to the call side's own tests.
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    dlg_.ShowMainWindow(0, 1);
    ASSERT_TRUE(steps_.CreateEx(0, nullptr, "steps", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    maindlgtest::Pump();
  }
  // The windows go first, while the store and the resource module they use are still set; the
  // module is freed last.
  void TearDown() override {
    steps_.DestroyWindow();
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    maindlgtest::Pump();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
  }
  // SendMessage returns only when the handler has finished, including a modal dialog it runs, so
  // results can be checked on the next line.
  void Command(UINT id) { dlg_.SendMessage(WM_COMMAND, id, 0); }

  maindlgtest::CRecordingApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CCallingDlg dlg_;
  calltest::StepWindow steps_;
};

TEST_F(MainSpeedDial, ACommandCallsTheEntryOfItsOwnSlotAndAnEmptySlotCallsNothing) {
  CSpeedDialList list;
  ASSERT_EQ(list.Add(Entry("Ann", "555-0101", 1)), S_OK);
  ASSERT_EQ(list.Add(Entry("Bob", "555-0102", 1)), S_OK);
  ASSERT_EQ(list.Add(Entry("Cy", "555-0103", 1)), S_OK);
  ASSERT_EQ(list.Add(Entry("Dee", "10.0.0.7", 5)), S_OK);
  // Leaves a hole at slot 2: the later entries are not moved up, so Cy stays at 3 and Dee at 4.
  ASSERT_EQ(list.Delete(Entry("Bob", "555-0102", 1)), S_OK);
  ASSERT_EQ(list.Find(Entry("Cy", "555-0103", 1)), 3);

  Command(kSpeedDialFirstCommand + 3);
  EXPECT_EQ(dlg_.calls, (std::vector<CallRequest>{{"555-0103", 2, 2, 1, ""}})) << "slot 3, not the second entry";
  dlg_.calls.clear();
  // Slot 2 was emptied by the delete, and slot 50, the last one, was never filled.
  for (UINT slot : {2u, 50u}) Command(kSpeedDialFirstCommand + slot);
  Command(kSpeedDialFirstCommand + 4);
  EXPECT_TRUE(dlg_.calls.empty()) << "empty slots, and an IP entry without the Internet connection";

  // With video first allowed the question comes first: cancelled, no call; OK untouched, voice first.
  store_.SetInt(nullptr, kAllowVideoCallFirst, 1);
  // Queued before the command, because Command does not return until the question is closed.
  steps_.Then([] { calltest::Click(::GetActiveWindow(), IDCANCEL); });
  Command(kSpeedDialFirstCommand + 1);
  EXPECT_TRUE(dlg_.calls.empty());
  steps_.Then([] { calltest::Click(::GetActiveWindow(), IDOK); });
  Command(kSpeedDialFirstCommand + 1);
  EXPECT_EQ(dlg_.calls, (std::vector<CallRequest>{{"555-0101", 2, 2, 1, ""}}));
}

TEST_F(MainSpeedDial, TheManagerCommandRunsTheSpeedDialDialogModallyWhileBusy) {
  std::string seen;
  // No busy state is -1, so a step that never ran fails the checks below.
  int busy = -1;
  steps_.Then([&] {
    const HWND manager = ::GetActiveWindow();
    busy = store_.GetInt(kBusyState0);
    seen = ::GetDlgItem(manager, 1386) ? "manager" : "other";
    // The manager's one closing button.
    calltest::Click(manager, IDOK);
  });
  Command(kSpeedDialManagerCommand);
  EXPECT_EQ(seen, "manager");
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(store_.GetInt(kBusyState0), 0);
  EXPECT_TRUE(dlg_.IsWindowEnabled());
}

}  // namespace
