// The program's resource module as the build made it: it loads as a data module and every string the
// compiler listed is there, with the ids header and the module agreeing.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "modules/modules.h"
#include "resource_ids.h"
#include "resources/resourceapi.h"

namespace {

std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

TEST(ProgramResourceModule, LoadsAndHoldsEveryListedString) {
  HMODULE module = LoadLibraryA(WindowsPath(QZRESEN_FILE).c_str());
  ASSERT_NE(module, nullptr) << QZRESEN_FILE;
  std::ifstream ids(QZRESEN_IDS);
  std::string kind;
  int strings = 0;
  while (ids >> kind) {
    std::string rest;
    if (kind == "string") {
      UINT id = 0;
      ids >> id;
      char buffer[1024];
      EXPECT_GT(LoadStringA(module, id, buffer, sizeof buffer), 0) << id;
      ++strings;
    }
    std::getline(ids, rest);
  }
  EXPECT_GT(strings, 0);
  char buffer[256];
  ASSERT_GT(LoadStringA(module, IDS_VALIDATE_TOO_LONG, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "This entry is too long. Please shorten it.");
  FreeLibrary(module);
}

}  // namespace
