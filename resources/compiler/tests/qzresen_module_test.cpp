// The program's resource module as the build made it: it loads as a data module, holds what
// resources/INVENTORY.md says it holds (and nothing listed there as missing), agrees with the ids
// header, and every template, menu, picture and sound in it reads with the platform's readers.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/modules.h"
#include "resource_ids.h"
#include "resources/iconfile.h"
#include "resources/menutemplate.h"
#include "resources/resourceapi.h"
#include "user/dlgtemplate.h"

namespace {

std::string WindowsPath(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  return "Z:" + unixPath;
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

class ProgramResourceModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(WindowsPath(QZRESEN_FILE).c_str());
    ASSERT_NE(module_, nullptr) << QZRESEN_FILE;
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // The resource's bytes, empty when the module lacks it.
  std::vector<uint8_t> Bytes(LPCSTR type, LPCSTR name) const {
    HRSRC found = FindResourceA(module_, name, type);
    if (!found) return {};
    const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
    return p ? std::vector<uint8_t>(p, p + SizeofResource(module_, found)) : std::vector<uint8_t>{};
  }
  bool HasString(UINT id) const {
    char buffer[2048];
    return LoadStringA(module_, id, buffer, sizeof buffer) > 0;
  }
  std::string String(UINT id) const {
    char buffer[2048];
    int n = LoadStringA(module_, id, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

  // The compiler's listing: "res TYPE NAME" lines (names written "name:TEXT") and "define" lines.
  struct Listed {
    std::string type, name;
  };
  static std::vector<Listed> ListedResources() {
    std::ifstream in(QZRESEN_IDS);
    std::vector<Listed> out;
    std::string kind, rest;
    while (in >> kind) {
      if (kind == "res") {
        Listed r;
        in >> r.type >> r.name;
        out.push_back(r);
      }
      std::getline(in, rest);
    }
    return out;
  }

  HMODULE module_ = nullptr;
};

// A picture resource must be a bottom-up 8-bit BMP with a 40-byte header and its palette, the one
// kind the skin's reader takes; its pixel rows must all be there.
::testing::AssertionResult IsEightBitPicture(const std::vector<uint8_t>& b) {
  if (b.size() < 40) return ::testing::AssertionFailure() << "shorter than its header";
  uint32_t header = U32(&b[0]);
  auto width = static_cast<int32_t>(U32(&b[4])), height = static_cast<int32_t>(U32(&b[8]));
  uint16_t planes = U16(&b[12]), bits = U16(&b[14]);
  uint32_t compression = U32(&b[16]), used = U32(&b[32]);
  if (header != 40 || planes != 1 || bits != 8 || compression != 0)
    return ::testing::AssertionFailure() << "header " << header << ", " << bits << " bits, compression " << compression;
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    return ::testing::AssertionFailure() << "size " << width << " x " << height;
  uint32_t colours = used == 0 ? 256 : used;
  size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  size_t need = 40 + 4 * static_cast<size_t>(colours) + stride * static_cast<size_t>(height);
  if (colours > 256 || b.size() < need) return ::testing::AssertionFailure() << "pixels cut short";
  return ::testing::AssertionSuccess();
}

// resources/INVENTORY.md: each section's table rows as (kind, id or "name", held).
struct InventoryRow {
  std::string section;
  std::string id;  // a number, or a name in double quotes
  bool held = false;
  int line = 0;
};

std::vector<InventoryRow> ReadInventory() {
  std::ifstream in(QZRESEN_INVENTORY);
  std::vector<InventoryRow> rows;
  std::string line, section;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.starts_with("## ")) {
      section = line.substr(3);
      continue;
    }
    if (!line.starts_with("| ") || line.starts_with("| Id ")) continue;
    std::vector<std::string> cells;
    std::stringstream s(line.substr(1));
    std::string cell;
    while (std::getline(s, cell, '|')) {
      size_t a = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, e - a + 1));
    }
    if (cells.size() < 5) continue;
    rows.push_back({section, cells[0], cells.back() == "yes", n});
  }
  return rows;
}

TEST_F(ProgramResourceModule, LoadsAndHoldsEveryListedString) {
  std::ifstream ids(QZRESEN_IDS);
  std::string kind;
  int strings = 0;
  while (ids >> kind) {
    std::string rest;
    if (kind == "string") {
      UINT id = 0;
      ids >> id;
      EXPECT_TRUE(HasString(id)) << id;
      ++strings;
    }
    std::getline(ids, rest);
  }
  EXPECT_GT(strings, 0);
}

