/*
 * Checks the four-field address entry at two levels: the pure text helpers that split, read and
 * join octets, and the edit controls that pass the focus between them. The controls are driven
 * with character messages on a real parent window. Each control asks its owner to move to a
 * position, and the owner here logs the request before applying the shared focus rule, so a test
 * can compare both the request and where the focus landed. Octets are numbered from 1, while the
 * arrays holding them start at 0.
 */
#include "ip_octet_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32.h"

namespace {

TEST(Octets, SplitValueJoinAndPositions) {
  using Parts = std::array<std::optional<std::string>, 4>;
  // The fourth part takes whatever follows the last separator used, and the earlier ones fill from
  // the left. "10.0" has one dot, so "10" is the first part, "0" the fourth, and the two between
  // are absent rather than empty. Parts are cut to three characters.
  struct SplitCase {
    const char* dotted;
    Parts parts;
  } splits[] = {
      {"10.0.0.7", {"10", "0", "0", "7"}},
      {"10.0", {"10", std::nullopt, std::nullopt, "0"}},
      {"", {std::nullopt, std::nullopt, std::nullopt, ""}},
      {"1.2.3.4.5", {"1", "2", "3", "4.5"}},
      {"12345.6789.1.22222", {"123", "678", "1", "222"}},
      {"...", {"", "", "", ""}},
  };
  for (const auto& c : splits) EXPECT_EQ(octets::Split(c.dotted), c.parts) << c.dotted;

  // One to three digits give their number and anything else gives -1. 256 comes back unchanged:
  // Value does not check the octet range, Join does, answering with an empty string.
  struct ValueCase {
    const char* text;
    int value;
  } values[] = {{"0", 0}, {"255", 255}, {"256", 256}, {"", -1}, {"1a", -1}, {"-1", -1}, {"1234", -1}, {"007", 7}};
  for (const auto& c : values) EXPECT_EQ(octets::Value(c.text), c.value) << c.text;

  EXPECT_EQ(octets::Join({10, 0, 0, 7}), "10.0.0.7");
  EXPECT_EQ(octets::Join({255, 255, 255, 255}), "255.255.255.255");
  EXPECT_EQ(octets::Join({10, 256, 0, 7}), "");
  EXPECT_EQ(octets::Join({10, -1, 0, 7}), "");

  // One step past either end wraps round: position 0 is the fourth field and 5 is the first.
  // Positions -1 and 6 give 0, meaning no field.
  const int fields[] = {4, 1, 2, 3, 4, 1, 0, 0};
  for (int position = 0; position <= 6; ++position)
    EXPECT_EQ(octets::FieldForPosition(position), fields[position]) << position;
  EXPECT_EQ(octets::FieldForPosition(-1), 0);
}

// Four octet fields on a form whose owner moves the focus by the shared rule.
class OctetForm final : public IOctetOwner {
 public:
  OctetForm() {
    parent.CreateEx(0, nullptr, "form", WS_POPUP | WS_VISIBLE, 0, 0, 400, 60, nullptr, nullptr);
    for (int i = 0; i < 4; ++i) {
      edits[i].Create(WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, CRect(i * 60, 0, i * 60 + 50, 20), &parent, 1235 + i);
      fields[i] = &edits[i];
    }
  }
  // Destroying the parent here takes the child windows down while the edit objects are still
  // alive, since members are destroyed after this body.
  ~OctetForm() { parent.DestroyWindow(); }
  void MoveToOctet(int position, bool forward) override {
    moves.push_back(std::to_string(position) + (forward ? "f" : "b"));
    FocusOctetField(fields, position, forward);
  }
  // The characters go to the named octet whatever has the focus, so keys after a move still reach
  // the old field.
  void Type(int octet, const char* keys) {
    for (const char* p = keys; *p; ++p) edits[octet - 1].SendMessage(WM_CHAR, static_cast<unsigned char>(*p), 1);
  }
  std::string Text(int octet) {
    CString s;
    edits[octet - 1].GetWindowText(s);
    return std::string(s);
  }
  int Focused() {
    for (int i = 0; i < 4; ++i)
      if (::GetFocus() == edits[i].GetSafeHwnd()) return i + 1;
    return 0;
  }
  std::pair<int, int> Sel(int octet) {
    int start = 0, end = 0;
    edits[octet - 1].GetSel(start, end);
    return {start, end};
  }

