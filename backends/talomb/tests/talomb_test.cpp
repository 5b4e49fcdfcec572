// TALOMB32.DLL installed in the system folder and called as the modem line calls it: through a real
// data port of a line on an exchange the test starts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/handles.h"
#include "kernel/drivemap.h"
#include "kernel/sync.h"
#include "modules/modules.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "tapi/tapi.h"
#include "tapi/tests/tapi_settings.h"

namespace {

using namespace tapitest;

// One plain name directly below the modem class key, the only form of driver key the module
// accepts.
const std::string kModem = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000";
const std::string kSettings = "SOFTWARE\\Velor\\Talomb\\Stand-in";
using TrainFn = LONG (*)(HANDLE port, LPCSTR driverKey, LPCSTR dialString);

// lineInitialize is given this callback; the test waits for no line events, so it has nothing to
// do.
void Ignore(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// True only for a non-empty binary value. The buffer is larger than the 64 bytes the module
// stores; a value that did not fit would fail the query and count as absent.
bool HasTaps(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  BYTE data[256];
  DWORD type = 0, size = sizeof data;
  const bool found = RegQueryValueExA(k, "SpeakerPhoneTaps", nullptr, &type, data, &size) == ERROR_SUCCESS;
  RegCloseKey(k);
  return found && type == REG_BINARY && size > 0;
}

std::string Text(const std::string& key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<none>";
  char data[256] = {};
  // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
  // stored value has no terminator.
  DWORD type = 0, size = sizeof data - 1;
  const LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? data : "<none>";
}

TEST(Talomb, TrainsThroughADataPortIntoTheModemsDriverKeyAndRefusesAnythingElse) {
  qz::exchange::Exchange exchange(qz::exchange::UniqueName());
  SetText(kModem, "FriendlyName", "Sierra Modem");
  SetText(kModem + "\\Stand-in", "Number", "5550101");
  SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange.name());
  // One millisecond replaces the default of 200, since the module sleeps through the training
  // before it returns.
  SetDword(kSettings, "TrainingMs", 1);

  // The module has to be in the system folder before LoadLibraryA, which is given its bare name.
  const std::string target = qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TALOMB32.DLL");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(QZ_MODULE_TALOMB32, target, std::filesystem::copy_options::overwrite_existing);
  HMODULE module = LoadLibraryA("TALOMB32.DLL");
  ASSERT_NE(module, nullptr);
  auto train = reinterpret_cast<TrainFn>(GetProcAddress(module, "_TrainAndUpload@12"));
  ASSERT_NE(train, nullptr) << "found by its decorated name";

  HLINEAPP app = nullptr;
  DWORD n = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, Ignore, "test", &n), 0);
  HLINE line = nullptr;
  ASSERT_EQ(lineOpen(app, 0, &line, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_OWNER, 0, nullptr), 0);
  // The structure is followed by variable data in the same block, so it lies over a byte buffer
  // and dwTotalSize states how much room there is.
  std::vector<uint8_t> bytes(256, 0);
  auto* id = reinterpret_cast<VARSTRING*>(bytes.data());
  id->dwTotalSize = 256;
  ASSERT_EQ(lineGetID(line, 0, nullptr, LINECALLSELECT_LINE, id, "comm/datamodem"), 0);
  uint32_t token = 0;
  // The data starts dwStringOffset bytes from the structure's beginning, and its first four bytes
  // are the port's token. Copying them avoids reading through a pointer that may be misaligned.
  std::memcpy(&token, bytes.data() + id->dwStringOffset, 4);
  HANDLE port = qz::HandleOf(token);
  // A live handle of another kind, so the refusal comes from asking it for modem status and not
  // from a closed handle.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  struct Case {
    const char* what;
    HANDLE port;
    std::string key;
    const char* dial;
  } refused[] = {
      {"not a data port", event, kModem, "T9,1"},
      {"a key outside the modem class", port, "SOFTWARE\\Velor", "T9,1"},
      {"a key below a modem's", port, kModem + "\\Stand-in", "T9,1"},
      {"no dial string", port, kModem, nullptr},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(train(c.port, c.key.c_str(), c.dial), -1) << c.what;
    EXPECT_FALSE(HasTaps(kModem)) << c.what;
  }

  SetDword(kSettings, "Fail", 1);
  // The module returns 0 here too, so only the missing taps tell a failed training from a good
  // one.
  EXPECT_EQ(train(port, kModem.c_str(), "T9,1"), 0);
  EXPECT_FALSE(HasTaps(kModem)) << "a training that did not take";
  SetDword(kSettings, "Fail", 0);
  // A different dial string from the calls before, so the recorded text read below must come from
  // this call.
  EXPECT_EQ(train(port, kModem.c_str(), "P1"), 0);
  EXPECT_TRUE(HasTaps(kModem));
  EXPECT_EQ(Text(kSettings, "LastDriverKey"), kModem);
  EXPECT_EQ(Text(kSettings, "LastDialString"), "P1");

  CloseHandle(event);
  CloseHandle(port);
  // The train pointer leads into the module, so the module is released after the last call through
  // it.
  FreeLibrary(module);
  lineShutdown(app);
}

}  // namespace