TEST_F(ProgramResourceModule, HoldsWhatTheInventorySaysAndNothingItListsAsMissing) {
  static const std::map<std::string, LPCSTR> kTypes = {{"Dialog templates", RT_DIALOG}, {"Menus", RT_MENU},
                                                       {"Bitmaps", RT_BITMAP},          {"Icons", RT_ICON},
                                                       {"Cursors", RT_CURSOR},          {"Sounds", "WAVE"}};
  auto rows = ReadInventory();
  ASSERT_GT(rows.size(), 100u) << QZRESEN_INVENTORY;
  std::set<std::string> seen;
  for (const InventoryRow& r : rows) {
    SCOPED_TRACE("INVENTORY.md:" + std::to_string(r.line) + " " + r.section + " " + r.id);
    EXPECT_TRUE(seen.insert(r.section + "/" + r.id).second) << "listed twice";
    bool named = r.id.size() > 2 && r.id.front() == '"' && r.id.back() == '"';
    std::string name = named ? r.id.substr(1, r.id.size() - 2) : std::string();
    if (!named) {
      ASSERT_FALSE(r.id.empty() || r.id.find_first_not_of("0123456789") != std::string::npos) << "id";
    }
    unsigned long number = named ? 0 : std::stoul(r.id);
    bool present;
    if (r.section == "Strings") {
      ASSERT_FALSE(named);
      present = HasString(static_cast<UINT>(number));
    } else {
      auto type = kTypes.find(r.section);
      ASSERT_NE(type, kTypes.end()) << "unknown section";
      ASSERT_TRUE(named || (number >= 1 && number <= 0xFFFF));
      present = !Bytes(type->second, named ? name.c_str() : MAKEINTRESOURCEA(number)).empty();
    }
    EXPECT_EQ(present, r.held) << (r.held ? "listed as held but missing" : "held but listed as missing");
  }
}

