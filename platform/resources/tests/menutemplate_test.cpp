// Menu templates read into a tree: nesting, separators and flags from a layout typed here, and every
// damaged form refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resources/menutemplate.h"

namespace {

using qz::res::ParseMenuTemplate;

// Builds a template as little-endian 16-bit words. Both calls return the object so items chain; Sz
// writes one word per code unit and then the zero word that ends the text.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& W(uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
    return *this;
  }
  Bytes& Sz(const std::u16string& s) {
    for (char16_t c : s) W(c);
    return W(0);
  }
};

// &Call [ &Dial 101 | separator | More [ Deep 102 (grayed, end) ] (end) ], E&xit 103 (checked, end)
std::vector<uint8_t> Sample() {
  Bytes t;
  t.W(0).W(0);
  t.W(0x10).Sz(u"&Call");
  t.W(0).W(101).Sz(u"&Dial\tCtrl+D");
  t.W(0).W(0).Sz(u"");
  // A popup has no id word, so its text follows the flags directly; 0x10 marks the popup and 0x80
  // the last item of its level.
  t.W(0x10 | 0x80).Sz(u"More");
  // Deep ends More, and More was itself the last item of &Call, so the next item is back at the
  // top level.
  t.W(0x01 | 0x80).W(102).Sz(u"Deep");
  t.W(0x08 | 0x80).W(103).Sz(u"E&xit");
  return t.b;
}

TEST(MenuTemplate, ReadsNestedPopupsSeparatorsAndFlags) {
  auto menu = ParseMenuTemplate(Sample());
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 2u);
  const auto& call = (*menu)[0];
  EXPECT_EQ(call.text, u"&Call");
  EXPECT_EQ(call.flags, 0x10);
  ASSERT_EQ(call.children.size(), 3u);
  EXPECT_EQ(call.children[0].id, 101);
  EXPECT_EQ(call.children[0].text, u"&Dial\tCtrl+D");
  EXPECT_TRUE(call.children[1].IsSeparator());
  EXPECT_EQ(call.children[2].flags, 0x10) << "the end mark is not kept";
  ASSERT_EQ(call.children[2].children.size(), 1u);
  EXPECT_EQ(call.children[2].children[0].id, 102);
  EXPECT_EQ(call.children[2].children[0].flags, 0x01);
  EXPECT_EQ((*menu)[1].id, 103);
  EXPECT_EQ((*menu)[1].flags, 0x08);
  EXPECT_FALSE((*menu)[1].IsSeparator());
}

TEST(MenuTemplate, RefusesDamagedTemplates) {
  std::vector<uint8_t> bytes = Sample();
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(ParseMenuTemplate({bytes.data(), n})) << "cut to " << n;
  std::vector<uint8_t> version = bytes;
  version[0] = 1;
  EXPECT_FALSE(ParseMenuTemplate(version)) << "only version 0 is a menu template";
  std::vector<uint8_t> offset = bytes;
  // The offset word becomes 0x00FF, 255 bytes, while the whole sample is 96 bytes long.
  offset[2] = 0xFF;
  EXPECT_FALSE(ParseMenuTemplate(offset)) << "items beyond the resource";
  // Popups nested one level deeper than allowed.
  Bytes deep;
  deep.W(0).W(0);
  for (int i = 0; i <= qz::res::kMaxMenuDepth + 1; ++i) deep.W(0x10 | 0x80).Sz(u"p");
  // Each popup is the last item of its level, so this one end mark closes them all. The template
  // is complete, and depth is left as the reason to refuse it.
  deep.W(0x80).W(1).Sz(u"leaf");
  EXPECT_FALSE(ParseMenuTemplate(deep.b));
  Bytes ok;
  ok.W(0).W(0);
  for (int i = 0; i < qz::res::kMaxMenuDepth; ++i) ok.W(0x10 | 0x80).Sz(u"p");
  ok.W(0x80).W(1).Sz(u"leaf");
  EXPECT_TRUE(ParseMenuTemplate(ok.b)) << "the deepest nesting allowed";
}

}  // namespace
