// CDialogTemplate over templates made by the resource compiler and loaded from a resource module:
// both layouts give the same items; a damaged template is refused without reading past it.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shellbase/dialog_template.h"
#include "shellbase/dialog_template_layout.h"
#include "framework/winapp.h"
#include "modules/modules.h"
#include "rccompiler.h"
#include "test_env.h"

namespace {

// The same five controls as a standard and an extended template, with and without a font; one
// item's class and title are ordinals and one carries creation data.
std::string Script() {
  // The raw literal is split so that a 230-character title can be joined into the LTEXT line. That
  // title gives the first item a long variable part, so a reader that steps by the wrong amount
  // misses the four items after it.
  std::string controls = R"(
BEGIN
  LTEXT ")" + std::string(230, 'x') +
                         R"(", 1001, 7, 8, 120, 10
  CONTROL 130, 1159, 0x82, SS_ICON, 10, 20, 160, 120
  CONTROL "", 1161, "msctls_trackbar32", TBS_AUTOTICKS, 180, 20, 80, 60
  PUSHBUTTON "Data", 1200, 30, 150, 50, 14 BEGIN 0x1111, 0x2222, 0x3333 END
  DEFPUSHBUTTON "OK", IDOK, 200, 150, 50, 14
END
)";
  // Ids 260 and 261 are standard, 262 and 263 extended; the tests pick offsets with id >= 262, so
  // a new template must keep that split. 261 and 263 fill the variable header fields with a
  // caption, a font and a menu ordinal or a class name.
  return "260 DIALOG 5, 6, 300, 180\nSTYLE WS_CHILD\n" + controls +
         "261 DIALOG 5, 6, 300, 180\nSTYLE WS_POPUP\nCAPTION \"Main\"\nFONT 8, \"MS Sans Serif\"\nMENU 128\n" +
         controls + "262 DIALOGEX 5, 6, 300, 180\nSTYLE WS_CHILD\n" + controls +
         "263 DIALOGEX 5, 6, 300, 180, 99\nSTYLE WS_POPUP\nCAPTION \"Main\"\nFONT 8, \"Tahoma\", 400, 0, 1\nCLASS "
         "\"Skin\"\n" +
         controls;
}

struct Item {
  WORD id, x, y, cx, cy;
  bool operator==(const Item&) const = default;
};
// Same order as the controls in Script, since the vectors are compared element by element. The
// last id is 1 because IDOK is 1.
const std::vector<Item> kExpected = {{1001, 7, 8, 120, 10},
                                     {1159, 10, 20, 160, 120},
                                     {1161, 180, 20, 80, 60},
                                     {1200, 30, 150, 50, 14},
                                     {1, 200, 150, 50, 14}};

// The callback stands in for the file system: it hands out the script as t.rc and answers nullopt
// to other names. The resolved pointer can be null, hence the test before writing to it.
std::vector<uint8_t> Compile(const std::string& script) {
  auto m = qz::rc::Compile(
      "t.rc", [&](const std::string& name, const std::string&, std::string* resolved) -> std::optional<std::string> {
        if (resolved) *resolved = name;
        return name == "t.rc" ? std::optional<std::string>(script) : std::nullopt;
      });
  return qz::rc::BuildContainer(m);
}

// Gives the raw bytes of the first resource with this id, without comparing its type, so ids in
// the script must be unique. An id that is absent gives an empty vector.
std::vector<uint8_t> DialogBytes(const std::string& script, WORD id) {
  auto m = qz::rc::Compile(
      "t.rc", [&](const std::string&, const std::string&, std::string*) { return std::optional<std::string>(script); });
  for (const auto& r : m.resources)
    if (r.name.IsId() && r.name.id() == id) return r.data;
  return {};
}