// Every id of the header is in the module as the kind its prefix names.
TEST_F(ProgramResourceModule, EveryHeaderIdIsInTheModule) {
  std::ifstream in(QZRESEN_IDS);
  std::set<std::string> res, controls, commands;
  std::vector<std::pair<std::string, uint32_t>> defines;
  std::string kind, a, b;
  while (in >> kind) {
    if (kind == "res") {
      in >> a >> b;
      res.insert(a + "/" + b);
    } else if (kind == "control" || kind == "command") {
      in >> a >> b;
      (kind == "control" ? controls : commands).insert(b);
    } else if (kind == "define") {
      uint32_t v = 0;
      in >> a >> v;
      defines.emplace_back(a, v);
    }
    std::getline(in, a);
  }
  int checked = 0;
  for (const auto& [name, value] : defines) {
    SCOPED_TRACE(name);
    const std::string n = std::to_string(value);
    bool found;
    if (name.starts_with("IDS_"))
      found = HasString(value);
    else if (name.starts_with("IDD_"))
      found = res.count("5/" + n);
    else if (name.starts_with("IDM_"))
      found = res.count("4/" + n);
    else if (name.starts_with("IDB_"))
      found = res.count("2/" + n);
    else if (name.starts_with("IDI_"))
      found = res.count("3/" + n);
    else if (name.starts_with("IDC_"))
      found = controls.count(n) || res.count("1/" + n);
    else if (name.starts_with("ID_"))
      found = commands.count(n);
    else
      continue;
    EXPECT_TRUE(found);
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST_F(ProgramResourceModule, EveryTemplateMenuPictureAndSoundReads) {
  int dialogs = 0, menus = 0, pictures = 0, images = 0, sounds = 0;
  for (const Listed& r : ListedResources()) {
    SCOPED_TRACE("type " + r.type + " " + r.name);
    bool named = r.name.starts_with("name:");
    std::string text = named ? r.name.substr(5) : r.name;
    LPCSTR name = named ? text.c_str() : MAKEINTRESOURCEA(std::stoul(text));
    if (r.type == "5") {
      auto b = Bytes(RT_DIALOG, name);
      qz::user::DialogTemplateInfo info;
      ASSERT_TRUE(qz::user::ParseDialogTemplate(b.data(), b.size(), info));
      EXPECT_TRUE(info.hasFont) << "DS_SETFONT";
      // Every item inside the dialog's own rectangle (the main dialog's layout is in pixels and
      // its views size it).
      for (const auto& item : info.items) {
        if (r.name == "260") break;
        EXPECT_GE(item.x, 0) << item.id;
        EXPECT_GE(item.y, 0) << item.id;
        EXPECT_LE(item.x + item.cx, info.cx) << item.id;
        EXPECT_LE(item.y + item.cy, info.cy) << item.id;
      }
      ++dialogs;
    } else if (r.type == "4") {
      auto b = Bytes(RT_MENU, name);
      EXPECT_TRUE(qz::res::ParseMenuTemplate(b));
      ++menus;
    } else if (r.type == "2") {
      EXPECT_TRUE(IsEightBitPicture(Bytes(RT_BITMAP, name)));
      ++pictures;
    } else if (r.type == "1" || r.type == "3") {
      auto b = Bytes(r.type == "1" ? RT_CURSOR : RT_ICON, name);
      auto parsed = qz::res::ParseIconFile(b, r.type == "1");
      ASSERT_TRUE(parsed);
      ++images;
    } else if (r.type == "name:WAVE") {
      auto b = Bytes("WAVE", name);
      ASSERT_GE(b.size(), 44u);
      EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
      EXPECT_EQ(U32(&b[4]), b.size() - 8);
      EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
      ++sounds;
    }
  }
  EXPECT_GT(dialogs, 0);
  EXPECT_GT(menus, 0);
  EXPECT_GT(pictures, 0);
  EXPECT_EQ(images, 3) << "the icon and the two cursors";
  EXPECT_EQ(sounds, 1) << "the ring";
}

TEST_F(ProgramResourceModule, TextsTheCodeReadsAsNumbersOrFormats) {
  // Strings used as printf formats hold exactly the conversions their callers pass (one text, one
  // integer or one floating-point number); anything more would read past the arguments.
  struct Format {
    UINT id;
    std::string conversions;
  };
  const Format formats[] = {{62215, "s"}, {62220, "s"}, {62223, "s"}, {62231, "s"}, {61316, "s"}, {61317, "s"},
                            {61318, "s"}, {61319, "s"}, {61513, "d"}, {62126, "d"}, {61193, "f"}};
  for (const Format& f : formats) {
    std::string s = String(f.id), seen;
    ASSERT_FALSE(s.empty()) << f.id;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '%') continue;
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      if (j < s.size()) seen += s[j];
      i = j;
    }
    EXPECT_EQ(seen, f.conversions) << f.id << ": " << s;
  }
  // Font heights and colours are decimal numbers; colours three of them, rectangles four.
  auto count = [](const std::string& s) {
    std::stringstream in(s);
    std::string field;
    int n = 0;
    while (std::getline(in, field, ',')) {
      size_t a = field.find_first_not_of(' ');
      if (a == std::string::npos || field.find_first_not_of("-0123456789 ", a) != std::string::npos) return -1;
      ++n;
    }
    return n;
  };
  for (UINT id : {61217u, 61219u, 61220u, 61221u, 62221u, 62224u, 62228u, 61630u, 61631u, 61632u, 61633u, 61634u}) {
    if (HasString(id)) {
      EXPECT_EQ(count(String(id)), 1) << id << ": " << String(id);
    }
  }
  for (UINT id : {134u, 61218u, 62222u, 62225u, 62229u}) {
    if (HasString(id)) {
      EXPECT_EQ(count(String(id)), 3) << id << ": " << String(id);
    }
  }
  EXPECT_EQ(count(String(61216)), 4);
  // Caption styles have their 23 fields: face, then 22 numbers.
  for (UINT id : {62139u, 62140u, 62141u, 62142u, 62148u, 62149u, 62150u, 62151u, 62162u, 62164u, 62165u}) {
    std::string s = String(id);
    size_t comma = s.find(',');
    ASSERT_NE(comma, std::string::npos) << id;
    EXPECT_EQ(count(s.substr(comma + 1)), 22) << id << ": " << s;
  }
}

TEST_F(ProgramResourceModule, QuotedTexts) {
  EXPECT_EQ(String(IDS_VALIDATE_TOO_LONG), "This entry is too long. Please shorten it.");
  EXPECT_EQ(String(61271), "Ombrel");
}

