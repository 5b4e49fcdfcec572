// The program's resource module as the build made it: it loads as a data module and every string the
// compiler listed is there, with the ids header and the module agreeing.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/modules.h"
#include "resource_ids.h"
#include "resources/menutemplate.h"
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

// The menu frame finds its sub-menus by their first items and edits the call menu by position, so
// the main menu's shape is part of the contract.
TEST(ProgramResourceModule, MainMenuHasTheShapeTheMenuFrameExpects) {
  HMODULE module = LoadLibraryA(WindowsPath(QZRESEN_FILE).c_str());
  ASSERT_NE(module, nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDM_MAIN_MENU), RT_MENU);
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  auto menu = qz::res::ParseMenuTemplate({bytes, SizeofResource(module, found)});
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 5u);
  const auto& call = (*menu)[0].children;
  ASSERT_GE(call.size(), 9u);
  EXPECT_EQ(call[0].id, 32856);
  EXPECT_EQ(call[1].id, 32857);
  // The five items set-up removes, so that the speed-dial and privacy menus come third and fourth.
  std::vector<uint16_t> removed;
  for (size_t i = 2; i < 7; ++i) removed.push_back(call[i].id);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<uint16_t>{32861, 32862, 32867, 32868, 32869}));
  EXPECT_FALSE(call[7].children.empty()) << "speed dial";
  ASSERT_EQ(call[8].children.size(), 4u) << "privacy";
  EXPECT_EQ(call[8].children[0].id, 32852);
  EXPECT_EQ(call.back().id, 32975) << "exit";
  ASSERT_GE((*menu)[1].children.size(), 3u);
  EXPECT_EQ((*menu)[1].children[2].id, 32836);
  EXPECT_EQ((*menu)[2].children[0].id, 32841);
  const auto& settings = (*menu)[3].children;
  EXPECT_EQ(settings[0].id, 32839);
  ASSERT_GE(settings.size(), 2u);
  EXPECT_EQ(settings.back().id, 32843) << "the bit-rate item last, after its separator";
  EXPECT_TRUE(settings[settings.size() - 2].IsSeparator());
  EXPECT_EQ((*menu)[4].children[0].id, 32863);
  FreeLibrary(module);
}

}  // namespace
