// The chat and whiteboard tools installed and registered as the installer does, each started by the
// program path its registered command names, as the data-conference controller starts it: one line
// each in the root's log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "installer.h"
#include "win32.h"

namespace {

std::string Command(const char* cls) {
  HKEY key = nullptr;
  char text[300] = "";
  // One byte is held back so that the zero at the end of the buffer stays, even if the stored text
  // has no terminator.
  DWORD size = sizeof text - 1, type = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (std::string(cls) + "\\shell\\open\\command").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return "<none>";
  RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return text;
}

// Gives the tool's exit code, or 99 when it could not be started and 98 when it had not ended
// after 20 seconds. The tools themselves return 0 or 1, so these cannot be mistaken for theirs.
DWORD RunTool(const std::string& program) {
  // The command line holds the program alone, so the tool finds no argument and logs "-".
  // CreateProcessA takes a writable buffer, hence the string's own data.
  std::string line = "\"" + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return 99;
  DWORD code = 98;
  if (WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return code;
}

TEST(ConferenceTools, EachRegisteredToolStartsAndLogsItsLine) {
  installer::Source source;
  source.version = "3.3.0.17";
  source.chatTool = QZ_CHAT;
  source.whiteboardTool = QZ_WHITEBOARD;
  std::vector<std::string> errors;
  installer::Install(source, errors);
  // Errors that do not mention qzchat are let through here.
  for (const auto& e : errors) EXPECT_EQ(e.find("qzchat"), std::string::npos) << e;
  EXPECT_EQ(Command("Chat"), "\"C:\\WINDOWS\\qzchat\" \"%1\"");
  EXPECT_EQ(Command("Whiteboard"), "\"C:\\WINDOWS\\qzwhiteboard\" \"%1\"");
  EXPECT_EQ(RunTool("C:\\WINDOWS\\qzchat"), 0u);
  EXPECT_EQ(RunTool("C:\\WINDOWS\\qzwhiteboard"), 0u);
  // The whole log is compared, so the order of the two runs counts.
  std::ifstream log(qz::RootDir() + "/conftools.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(log, l);) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{"Chat\t-", "Whiteboard\t-"}));
}

}  // namespace