// The menu frame finds its sub-menus by their first items and edits the call menu by position, so
// the main menu's shape is part of the contract.
TEST_F(ProgramResourceModule, MainMenuHasTheShapeTheMenuFrameExpects) {
  auto bytes = Bytes(RT_MENU, MAKEINTRESOURCEA(IDM_MAIN_MENU));
  auto menu = qz::res::ParseMenuTemplate(bytes);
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
}

// The popups are edited by position: the call menu's speed-dial sub-menu is third once decline is
// removed, the list menu's second; the remote video menu starts with the small size and ends with
// a separator and the bit-rate item; the local menu's first sub-menu holds camera settings.
TEST_F(ProgramResourceModule, PopupMenusHaveTheShapeTheirRefreshExpects) {
  auto first = [&](UINT id) {
    auto menu = qz::res::ParseMenuTemplate(Bytes(RT_MENU, MAKEINTRESOURCEA(id)));
    EXPECT_TRUE(menu && !menu->empty()) << id;
    return menu && !menu->empty() ? (*menu)[0].children : std::vector<qz::res::MenuTemplateItem>{};
  };
  auto ids = [](const std::vector<qz::res::MenuTemplateItem>& items) {
    std::vector<int> out;
    for (const auto& i : items) out.push_back(i.children.empty() ? i.id : -1);
    return out;
  };
  auto call = first(385);
  ASSERT_GE(call.size(), 4u);
  EXPECT_EQ(call[0].id, 32856);
  EXPECT_EQ(call[1].id, 32857);
  EXPECT_EQ(call[2].id, 32868) << "removed at the first show";
  EXPECT_FALSE(call[3].children.empty()) << "speed dial, third after the removal";
  auto list = first(389);
  ASSERT_GE(list.size(), 2u);
  EXPECT_FALSE(list[1].children.empty()) << "speed dial second";
  // The speed-dial list takes the texts of its edit, test-call and Internet-call items from the
  // menu it rebuilds, and the edit item must not stay outside the rebuilt sub-menu.
  for (const auto& speedDial : {call[3], list[1]}) {
    std::vector<int> items = ids(speedDial.children);
    for (int id : {32842, 34004, 34005}) EXPECT_NE(std::find(items.begin(), items.end(), id), items.end()) << id;
  }
  for (const auto& menu : {call, list})
    for (const auto& item : menu) EXPECT_NE(item.id, 32842) << "edit item outside the speed-dial sub-menu";
  EXPECT_EQ(ids(first(390)), (std::vector<int>{32852, 32853, 32854, 32855}));
  auto basic = ids(first(395));
  EXPECT_NE(std::find(basic.begin(), basic.end(), 32868), basic.end());
  auto popup = ids(first(391));
  for (int id : {32861, 32862, 32837, 32838, 32841, 32839})
    EXPECT_NE(std::find(popup.begin(), popup.end(), id), popup.end()) << id;
  auto remote = first(341);
  ASSERT_GE(remote.size(), 3u);
  EXPECT_EQ(remote[0].id, 32832);
  EXPECT_EQ(remote.back().id, 32843);
  EXPECT_TRUE(remote[remote.size() - 2].IsSeparator());
  auto local = ids(first(340));
  EXPECT_NE(local.front(), 32832);
  EXPECT_NE(std::find(local.begin(), local.end(), 32839), local.end());
}

// The main dialog's template is its layout: every item its code places or measures is there, the
// buttons owner-drawn.
TEST_F(ProgramResourceModule, MainDialogTemplateHoldsEveryLayoutItem) {
  auto b = Bytes(RT_DIALOG, MAKEINTRESOURCEA(260));
  qz::user::DialogTemplateInfo info;
  ASSERT_TRUE(qz::user::ParseDialogTemplate(b.data(), b.size(), info));
  std::map<DWORD, const qz::user::TemplateItem*> items;
  for (const auto& i : info.items) EXPECT_TRUE(items.emplace(i.id, &i).second) << "item " << i.id << " twice";
  const DWORD buttons[] = {1150, 1151, 1172, 1173, 1174, 1175, 1176, 1311, 1312, 1313,
                           1314, 1315, 1297, 1298, 1299, 1300, 1301, 1302, 1303, 1304};
  for (DWORD id : buttons) {
    ASSERT_TRUE(items.count(id)) << id;
    const auto& cls = items[id]->windowClass;
    EXPECT_TRUE(cls.isOrdinal && cls.ordinal == 0x80) << id << " is a button";
    EXPECT_EQ(items[id]->style & 0xF, 0xBu) << id << " is owner-drawn";
  }
  for (DWORD id : {1159, 1160, 1161, 1163, 1182, 1183, 1187, 1316, 1317, 1412, 1413, 1414, 1415, 1439})
    EXPECT_TRUE(items.count(id)) << id;
  // The level meters keep their distance and sit left of the logo on one row; the sliders side by side.
  EXPECT_EQ(items[1316]->y, items[1317]->y);
  EXPECT_LT(items[1316]->x + items[1316]->cx, items[1317]->x);
  EXPECT_LT(items[1182]->x + items[1182]->cx, items[1187]->x);
}