  CWnd parent;
  CIpOctetEdit edits[4] = {{this, 1}, {this, 2}, {this, 3}, {this, 4}};
  std::array<CEdit*, 4> fields{};
  std::vector<std::string> moves;
};

TEST(IpOctetEdit, TypingMovesThroughTheOctetsAndDropsWhatNoOctetTakes) {
  OctetForm form;
  form.edits[0].SetFocus();
  qz::user::ClearMessageBeepRecord();
  // The two letters beep and are dropped; the 2 is the third digit, which fills the octet and
  // triggers the move.
  form.Type(1, "1a9Z2");
  EXPECT_EQ(form.Text(1), "192");
  EXPECT_EQ(qz::user::MessageBeepRecord().size(), 2u) << "letters beep";
  EXPECT_EQ(form.moves, (std::vector<std::string>{"2f"}));
  EXPECT_EQ(form.Focused(), 2);

  // A full octet takes no more digits unless its text is selected.
  form.Type(2, "168");
  qz::user::ClearMessageBeepRecord();
  form.edits[1].SetSel(3, 3);
  form.Type(2, "4");
  EXPECT_EQ(form.Text(2), "168");
  EXPECT_EQ(qz::user::MessageBeepRecord().size(), 1u);
  form.edits[1].SetSel(0, -1);
  form.Type(2, "1");
  EXPECT_EQ(form.Text(2), "1");

  // "." and space: an empty field ignores them, a filled one moves on, the fourth beeps.
  form.moves.clear();
  qz::user::ClearMessageBeepRecord();
  form.Type(3, ".");
  EXPECT_TRUE(form.moves.empty());
  form.Type(3, "7 ");
  EXPECT_EQ(form.Text(3), "7");
  EXPECT_EQ(form.moves, (std::vector<std::string>{"4f"}));
  form.Type(4, "5.");
  EXPECT_EQ(form.Text(4), "5");
  EXPECT_EQ(qz::user::MessageBeepRecord().size(), 1u);

  // Backspace at the start of octet 3 moves to the end of octet 2; in an empty octet 1 it beeps.
  form.moves.clear();
  form.edits[2].SetSel(0, 0);
  form.Type(3, "\b");
  EXPECT_EQ(form.Text(3), "7");
  EXPECT_EQ(form.moves, (std::vector<std::string>{"2b"}));
  EXPECT_EQ(form.Focused(), 2);
  // Octet 2 holds just "1" by now, so its end is position 1.
  EXPECT_EQ(form.Sel(2), std::make_pair(1, 1));
  form.edits[0].SetWindowText("");
  qz::user::ClearMessageBeepRecord();
  form.Type(1, "\b");
  EXPECT_EQ(qz::user::MessageBeepRecord().size(), 1u);
  // With the caret after the 5, backspace deletes in place as in an ordinary edit.
  form.edits[3].SetSel(1, 1);
  form.Type(4, "\b");
  EXPECT_EQ(form.Text(4), "");
}

TEST(IpOctetEdit, FocusRuleSelectsForwardAndPutsTheCaretAtTheEndBackward) {
  OctetForm form;
  for (int i = 1; i <= 4; ++i) form.edits[i - 1].SetWindowText(std::to_string(i * 11).c_str());
  struct Case {
    int position;
    bool forward;
    int focused;
    std::pair<int, int> sel;
  } cases[] = {{0, true, 4, {0, 2}}, {5, false, 1, {2, 2}}, {3, true, 3, {0, 2}}, {4, false, 4, {2, 2}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(FocusOctetField(form.fields, c.position, c.forward));
    EXPECT_EQ(form.Focused(), c.focused) << c.position;
    EXPECT_EQ(form.Sel(c.focused), c.sel) << c.position;
  }
  EXPECT_FALSE(FocusOctetField(form.fields, 6, true));
}

}  // namespace