class DialogTemplateTest : public ::testing::Test {
 protected:
  // Call once per test: module_ holds a single handle, the one TearDown frees. A failing ASSERT
  // here returns from Use alone, and the test body carries on.
  void Use(const std::vector<uint8_t>& container) {
    std::filesystem::create_directories(qztest::Root() + "/drive_c");
    std::string path = qztest::Root() + "/drive_c/res" + std::to_string(++count_) + ".lrc";
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before LoadLibraryA opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
    module_ = LoadLibraryA(("C:\\res" + std::to_string(count_) + ".lrc").c_str());
    ASSERT_NE(module_, nullptr);
    AfxSetResourceHandle(module_);
  }
  void TearDown() override {
    // The resource handle is reset before the module goes, so the framework is not left searching
    // a freed module.
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
  }
  // Walks from GetFirstItem until GetNextItem gives null, so a header without items, or no
  // template, yields an empty vector.
  static std::vector<Item> Items(CDialogTemplate& t) {
    std::vector<Item> out;
    for (const void* item = t.GetFirstItem(); item; item = t.GetNextItem(item))
      out.push_back(
          {t.GetItemId(item), t.GetItemX(item), t.GetItemY(item), t.GetItemWidth(item), t.GetItemHeight(item)});
    return out;
  }
  HMODULE module_ = nullptr;
  int count_ = 0;
};

TEST_F(DialogTemplateTest, BothLayoutsWithAndWithoutFontGiveTheSameItems) {
  Use(Compile(Script()));
  CDialogTemplate t;
  for (UINT id : {260u, 261u, 262u, 263u}) {
    ASSERT_TRUE(t.Load(id)) << id;
    const auto* header = static_cast<const uint8_t*>(t.GetHeader());
    bool extended = id >= 262;
    // Standard header: style 4, extended style 4, item count 2, so x is at 10. Extended header:
    // version 2, signature 2, help id 4, extended style 4, style 4, count 2, so x is at 18.
    size_t xAt = extended ? 18 : 10;
    EXPECT_EQ(header[xAt] | header[xAt + 1] << 8, 5) << "the dialog's x in its header";
    EXPECT_EQ(Items(t), kExpected) << id;
    EXPECT_EQ(Items(t), kExpected) << "GetFirstItem starts the walk again";
  }
}

TEST_F(DialogTemplateTest, MissingTemplatesAndForeignPointers) {
  Use(Compile(Script() + "300 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n"));
  CDialogTemplate t;
  ASSERT_TRUE(t.Load(260));
  EXPECT_FALSE(t.Load(999)) << "missing";
  EXPECT_EQ(t.GetHeader(), nullptr) << "the earlier template is forgotten";
  EXPECT_EQ(t.GetFirstItem(), nullptr);
  ASSERT_TRUE(t.Load(300));
  EXPECT_NE(t.GetHeader(), nullptr);
  EXPECT_EQ(t.GetFirstItem(), nullptr) << "no items";

  ASSERT_TRUE(t.Load(262));
  const void* first = t.GetFirstItem();
  // Two bytes into the first item is within the template but is no item's start; the calls below
  // must answer null and 0 and leave the walk where it was.
  const auto* inside = static_cast<const uint8_t*>(first) + 2;
  EXPECT_EQ(t.GetNextItem(inside), nullptr) << "not an item's start";
  EXPECT_EQ(t.GetItemId(inside), 0);
  // Starts at 1 because GetFirstItem has already returned the first item; four more steps make 5.
  int walked = 1;
  for (const void* item = first; (item = t.GetNextItem(item));) ++walked;
  EXPECT_EQ(walked, 5);
  // The first item does have a successor, yet the answer is null: the walk's position is kept in
  // the object, and only GetFirstItem rewinds it.
  EXPECT_EQ(t.GetNextItem(first), nullptr) << "every item has been returned";
  t.Free();
  EXPECT_EQ(t.GetHeader(), nullptr);
  // After Free the old pointer is no longer an item, so the answer is 0 and not the 7 this item
  // had.
  EXPECT_EQ(t.GetItemX(first), 0);
  EXPECT_FALSE(t.Load(0));
}

TEST_F(DialogTemplateTest, ATemplateCutShortInTheModuleIsRefused) {
  std::vector<uint8_t> bytes = DialogBytes(Script(), 263);
  ASSERT_FALSE(bytes.empty());
  std::string cut(bytes.begin(), bytes.end() - 1);
  // Stored as a raw resource of the dialog type, one byte short.
  auto m = qz::rc::Compile(
      "t.rc", [&](const std::string& name, const std::string&, std::string* resolved) -> std::optional<std::string> {
        if (resolved) *resolved = name;
        if (name == "cut.bin") return cut;
        // Type 5 is the dialog type. The compiler takes the bytes of cut.bin as they are, so the
        // damage reaches the module unchanged.
        return name == "t.rc" ? std::optional<std::string>("270 5 \"cut.bin\"\n") : std::nullopt;
      });
  Use(qz::rc::BuildContainer(m));
  CDialogTemplate t;
  EXPECT_FALSE(t.Load(270));
  EXPECT_EQ(t.GetFirstItem(), nullptr);
}