// Every template holds the items its dialog's code reads, checks, shows or hides.
TEST_F(ProgramResourceModule, TemplatesHoldTheItemsTheirDialogsUse) {
  struct Case {
    UINT dialog;
    std::vector<DWORD> items;
  };
  const Case cases[] = {
      {343, {1201, 1435, 1436, 1447, 1450}},
      {241, {1}},
      {348, {1, 2, 57670}},
      // Options pages.
      {364, {1262, 1263, 1266, 1264, 1265, 1268}},
      {303, {1177, 1176, 1184, 1188, 1185, 1186}},
      {366, {1270, 1441, 1269, 1271, 1272, 1261, 1440, 1442, 1443}},
      {365, {1267, 1434, 1433, 1432}},
      {304, {1178, 1196}},
      {341, {1219, 1220, 1221, 1222}},
      {349, {1220}},
      {306, {1174, 1173}},
      // Calls, bit rate, speed dial.
      {351, {1228, 1229, 1230, 1,    1400, 1239, 1250, 1266, 1403, 1404, 1268, 1251, 1267,
             1241, 1243, 1235, 1236, 1237, 1238, 1244, 1245, 1246, 1240, 1402, 1401}},
      {436, {1266, 1, 1397}},
      {370, {1234, 1}},
      {439, {1410, 1277}},
      {457, {1446, 1454, 1455, 1284, 1, 2}},
      {108, {1386, 1383, 1385, 1384}},
      {438, {1227, 1408}},
      {104, {1387, 1388, 1}},
      {363, {1387, 1407, 1397, 1}},
      {357, {1387, 1228, 1229, 1230, 1407, 1267, 1268, 1239, 1250, 1403, 1404, 1251, 1235,
             1236, 1237, 1238, 1241, 1243, 1244, 1245, 1246, 1401, 1240, 1402, 1400, 1}},
      // The guided video call's pages (titles and controls) and the switch wizard.
      {451, {1422, 1423, 1424, 1425, 1426, 1431}},
      {421, {1376, 1319, 1320, 1321, 1322, 1323}},
      {420, {1325, 1326, 1324}},
      {423, {1328}},
      {428, {1374, 1373, 1375}},
      {422, {1327}},
      {424, {1329}},
      {452, {1427}},
      {427, {1372}},
      {425, {1330}},
      {426, {1370, 1361, 1369, 1356, 1353, 1360, 1355, 1354, 1352, 1351}},
      {429, {1350, 1341, 1349, 1336, 1333, 1340, 1335, 1334, 1332, 1331}},
      {430, {1377, 1409, 1379, 1380, 1381}},
      {431, {1378}},
      {448, {1416, 1417, 1418}},
      {449, {1420}},
      // Notices, the update reminder, data conferencing.
      {447, {1421, 1}},
      {346, {1204, 1205, 1206}},
      {307, {1167, 1169}},
      {309, {1166}},
      {356, {1284}},
      {434, {1284}},
      {446, {1284}},
      {455, {1284}},
      {374, {1284}},
      {375, {1284}},
  };
  for (const Case& c : cases) {
    auto b = Bytes(RT_DIALOG, MAKEINTRESOURCEA(c.dialog));
    qz::user::DialogTemplateInfo info;
    ASSERT_TRUE(qz::user::ParseDialogTemplate(b.data(), b.size(), info)) << c.dialog;
    for (DWORD id : c.items)
      EXPECT_TRUE(std::any_of(info.items.begin(), info.items.end(), [&](const auto& i) { return i.id == id; }))
          << c.dialog << " item " << id;
  }
}

// A bitmap resource's size and palette index at a pixel (rows counted from the top).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  uint8_t At(int x, int y) const {
    size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
    return bytes[40 + 1024 + stride * static_cast<size_t>(height - 1 - y) + static_cast<size_t>(x)];
  }
};

