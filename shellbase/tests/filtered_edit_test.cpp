// The user-information fields' edits take only their characters from the keyboard, beep at the rest,
// always pass copy, backspace and paste, and leave pasted text alone.
#include <gtest/gtest.h>

#include <string>

#include "shellbase/filtered_edit.h"
#include "framework/afxwin.h"

namespace {

std::string TextOf(const CWnd& w) {
  CString s;
  w.GetWindowText(s);
  return std::string(s);
}

TEST(FilteredEdits, EachFieldTakesItsOwnCharactersAndBeepsAtTheRest) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "form", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr));
  CNameEdit name;
  CEmailEdit email;
  CCityEdit city;
  CCountryEdit country;
  struct Case {
    CFilteredEdit* edit;
    const char* typed;
    const char* kept;
    size_t beeps;
  };
  ASSERT_TRUE(name.Create(WS_VISIBLE | ES_AUTOHSCROLL, CRect(0, 0, 300, 20), &parent, 1));
  ASSERT_TRUE(email.Create(WS_VISIBLE | ES_AUTOHSCROLL, CRect(0, 30, 300, 50), &parent, 2));
  ASSERT_TRUE(city.Create(WS_VISIBLE | ES_AUTOHSCROLL, CRect(0, 60, 300, 80), &parent, 3));
  ASSERT_TRUE(country.Create(WS_VISIBLE | ES_AUTOHSCROLL, CRect(0, 90, 300, 110), &parent, 4));
  const Case cases[] = {
      {&name, "Ann-Marie O'Neil (2nd)", "Ann-Marie O'Neil (2nd)", 0},
      {&name, "a$b%c;d=e>f\\g^h_i", "abcdefghi", 8},
      {&email, "ann.lee_1@example.com", "ann.lee_1@example.com", 0},
      {&email, "ann lee+x", "annleex", 2},
      {&city, "St Ives, Cornwall", "St Ives, Cornwall", 0},
      {&city, "Area 51", "Area ", 2},
      {&country, "Cote d'Ivoire", "Cote dIvoire", 1},
  };
  for (const Case& c : cases) {
    c.edit->SetWindowText("");
    qz::user::ClearMessageBeepRecord();
    for (const char* p = c.typed; *p; ++p) c.edit->SendMessage(WM_CHAR, static_cast<unsigned char>(*p), 1);
    EXPECT_EQ(TextOf(*c.edit), c.kept) << c.typed;
    const auto beeps = qz::user::MessageBeepRecord();
    EXPECT_EQ(beeps.size(), c.beeps) << c.typed;
    for (UINT b : beeps) EXPECT_EQ(b, 0u);
  }
  // Backspace always reaches the edit.
  city.SetWindowText("Rome");
  city.SetSel(4, 4);
  qz::user::ClearMessageBeepRecord();
  city.SendMessage(WM_CHAR, 8, 1);
  EXPECT_EQ(TextOf(city), "Rom");
  EXPECT_TRUE(qz::user::MessageBeepRecord().empty());
  // Pasted text is not filtered: a digit pasted into a city stays.
  city.ReplaceSel("9");
  EXPECT_EQ(TextOf(city), "Rom9");
  parent.DestroyWindow();
}

}  // namespace