// Every strict prefix of a template is refused, whatever field the cut falls in; a count above the
// items present and creation data running past the end are refused too.
TEST(DialogTemplateLayout, RefusesTruncatedAndOverstatedTemplates) {
  for (WORD id : {260, 261, 262, 263}) {
    std::vector<uint8_t> bytes = DialogBytes(Script(), id);
    auto whole = qz::shell::ReadDialogTemplateLayout(bytes);
    ASSERT_TRUE(whole) << id;
    EXPECT_EQ(whole->items.size(), 5u);
    EXPECT_EQ(whole->extended, id >= 262);
    // Starts at 0, so an empty template is covered, and stops one short of the full size, which
    // was accepted above.
    for (size_t n = 0; n < bytes.size(); ++n)
      EXPECT_FALSE(qz::shell::ReadDialogTemplateLayout({bytes.data(), n})) << id << " cut to " << n;
    std::vector<uint8_t> more = bytes;
    // Low byte of the item count: offset 8 in the standard header, 16 in the extended one, after
    // version, signature, help id and both styles.
    more[id >= 262 ? 16 : 8] = 6;
    EXPECT_FALSE(qz::shell::ReadDialogTemplateLayout(more)) << "six items claimed, five present";
    std::vector<uint8_t> data = bytes;
    size_t item = whole->items[3];
    // The button's creation-data size sits after its fixed part, class ordinal and "Data".
    size_t sizeAt = item + (id >= 262 ? 24 : 18) + 4 + 10;
    ASSERT_EQ(data[sizeAt], 6) << "three words of creation data";
    // 0xF0 claims 240 bytes, while what remains is 6 bytes of data and the short OK button.
    data[sizeAt] = 0xF0;
    EXPECT_FALSE(qz::shell::ReadDialogTemplateLayout(data)) << "creation data past the end";
  }
}

// The first two words decide the layout: extended only with version 1 and signature 0xFFFF, so a
// standard style with 0xFFFF in its high word stays standard.
TEST(DialogTemplateLayout, OnlyVersionOneWithTheSignatureIsExtended) {
  const std::vector<uint8_t> standard = DialogBytes(Script(), 260);
  const std::vector<uint8_t> extended = DialogBytes(Script(), 262);
  // Takes the bytes by value, so the two originals stay intact for the other cases. The patch
  // overwrites in place and must fit inside the template.
  auto patch = [](std::vector<uint8_t> b, size_t at, std::vector<uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // NotExtended: refused, or read as standard, whatever that finds.
  enum Outcome { Standard, Extended, NotExtended, Refused };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    Outcome outcome;
  } cases[] = {
      {"standard", standard, Standard},
      {"extended", extended, Extended},
      {"standard style with 0xFFFF in its high word", patch(standard, 2, {0xFF, 0xFF}), Standard},
      {"signature with version 0", patch(extended, 0, {0, 0}), NotExtended},
      {"signature with version 2", patch(extended, 0, {2, 0}), NotExtended},
      {"version 1 without the signature", patch(extended, 2, {0xFE, 0xFF}), NotExtended},
      {"more items than the bytes can hold", patch(standard, 8, {0xFF, 0xFF}), Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto layout = qz::shell::ReadDialogTemplateLayout(c.bytes);
    switch (c.outcome) {
      case Standard:
      case Extended:
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->extended, c.outcome == Extended);
        EXPECT_EQ(layout->items.size(), 5u);
        break;
      case NotExtended:
        // Passes for an empty result as well as for a standard reading; what is ruled out is an
        // extended one.
        EXPECT_FALSE(layout && layout->extended);
        break;
      case Refused:
        EXPECT_FALSE(layout);
        break;
    }
  }
}

}  // namespace
