// The dialog manager's template reader: both layouts field by field, and refusal of every malformed or
// truncated form without reading past the bytes given.
#include <gtest/gtest.h>

#include "dialog_support.h"
#include "user/dlgtemplate.h"

using dlgtest::Control;
using dlgtest::TemplateWriter;
using qz::user::DialogTemplateInfo;
using qz::user::ParseDialogTemplate;

namespace {

std::vector<TemplateWriter::Item> SampleItems() {
  auto edit = Control(dlgtest::kEdit, 0x1234, ES_AUTOHSCROLL | WS_TABSTOP, 5, 6, 70, 12, "");
  auto icon = Control(dlgtest::kStatic, 0xFFFF, SS_ICON, 80, 6, 20, 20, "");
  icon.titleOrdinal = true;
  icon.titleId = 101;
  auto custom = Control(0, 42, 0, 1, 2, 3, 4, "Caption");
  custom.classText = "MyCustom";
  custom.data = {1, 2, 3};
  return {edit, icon, custom};
}

TEST(DialogTemplate, BothLayoutsReadEveryFieldOfTheHeaderAndTheItems) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "standard");
    const auto bytes =
        TemplateWriter(extended).Build(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 10, 20, 200, 100, "Caf\xE9 settings",
                                       SampleItems(), "MS Sans Serif", 9, "MyDialogClass");
    DialogTemplateInfo t;
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), t));
    EXPECT_EQ(t.extended, extended);
    EXPECT_EQ(t.style, WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT);
    EXPECT_EQ(t.helpId, extended ? 0x1234u : 0u);
    EXPECT_EQ(t.x, 10);
    EXPECT_EQ(t.y, 20);
    EXPECT_EQ(t.cx, 200);
    EXPECT_EQ(t.cy, 100);
    EXPECT_FALSE(t.menu.present);
    EXPECT_EQ(t.windowClass.text, "MyDialogClass");
    EXPECT_EQ(t.title, "Caf\xE9 settings") << "UTF-16 reads back as code page 1252";
    EXPECT_TRUE(t.hasFont);
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.face, "MS Sans Serif");
    EXPECT_EQ(t.weight, extended ? 700 : 0);
    EXPECT_EQ(t.italic, extended ? 1 : 0);
    ASSERT_EQ(t.items.size(), 3u);
    EXPECT_EQ(t.items[0].windowClass.ordinal, 0x81);
    EXPECT_TRUE(t.items[0].windowClass.isOrdinal);
    EXPECT_EQ(t.items[0].id, 0x1234u);
    EXPECT_EQ(t.items[0].style, ES_AUTOHSCROLL | WS_TABSTOP | WS_VISIBLE | WS_CHILD);
    EXPECT_EQ(t.items[0].x, 5);
    EXPECT_EQ(t.items[0].cy, 12);
    EXPECT_TRUE(t.items[1].title.isOrdinal);
    EXPECT_EQ(t.items[1].title.ordinal, 101);
    EXPECT_EQ(t.items[2].windowClass.text, "MyCustom");
    EXPECT_EQ(t.items[2].title.text, "Caption");
    EXPECT_EQ(t.items[2].creationData, (std::vector<BYTE>{1, 2, 3}));
  }
}

TEST(DialogTemplate, ExtendedIdsKeepTheirHighWordAndStandardOnesAreWords) {
  auto item = Control(dlgtest::kButton, 0x12345, BS_PUSHBUTTON, 0, 0, 10, 10, "x");
  for (bool extended : {false, true}) {
    const auto bytes = TemplateWriter(extended).Build(WS_POPUP, 0, 0, 50, 50, "", {item});
    DialogTemplateInfo t;
    ASSERT_TRUE(ParseDialogTemplate(bytes.data(), bytes.size(), t));
    EXPECT_EQ(t.items.at(0).id, extended ? 0x12345u : 0x2345u);
  }
}

TEST(DialogTemplate, EveryTruncationAndEveryOverclaimIsRefusedWithinTheBytes) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "standard");
    const auto full =
        TemplateWriter(extended).Build(WS_POPUP | WS_CAPTION, 0, 0, 100, 80, "Title", SampleItems(), "Tahoma", 8);
    // Each prefix sits in a buffer of exactly its size, so a read past it shows under the sanitizer. The
    // last item's creation data ends the template; any cut before it is malformed.
    for (size_t n = 0; n < full.size(); ++n) {
      std::vector<BYTE> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      DialogTemplateInfo t;
      EXPECT_FALSE(ParseDialogTemplate(cut.data(), cut.size(), t)) << "prefix of " << n << " bytes";
    }
    // An item count beyond what follows.
    auto more = full;
    const size_t countAt = extended ? 16 : 8;
    more[countAt] = 200;
    DialogTemplateInfo t;
    EXPECT_FALSE(ParseDialogTemplate(more.data(), more.size(), t));
    more[countAt] = 0xFF;
    more[countAt + 1] = 0xFF;
    EXPECT_FALSE(ParseDialogTemplate(more.data(), more.size(), t));
  }
}

TEST(DialogTemplate, MalformedFieldsAreRefused) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  TemplateWriter w(false);
  auto titled = w.Build(WS_POPUP, 0, 0, 10, 10, "T", {});
  // Title as an ordinal: 0xFFFF where the title starts (after the 18-byte header, menu and class words).
  auto ordinalTitle = titled;
  ordinalTitle[22] = 0xFF;
  ordinalTitle[23] = 0xFF;
  // An item without a class.
  auto noClass = w.Build(WS_POPUP, 0, 0, 10, 10, "", {Control(0, 1, 0, 0, 0, 1, 1, "")});
  // Creation data longer than what is left.
  auto item = Control(dlgtest::kButton, 1, 0, 0, 0, 1, 1, "");
  item.data = {9, 9};
  auto longData = w.Build(WS_POPUP, 0, 0, 10, 10, "", {item});
  longData[longData.size() - 4] = 0x40;
  // A face name that never ends.
  auto endless = w.Build(WS_POPUP, 0, 0, 10, 10, "", {}, "Tahoma");
  endless.pop_back();
  endless.pop_back();
  const Case cases[] = {
      {"title given as an ordinal", ordinalTitle},
      {"item without a class", noClass},
      {"creation data past the end", longData},
      {"unterminated face name", endless},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    DialogTemplateInfo t;
    EXPECT_FALSE(ParseDialogTemplate(c.bytes.data(), c.bytes.size(), t)) << c.what;
  }
  DialogTemplateInfo t;
  EXPECT_TRUE(ParseDialogTemplate(titled.data(), titled.size(), t)) << "the unchanged template reads";
  EXPECT_FALSE(ParseDialogTemplate(nullptr, 100, t));
}

}  // namespace