class ProgramPictures : public ProgramResourceModule {
 protected:
  Picture Get(LPCSTR name) {
    Picture p;
    p.bytes = Bytes(RT_BITMAP, name);
    EXPECT_TRUE(IsEightBitPicture(p.bytes))
        << (IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<uintptr_t>(name)) : name);
    if (p.bytes.size() >= 40 && U32(&p.bytes[32]) == 256) {
      p.width = static_cast<int>(U32(&p.bytes[4]));
      p.height = static_cast<int>(U32(&p.bytes[8]));
    } else {
      p.bytes.clear();
    }
    return p;
  }
  const qz::user::TemplateItem* MainItem(DWORD id) {
    if (main_.items.empty()) {
      auto b = Bytes(RT_DIALOG, MAKEINTRESOURCEA(260));
      EXPECT_TRUE(qz::user::ParseDialogTemplate(b.data(), b.size(), main_));
    }
    for (const auto& i : main_.items)
      if (i.id == id) return &i;
    return nullptr;
  }
  qz::user::DialogTemplateInfo main_;
};

// Edges are drawn as the leading part of their picture, never stretched or repeated: each must be
// as long as any span on the 1024 x 768 screen, and the same all along so that any part of it
// looks alike.
TEST_F(ProgramPictures, SkinEdgesAreLongEnoughAndUniformAlongTheirLength) {
  struct Edge {
    std::string name;
    bool horizontal;
  };
  std::vector<Edge> edges = {
      {"IDB_DLGTB", true}, {"IDB_DLGBB", true}, {"IDB_DLGLB", false}, {"IDB_DLGURB", false}, {"IDB_DLGLRB", false}};
  for (const char* prefix : {"IDB_VFR", "IDB_SBAR"}) {
    edges.push_back({std::string(prefix) + "TB", true});
    edges.push_back({std::string(prefix) + "BB", true});
    edges.push_back({std::string(prefix) + "LB", false});
    edges.push_back({std::string(prefix) + "RB", false});
  }
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    Picture p = Get(e.name.c_str());
    ASSERT_FALSE(p.bytes.empty());
    if (e.horizontal) {
      EXPECT_GE(p.width, 1024);
      for (int y = 0; y < p.height; ++y)
        for (int x = 1; x < p.width; ++x) ASSERT_EQ(p.At(x, y), p.At(0, y)) << x << ", " << y;
    } else {
      EXPECT_GE(p.height, e.name.starts_with("IDB_SBAR") ? 24 : 768);
      for (int y = 1; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) ASSERT_EQ(p.At(x, y), p.At(x, 0)) << x << ", " << y;
    }
  }
  // Every piece of a family is there.
  for (const char* prefix : {"IDB_VFR", "IDB_SBAR"})
    for (const char* suffix : {"TLC", "TRC", "BLC", "BRC", "BRCX", "TB", "BB", "LB", "RB"})
      EXPECT_FALSE(Get((std::string(prefix) + suffix).c_str()).bytes.empty()) << prefix << suffix;
}

