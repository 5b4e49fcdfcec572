// The line and phone functions while the root offers no devices, the location change and the request
// registration, called directly.
#include <gtest/gtest.h>

#include <vector>

#include "tapi/tapi.h"
#include "tapi/tests/tapi_settings.h"
#include "user/user.h"

namespace {

// One callback with its arguments in call order, kept so that a test can look at them after the
// dispatch.
struct Seen {
  DWORD device, message;
  DWORD_PTR instance, p1, p2, p3;
};
// Shared by the tests of this file and only appended to by Record, so a test that counts entries
// has to clear it first.
std::vector<Seen> gSeen;
void Record(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  gSeen.push_back({device, message, instance, p1, p2, p3});
}

// Delivers what is already queued for this thread and returns when the queue is empty; it never
// waits. The null window lets messages of any of the thread's windows through.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

TEST(TapiNoDevices, EachFunctionGivesItsCode) {
  HLINEAPP app = nullptr;
  HPHONEAPP phones = nullptr;
  // The counts start at 9 so that the zeros expected below show the calls wrote them.
  DWORD lines = 9, phoneCount = 9;
  ASSERT_EQ(lineInitialize(&app, nullptr, Record, "test", &lines), 0);
  ASSERT_EQ(phoneInitialize(&phones, nullptr, Record, "test", &phoneCount), 0);
  EXPECT_EQ(lines, 0u);
  EXPECT_EQ(phoneCount, 0u);
  HLINE line = nullptr;
  HPHONE phone = nullptr;
  HCALL call = nullptr;
  LINEDEVCAPS caps{sizeof(LINEDEVCAPS)};
  // The calls run while the array is being built, in row order and before the loop compares
  // anything. Both applications are therefore still open, and line, call and phone are still null
  // when the later rows pass them on.
  struct Case {
    const char* what;
    LONG got, expected;
  } cases[] = {
      {"lineOpen", lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_OWNER, 0, nullptr),
       LINEERR_BADDEVICEID},
      {"lineOpen, old version", lineOpen(app, 0, &line, 0x00010002, 0, 0, 0, 0, nullptr),
       LINEERR_INCOMPATIBLEAPIVERSION},
      {"lineOpen, stale app",
       lineOpen(reinterpret_cast<HLINEAPP>(phones), 0, &line, TAPI_VERSION_1_4, 0, 0, 0, 0, nullptr),
       LINEERR_INVALAPPHANDLE},
      {"lineGetDevCaps", lineGetDevCaps(app, 0, TAPI_VERSION_1_4, 0, &caps), LINEERR_BADDEVICEID},
      {"lineMakeCall", lineMakeCall(line, &call, "5550101", 0, nullptr), LINEERR_INVALLINEHANDLE},
      {"lineDrop", lineDrop(call, nullptr, 0), LINEERR_INVALCALLHANDLE},
      {"lineHold", lineHold(call), LINEERR_OPERATIONUNAVAIL},
      {"lineHandoff", lineHandoff(call, "x", 0), LINEERR_OPERATIONUNAVAIL},
      {"lineConfigDialog", lineConfigDialog(0, nullptr, "comm"), LINEERR_OPERATIONUNAVAIL},
      {"lineTranslateDialog", lineTranslateDialog(app, 0, TAPI_VERSION_1_4, nullptr, ""), LINEERR_OPERATIONUNAVAIL},
      {"phoneOpen", phoneOpen(phones, 0, &phone, TAPI_VERSION_1_4, 0, 0, PHONEPRIVILEGE_OWNER), PHONEERR_BADDEVICEID},
      {"phoneOpen, a line app", phoneOpen(reinterpret_cast<HPHONEAPP>(app), 0, &phone, TAPI_VERSION_1_4, 0, 0, 0),
       PHONEERR_INVALAPPHANDLE},
      {"phoneSetHookSwitch", phoneSetHookSwitch(phone, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER),
       PHONEERR_INVALPHONEHANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // A refused open leaves the caller's handle as it was.
  EXPECT_EQ(line, nullptr);
  EXPECT_EQ(phone, nullptr);
  EXPECT_EQ(phoneShutdown(phones), 0);
  // The first shutdown ended the handle, so the same value is now refused.
  EXPECT_EQ(phoneShutdown(phones), PHONEERR_INVALAPPHANDLE);
  EXPECT_EQ(lineShutdown(app), 0);
}

TEST(TapiLocationChange, WritesTheSettingAndTellsEveryLineAppOnItsThread) {
  tapitest::AddLocation(7, "Home", "206", 1);
  tapitest::AddLocation(9, "Work", "425", 1);
  tapitest::SetCurrentLocation(7);
  HLINEAPP first = nullptr, second = nullptr;
  DWORD n = 0;
  ASSERT_EQ(lineInitialize(&first, nullptr, Record, "a", &n), 0);
  ASSERT_EQ(lineInitialize(&second, nullptr, Record, "b", &n), 0);
  // Drops whatever came before, so that the two entries counted below belong to the location
  // change alone.
  gSeen.clear();

  // No location has the id 8. Had this refused change been announced too, the count after Pump
  // would be above two.
  EXPECT_EQ(lineSetCurrentLocation(first, 8), LINEERR_INVALLOCATION);
  EXPECT_EQ(lineSetCurrentLocation(first, 9), 0);
  EXPECT_TRUE(gSeen.empty()) << "callbacks wait for the thread to dispatch";
  Pump();
  ASSERT_EQ(gSeen.size(), 2u) << "both applications hear of it";
  // The change arrives wrapped: p1 asks for a reinitialisation, while p2 and p3 carry the message
  // and the state it stands for.
  for (const Seen& s : gSeen) {
    EXPECT_EQ(s.message, LINE_LINEDEVSTATE);
    EXPECT_EQ(s.p1, LINEDEVSTATE_REINIT);
    EXPECT_EQ(s.p2, LINE_LINEDEVSTATE);
    EXPECT_EQ(s.p3, LINEDEVSTATE_TRANSLATECHANGE);
  }
  // The current id is in the fixed part, so a record without room for lists is enough to read it
  // back.
  LINETRANSLATECAPS caps{sizeof(caps)};
  ASSERT_EQ(lineGetTranslateCaps(first, TAPI_VERSION_1_4, &caps), 0);
  EXPECT_EQ(caps.dwCurrentLocationID, 9u);
  lineShutdown(first);
  lineShutdown(second);
}

TEST(TapiRequestRecipient, KeepsTheRegistrationPerMode) {
  HLINEAPP app = nullptr;
  DWORD n = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, Record, "a", &n), 0);
  EXPECT_EQ(lineRegisterRequestRecipient(app, 1, LINEREQUESTMODE_DROP, 1), LINEERR_INVALREQUESTMODE);
  EXPECT_EQ(lineRegisterRequestRecipient(app, 1, 0, 1), LINEERR_INVALREQUESTMODE);
  // The order matters here: removing a registration fails before one was made, and the same call
  // succeeds once the next line has registered the application.
  EXPECT_EQ(lineRegisterRequestRecipient(app, 1, LINEREQUESTMODE_MAKECALL, 0), LINEERR_NOTREGISTERED);
  EXPECT_EQ(lineRegisterRequestRecipient(app, 1, LINEREQUESTMODE_MAKECALL, 1), 0);
  EXPECT_EQ(lineRegisterRequestRecipient(app, 1, LINEREQUESTMODE_MAKECALL, 0), 0);
  EXPECT_EQ(lineRegisterRequestRecipient(nullptr, 1, LINEREQUESTMODE_MAKECALL, 1), LINEERR_INVALAPPHANDLE);
  lineShutdown(app);
}

}  // namespace
