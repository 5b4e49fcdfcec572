// The run-time binding of TAPI32.DLL: a missing module or function gives the kind's code and calls
// nothing; the real module, installed in the system folder, reaches the platform's functions and
// their callbacks.
#include "tapi/binding/tapibinding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "user/user.h"

namespace {

// Counts the calls that reach the two functions below. It is shared by the whole process, so a
// test sets it to 0 before it relies on the number.
int gCalls = 0;
// Writes 3 and returns 0 without touching the application handle, so a caller that reads 3 knows
// that its own pointer came through the binding. The pointer is not checked for null.
LONG CountedInitialize(LPHLINEAPP, HINSTANCE, LINECALLBACK, LPCSTR, LPDWORD numDevs) {
  ++gCalls;
  *numDevs = 3;
  return 0;
}
LONG CountedShutdown(HLINEAPP) {
  ++gCalls;
  return 0;
}
void Ignore(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// The binding is process-wide state, so it is dropped on both sides of a test. The built-in module
// is unregistered as well, or a later test would find it before the file in the system folder.
class TapiBinding : public ::testing::Test {
 protected:
  void SetUp() override { qztapi::Unbind(); }
  void TearDown() override {
    qztapi::Unbind();
    qz::UnregisterBuiltinModule(qztapi::kModuleName);
  }
};

TEST_F(TapiBinding, WithoutTheModuleEveryKindGivesItsCode) {
  HLINEAPP app = nullptr;
  HPHONEAPP phoneApp = nullptr;
  HLINE line = nullptr;
  DWORD n = 0;
  char country[8], city[8];
  EXPECT_FALSE(qztapi::Bound());
  EXPECT_EQ(qztapi::lineInitialize(&app, nullptr, Ignore, "x", &n), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, 0, 0, 0, nullptr), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::lineGetTranslateCaps(nullptr, TAPI_VERSION_1_4, nullptr), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::phoneInitialize(&phoneApp, nullptr, Ignore, "x", &n), PHONEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::phoneSetGain(nullptr, PHONEHOOKSWITCHDEV_SPEAKER, 0xFFFF), PHONEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::tapiGetLocationInfo(country, city), TAPIERR_REQUESTFAILED);
  EXPECT_EQ(app, nullptr) << "nothing was called";
  // Slots are numbered from 0 to Count - 1, so the loop reaches the whole table without naming its
  // functions.
  for (int slot = 0; slot < static_cast<int>(qztapi::Slot::Count); ++slot)
    EXPECT_EQ(qztapi::Entry(static_cast<qztapi::Slot>(slot)), nullptr) << slot;
}

TEST_F(TapiBinding, AMissingFunctionGivesItsCodeWhileTheOthersAreCalled) {
  // A built-in TAPI32.DLL with only two functions: found before any file.
  ASSERT_TRUE(
      qz::RegisterBuiltinModule(qztapi::kModuleName, {{"lineInitialize", reinterpret_cast<void*>(&CountedInitialize)},
                                                      {"lineShutdown", reinterpret_cast<void*>(&CountedShutdown)}}));
  gCalls = 0;
  HLINEAPP app = nullptr;
  DWORD n = 0;
  EXPECT_EQ(qztapi::lineInitialize(&app, nullptr, Ignore, "x", &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(qztapi::lineShutdown(app), 0);
  EXPECT_EQ(gCalls, 2);
  HPHONEAPP phoneApp = nullptr;
  // The module is present here and the function is not: the call gets the line kind's code, the
  // phone call below gets the phone kind's, and gCalls stays at 2.
  EXPECT_EQ(qztapi::lineSetCurrentLocation(app, 1), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::phoneInitialize(&phoneApp, nullptr, Ignore, "x", &n), PHONEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(gCalls, 2);
}

std::vector<DWORD_PTR> gReinit;
void RecordReinit(DWORD, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  if (message == LINE_LINEDEVSTATE) gReinit.push_back(p1);
}

TEST_F(TapiBinding, TheInstalledModuleReachesThePlatformAndItsCallbacks) {
  const std::string target = qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TAPI32.DLL");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  // The copy has to be in place before Bound() is asked. Overwriting matters because copy_file
  // would otherwise fail on a file left by an earlier run.
  std::filesystem::copy_file(QZ_MODULE_TAPI32, target, std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(qztapi::Bound());
  for (int slot = 0; slot < static_cast<int>(qztapi::Slot::Count); ++slot)
    EXPECT_NE(qztapi::Entry(static_cast<qztapi::Slot>(slot)), nullptr) << "every function of the list, " << slot;

  HLINEAPP app = nullptr;
  // Starts at 9 so that the 0 expected below must have been written by the call.
  DWORD n = 9;
  ASSERT_EQ(qztapi::lineInitialize(&app, nullptr, RecordReinit, "x", &n), 0);
  EXPECT_EQ(n, 0u);
  // A missing function would give this same code. The loop above has shown that the slot is
  // filled, so here the code can come from the platform.
  EXPECT_EQ(qztapi::lineHold(nullptr), LINEERR_OPERATIONUNAVAIL) << "the platform's answer, not the binding's";
  EXPECT_EQ(qztapi::lineSetCurrentLocation(app, 5), LINEERR_INVALLOCATION);
  // Looked up between lineInitialize and lineShutdown, while the application is registered.
  HWND window = FindWindowA("TapiDllWinClass", nullptr);
  EXPECT_NE(window, nullptr) << "the callback window of this thread";
  EXPECT_EQ(qztapi::lineShutdown(app), 0);
}

}  // namespace