// Each strip cuts into its layout's frames, and a frame is the size of the template item it takes
// over (the button sizes itself to one frame, so a mismatch moves the dialog's buttons).
TEST_F(ProgramPictures, ButtonStripsCutIntoFramesOfTheirButtonsSize) {
  struct Case {
    UINT bitmap;
    int columns, rows;
    DWORD item;
    bool shaped;
  };
  const Case cases[] = {
      {385, 4, 1, 1172, true},  {384, 8, 1, 1173, true},  {384, 8, 1, 1150, true},  {387, 8, 2, 1176, true},
      {387, 8, 2, 1151, true},  {386, 4, 1, 1312, true},  {386, 4, 1, 1311, true},  {398, 8, 1, 1175, true},
      {399, 8, 1, 1174, true},  {433, 4, 1, 1297, false}, {433, 4, 1, 1302, false}, {444, 8, 1, 1303, false},
      {445, 8, 1, 1304, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bitmap " + std::to_string(c.bitmap) + " for item " + std::to_string(c.item));
    Picture p = Get(MAKEINTRESOURCEA(c.bitmap));
    ASSERT_FALSE(p.bytes.empty());
    EXPECT_EQ(p.width % c.columns, 0);
    EXPECT_EQ(p.height % c.rows, 0);
    const auto* item = MainItem(c.item);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(p.width / c.columns, item->cx);
    EXPECT_EQ(p.height / c.rows, item->cy);
    // A shaped button's region is cut from its first frame's pixels that are not the top-left
    // pixel's colour: the corner is that colour, the middle is not.
    const int fw = p.width / c.columns, fh = p.height / c.rows;
    if (c.shaped) {
      EXPECT_NE(p.At(fw / 2, fh / 2), p.At(0, 0));
      EXPECT_NE(p.At(fw / 2, 2), p.At(0, 0));
    }
  }
}

TEST_F(ProgramPictures, MetersSlidersStatesAndPanelsHaveTheirSizes) {
  for (UINT id : {393u, 394u}) {
    Picture p = Get(MAKEINTRESOURCEA(id));
    EXPECT_EQ(p.width % 7, 0) << id << ": seven frames";
    const auto* place = MainItem(id == 393 ? 1316 : 1317);
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(p.width / 7, place->cx) << id;
  }
  Picture logo = Get(MAKEINTRESOURCEA(456));
  EXPECT_EQ(logo.width % 2, 0) << "two frames side by side";
  ASSERT_NE(MainItem(1439), nullptr);
  EXPECT_EQ(logo.width / 2, MainItem(1439)->cx);
  EXPECT_EQ(logo.height, MainItem(1439)->cy);
  // The bars cover the track: the placeholder's length less both caps and the grip.
  for (std::string base : {"IDB_SLIDER_VOL", "IDB_SLIDER_VID"}) {
    const auto* place = MainItem(base == "IDB_SLIDER_VOL" ? 1182 : 1187);
    ASSERT_NE(place, nullptr);
    int track = place->cx - Get((base + "_UPCAP").c_str()).width - Get((base + "_DNCAP").c_str()).width -
                Get((base + "_GRIP").c_str()).width;
    EXPECT_GT(track, 20) << base;
    for (const char* bar : {"_UPBAR", "_DNBAR"}) EXPECT_GE(Get((base + bar).c_str()).width, track) << base << bar;
    for (const char* s : {"_DNCAPFOCUS", "_UPCAPFOCUS", "_GRIPFOCUS"})
      EXPECT_FALSE(Get((base + s).c_str()).bytes.empty()) << base << s;
  }
  // Idle pictures by the width classes the state window picks them for.
  EXPECT_LT(Get("IDB_STATE_IDLE_SMALL").width, 176);
  Picture medium = Get("IDB_STATE_IDLE_MEDIUM");
  EXPECT_GE(medium.width, 176);
  EXPECT_LT(medium.width, 352);
  EXPECT_GE(Get("IDB_STATE_IDLE_LARGE").width, 352);
  for (const char* size : {"SMALL", "MEDIUM"})
    EXPECT_FALSE(Get((std::string("IDB_STATE_CONNECTING_") + size).c_str()).bytes.empty()) << size;
  // The splash's and the about box's texts are written into fixed rectangles of their pictures.
  Picture splash = Get("IDB_SPLASH"), about = Get("IDB_ABOUTBOX1");
  EXPECT_GE(splash.width, 435);
  EXPECT_GE(splash.height, 256);
  EXPECT_GE(about.width, 420);
  EXPECT_GE(about.height, 235);
  // The background's top-left pixel is its transparent colour, which cuts the window's left edge.
  Picture back = Get("IDB_BACKGROUND");
  ASSERT_FALSE(back.bytes.empty());
  EXPECT_NE(back.At(back.width - 1, back.height / 2), back.At(0, 0));
}

// The icon holds the big and the small image; each cursor one image with its hot spot inside it.
TEST_F(ProgramPictures, IconAndCursors) {
  auto icon = qz::res::ParseIconFile(Bytes(RT_ICON, MAKEINTRESOURCEA(128)), false);
  ASSERT_TRUE(icon);
  std::set<int> sizes;
  for (const auto& i : *icon) sizes.insert(i.width);
  EXPECT_TRUE(sizes.count(32) && sizes.count(16));
  for (const char* name : {"IDC_OPENED_HAND", "IDC_CLOSED_HAND"}) {
    auto cursor = qz::res::ParseIconFile(Bytes(RT_CURSOR, name), true);
    ASSERT_TRUE(cursor) << name;
    ASSERT_EQ(cursor->size(), 1u);
    EXPECT_LT((*cursor)[0].hotspotX, (*cursor)[0].width);
    EXPECT_LT((*cursor)[0].hotspotY, (*cursor)[0].height);
  }
}

}  // namespace
