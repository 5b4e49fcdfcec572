// The speed-dial dialogs from the program's templates over the real registry store, headless, driven by
// keys and clicks; nested dialogs are answered by steps queued before the click that opens them.
#include "speed_dial_dlgs.h"

#include "speed_dial_test_support.h"

#include "call_dialogs_test_support.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_ids.h"

namespace {

using namespace calltest;

using speeddialtest::Entry;

// Runs the telephone form, the Internet editor and the manager through their modal loops, then
// checks the fields, the entry or the stored slots. A test queues a step with main.Then and calls
// DoModal; the step runs inside that loop, works the controls and closes the dialog, without which
// DoModal would not return. A step that opens a further dialog queues the answer to it before the
// click. Describe joins name, address, type and m_strSecondaryDS with bars, so one string
// comparison covers an entry, and an empty slot reads "||0|".
std::string Describe(const CSpeedDialEntry& e) {
  return std::string(e.m_strName.View()) + "|" + std::string(e.m_strAddress.View()) + "|" + std::to_string(e.m_nType) +
         "|" + std::string(e.m_strSecondaryDS.View());
}

// Looked up at each call, so a nested step gets the dialog that is active when it runs, not the
// one active when it was queued.
CWnd* Active() { return CWnd::FromHandle(::GetActiveWindow()); }

class SpeedDialDialogs : public DialogTest {
 protected:
  // The base goes first because it provides the store. A modem capability of 0 makes Add open the
  // Internet editor directly; tests that want the telephone choice set 3 themselves. The server
  // name is what the full form shows in field 1268.
  void SetUp() override {
    DialogTest::SetUp();
    store.CreateInt(shellid::kCallState, 1, 2, nullptr, nullptr);
    store.CreateInt(shellid::kModemCapability, 0, 2, nullptr, nullptr);
    store.CreateString(shellid::kPrimaryServerName, "ds.example", 2, nullptr, nullptr);
  }
  std::string Slot(int slot) {
    CSpeedDialEntry e;
    // The result is not looked at: for an empty slot the entry describes as "||0|", which is what
    // the tests compare with after a delete.
    list.GetEntry(slot, e);
    return Describe(e);
  }
  // The items of the manager's list: text and slot.
  static std::vector<std::string> Items(CWnd* manager) {
    std::vector<std::string> items;
    const HWND box = Item(manager, 1386);
    const int count = static_cast<int>(::SendMessage(box, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      // LB_GETTEXT takes no buffer size, so item texts have to stay below 512 characters.
      char text[512] = {};
      ::SendMessage(box, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
      items.push_back(std::string(text) + "@" + std::to_string(::SendMessage(box, LB_GETITEMDATA, i, 0)));
    }
    return items;
  }
  static int Selected(CWnd* manager) {
    return static_cast<int>(::SendMessage(Item(manager, 1386), LB_GETCURSEL, 0, 0));
  }
  // A selection set by message sends the parent no LBN_SELCHANGE, so the manager is not told of it
  // and has to ask the box for the selection when it acts.
  static void Select(CWnd* manager, int index) { ::SendMessage(Item(manager, 1386), LB_SETCURSEL, index, 0); }
  static void ListKey(CWnd* manager, UINT vk) { ::SendMessage(Item(manager, 1386), WM_KEYDOWN, vk, 1); }
  // The point is fixed near the top left corner and does not choose the entry: tests call Select
  // first and expect the selected item to open, whatever lies under the point.
  static void DoubleClick(CWnd* manager) {
    ::SendMessage(Item(manager, 1386), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
  }
  // Runs the manager with `step` done inside its loop, then closes it.
  void RunManager(CSpeedDialDlg& manager, std::function<void()> step) {
    // Capturing the manager by reference is sound because the step runs before this method
    // returns. The click on OK comes after the step, by which time the modal dialogs opened in it
    // have closed. A failed ASSERT in the step leaves only the step, so the manager is still
    // closed.
    main.Then([&manager, step] {
      step();
      Click(&manager, IDOK);
    });
    EXPECT_EQ(manager.DoModal(), IDOK);
  }

  CSpeedDialList list;
};

// The telephone entry.

TEST_F(SpeedDialDialogs, PhoneEntryEnablesOkForDiallableNumbersAndWritesTypeOne) {
  // Edge cases of the number field: empty is refused, the dial signs and the letters w, p and t in
  // both cases pass, other letters fail, and the length limit lies between 80 and 81 characters.
  struct Case {
    std::string typed;
    bool ok;
  } cases[] = {
      {"", false},         {"555-0100", true},           {"*#$@!,wWpPtT", true},
      {"555-CALL", false}, {std::string(80, '1'), true}, {std::string(81, '1'), false},
  };
  // Starts with a server so that the check after OK shows the telephone form emptying that field.
  CSpeedDialEntry entry = Entry("Old", "555-0001", 1, "ds.other");
  CSpeedDialPhoneDlg dlg(&main, entry);
  main.Then([&] {
    CWnd* shown = Active();
    ExpectTemplateRectangles(shown, kSpeedDialPhoneDlgTemplate);
    SavePicture(shown, "speed_dial_phone_104");
    EXPECT_EQ(Text(shown, 1387), "Old");
    EXPECT_EQ(Text(shown, 1388), "555-0001");
    EXPECT_EQ(::GetFocus(), Item(shown, 1387));
    EXPECT_TRUE(AllSelected(shown, 1387));
    EXPECT_TRUE(Enabled(shown, IDOK));
    // Good and bad texts alternate in one open dialog, so OK must go off again as well as on.
    for (const auto& c : cases) {
      Retype(shown, 1388, c.typed);
      EXPECT_EQ(Enabled(shown, IDOK), c.ok) << c.typed;
    }
    Click(shown, static_cast<int>(calldlg::kHelpCommand));  // the template's Help button
    Retype(shown, 1387, "Ann");
    Retype(shown, 1388, "555-0100");
    Click(shown, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(Describe(entry), "Ann|555-0100|1|");
  // The help context is 0x40000 plus the dialog's number; the other dialogs follow the same rule
  // with 108, 363 and 357.
  EXPECT_EQ(TakeHelpContexts(), std::vector<ULONG_PTR>{0x40000 + 104});

  CSpeedDialEntry untouched = Entry("Bob", "555-0002", 1);
  CSpeedDialPhoneDlg cancelled(&main, untouched);
  main.Then([] {
    Retype(Active(), 1387, "Changed");
    Click(Active(), IDCANCEL);
  });
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_EQ(Describe(untouched), "Bob|555-0002|1|") << "only OK writes the entry";
}

// The Internet entry editor.

class SpeedDialEditor : public SpeedDialDialogs {
 protected:
  // Runs the editor on `entry` with `step` done inside its loop.
  int RunEditor(CSpeedDialInternetEditor& editor, std::function<void()> step) {
    // Queued before DoModal, which returns only when the editor has ended.
    main.Then(std::move(step));
    return editor.DoModal();
  }
};

TEST_F(SpeedDialEditor, EachTypeOpensItsFormWithTheEntrySplitIntoItsFields) {
  // Types 0, 2 and 9 open the simple form; 3, 4 and 5 open the full one in modes 1, 3 and 2, so
  // type and mode do not run in the same order. A hiddenField of 0 marks a simple-form row, for
  // which the mode checks are skipped.
  struct Case {
    int type;
    const char* address;
    bool full;
    int mode;
    int shownField, hiddenField;
  } cases[] = {
      {0, "", false, 0, 1407, 0},
      {2, "ann@example.com", false, 0, 1407, 0},
      {9, "ann@example.com", false, 0, 1407, 0},
      {3, "ann@example.com", true, 1, 1267, 1235},
      {4, "ann.example.com", true, 3, 1401, 1407},
      {5, "10.0.0.7", true, 2, 1238, 1401},
  };
  for (const auto& c : cases) {
    CSpeedDialEntry entry = Entry("Ann", c.address, c.type, "ds.ann");
    CSpeedDialInternetEditor editor(&main, entry);
    std::string seen;
    EXPECT_EQ(RunEditor(editor,
                        [&] {
                          CSpeedDialInternetDlg* full = editor.GetInternetDialog();
                          CSpeedDialDirectoryDlg* simple = editor.GetDirectoryDialog();
                          // The editor disables its parent itself while it runs, so each way out
                          // has to enable it again; that is why the tests check this after
                          // DoModal.
                          EXPECT_FALSE(main.IsWindowEnabled());
                          EXPECT_EQ(full->IsWindowVisible() != FALSE, c.full) << c.type;
                          // Together with the check before it this proves that exactly one of the
                          // two forms is visible, although both exist.
                          EXPECT_NE(simple->IsWindowVisible() != FALSE, c.full) << c.type;
                          CWnd* shown = c.full ? static_cast<CWnd*>(full) : simple;
                          EXPECT_EQ(::GetFocus(), Item(shown, 1387)) << c.type;
                          if (c.full) {
                            EXPECT_TRUE(AllSelected(shown, 1387)) << c.type;
                          }
                          EXPECT_TRUE(Visible(shown, c.shownField) && Enabled(shown, c.shownField)) << c.type;
                          if (c.hiddenField) {
                            EXPECT_FALSE(Visible(shown, c.hiddenField) || Enabled(shown, c.hiddenField)) << c.type;
                            EXPECT_EQ(full->GetMode(), c.mode);
                            // The radio buttons follow each other from 1227, so mode 3 is button
                            // 1230.
                            EXPECT_EQ(full->IsDlgButtonChecked(1227 + c.mode), BST_CHECKED) << c.type;
                            // This field shows the server from the property store, not the entry's
                            // own "ds.ann", which goes into 1267 for type 3.
                            EXPECT_EQ(Text(full, 1268), "ds.example");
                          }
                          // Collected while the windows still exist, since the fields are gone
                          // once DoModal has returned.
                          seen = Text(shown, 1387) + "|" + Text(shown, 1407);
                          if (c.type == 3) seen += "|" + Text(shown, 1267);
                          if (c.type == 4) seen += "|" + Text(shown, 1401);
                          if (c.type == 5) {
                            for (int id = 1235; id <= 1238; ++id) seen += "|" + Text(shown, id);
                          }
                          if (c.type == 0) SavePicture(simple, "speed_dial_directory_363");
                          if (c.full) SavePicture(full, "speed_dial_internet_357_mode" + std::to_string(c.mode));
                          // Once is enough for both templates: the hidden form has its window too.
                          if (c.type == 0) {
                            ExpectTemplateRectangles(simple, kSpeedDialDirectoryDlgTemplate);
                            ExpectTemplateRectangles(full, kSpeedDialInternetDlgTemplate);
                          }
                          Click(shown, IDCANCEL);
                        }),
              2);
    EXPECT_TRUE(main.IsWindowEnabled());
    const std::string expected = c.type == 0   ? "Ann|"
                                 : c.type == 3 ? "Ann|ann@example.com|ds.ann"
                                 : c.type == 4 ? "Ann||ann.example.com"
                                 : c.type == 5 ? "Ann||10|0|0|7"
                                 : c.type == 2 ? "Ann|ann@example.com"
                                               : "Ann|";
    EXPECT_EQ(seen, expected) << c.type;
    EXPECT_EQ(entry.m_nType, c.type) << "cancel writes nothing";
  }
}

TEST_F(SpeedDialEditor, TheSwitchButtonsCarryNameAndAddressBothWays) {
  CSpeedDialEntry entry;
  CSpeedDialInternetEditor editor(&main, entry);
  EXPECT_EQ(RunEditor(editor,
                      [&] {
                        CSpeedDialDirectoryDlg* simple = editor.GetDirectoryDialog();
                        CSpeedDialInternetDlg* full = editor.GetInternetDialog();
                        EXPECT_FALSE(Enabled(simple, IDOK)) << "no address yet";
                        Type(simple, 1387, "Ann");
                        Type(simple, 1407, "ann@example.com");
                        EXPECT_TRUE(Enabled(simple, IDOK));
                        Click(simple, 1397);
                        EXPECT_TRUE(full->IsWindowVisible());
                        EXPECT_FALSE(simple->IsWindowVisible());
                        // Coming from the simple form, the full one opens in mode 1, the mode that
                        // uses the name and address just typed.
                        EXPECT_EQ(full->GetMode(), 1);
                        EXPECT_EQ(Text(full, 1387) + "|" + Text(full, 1407), "Ann|ann@example.com");
                        // Changed here so that the way back has to carry the new texts and cannot
                        // pass by showing what the simple form held before.
                        Retype(full, 1387, "Bob");
                        Retype(full, 1407, "bob@example.com");
                        Click(full, 1400);
                        EXPECT_FALSE(full->IsWindowVisible());
                        EXPECT_TRUE(simple->IsWindowVisible());
                        EXPECT_EQ(Text(simple, 1387) + "|" + Text(simple, 1407), "Bob|bob@example.com");
                        EXPECT_TRUE(Enabled(simple, IDOK));
                        simple->SendMessage(WM_COMMAND, calldlg::kHelpCommand);
                        // The full form is hidden by now, yet still answers Help with its own
                        // number, so the contexts arrive as 363, then 357.
                        full->SendMessage(WM_COMMAND, calldlg::kHelpCommand);
                        // OK on the simple form writes type 2, with the texts last edited in the
                        // full form.
                        Click(simple, IDOK);
                      }),
            1);
  EXPECT_EQ(TakeHelpContexts(), (std::vector<ULONG_PTR>{0x40000 + 363, 0x40000 + 357}));
  EXPECT_EQ(Describe(entry), "Bob|bob@example.com|2|");
  EXPECT_TRUE(main.IsWindowEnabled());
}

TEST_F(SpeedDialEditor, TheFullFormValidatesEachModeAndWritesItsType) {
  // A null stored marks a row whose OK must be refused. With 1228 either a server or an address is
  // enough, but a control character is not; with 1229 four octets are needed, 255 passing while
  // 256 or an empty one fails; with 1230 the host name may not be empty.
  struct Case {
    int radio;
    std::vector<std::pair<int, std::string>> typed;
    bool ok;
    const char* stored;
  } cases[] = {
      {1228, {{1267, "ds.ann"}}, true, "Ann||3|ds.ann"},
      {1228, {{1407, "ann@example.com"}}, true, "Ann|ann@example.com|3|"},
      {1228, {{1267, "\x01"}}, false, nullptr},
      {1229, {{1235, "10"}, {1236, "0"}, {1237, "0"}, {1238, "256"}}, false, nullptr},
      {1229, {{1235, "10"}, {1236, "0"}, {1237, "0"}, {1238, ""}}, false, nullptr},
      {1229, {{1235, "10"}, {1236, "0"}, {1237, "0"}, {1238, "255"}}, true, "Ann|10.0.0.255|5|"},
      {1230, {{1401, "ann.example.com"}}, true, "Ann|ann.example.com|4|"},
      {1230, {}, false, nullptr},
  };
  for (const auto& c : cases) {
    CSpeedDialEntry entry = Entry("Ann", "", 3);
    CSpeedDialInternetEditor editor(&main, entry);
    const int result = RunEditor(editor, [&] {
      CSpeedDialInternetDlg* full = editor.GetInternetDialog();
      Click(full, c.radio);
      for (const auto& [id, text] : c.typed) {
        // Emptied first, so that the row's text is the whole content whatever the form had put
        // there.
        full->SetDlgItemText(id, "");
        Type(full, id, text);
      }
      EXPECT_EQ(Enabled(full, IDOK), c.ok) << c.radio << " " << c.typed.size();
      // Enter on a disabled OK stores nothing either.
      full->SendMessage(WM_COMMAND, IDOK);
      if (!c.ok) Click(full, IDCANCEL);
    });
    EXPECT_EQ(result, c.ok ? 1 : 2);
    EXPECT_EQ(Describe(entry), c.stored ? c.stored : "Ann||3|");
  }
}

TEST_F(SpeedDialEditor, OctetFocusMovesByTheOneRule) {
  // Numbers 1 to 4 name the octets 1235 to 1238. 0 goes to the last octet, and anything above 4,
  // here 5 and 9, to the first.
  struct Case {
    int n;
    BOOL selectAll;
    int field;
  } cases[] = {{1, TRUE, 1235},  {2, FALSE, 1236}, {3, TRUE, 1237}, {0, TRUE, 1238},
               {4, FALSE, 1238}, {5, TRUE, 1235},  {9, TRUE, 1235}};
  // Two digits in each octet, so the end of the selection is 2 in whichever field gets the focus.
  CSpeedDialEntry entry = Entry("", "10.20.30.40", 5);
  CSpeedDialInternetEditor editor(&main, entry);
  RunEditor(editor, [&] {
    CSpeedDialInternetDlg* full = editor.GetInternetDialog();
    for (const auto& c : cases) {
      full->FocusOctet(c.n, c.selectAll);
      EXPECT_EQ(::GetFocus(), Item(full, c.field)) << c.n;
      DWORD start = 0, end = 0;
      ::SendMessage(Item(full, c.field), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(end, 2u) << c.n;
      // With selectAll the selection runs from 0 to 2; without it the caret stands behind the
      // text, at 2 to 2.
      EXPECT_EQ(start, c.selectAll ? 0u : 2u) << c.n;
    }
    // Typed: a third digit moves on with the next octet's text selected.
    full->SetDlgItemText(1235, "");
    full->FocusOctet(1, TRUE);
    Type(full, 1235, "192");
    EXPECT_EQ(::GetFocus(), Item(full, 1236));
    // The next octet still holds "20"; being selected, it is replaced by the next digit typed.
    EXPECT_TRUE(AllSelected(full, 1236));
    Click(full, IDCANCEL);
  });
}

TEST_F(SpeedDialEditor, FailuresEndTheRunWithTheParentEnabledAgain) {
  // No parent.
  CSpeedDialEntry entry;
  CSpeedDialInternetEditor orphan(nullptr, entry);
  // Without a parent DoModal returns -1 and runs no loop. No step is queued for it, since a
  // leftover step would run in a later dialog.
  EXPECT_EQ(orphan.DoModal(), -1);

  // A dialog window that cannot be made: the templates are not in the resources in use.
  {
    AfxSetResourceHandle(::GetModuleHandleA(nullptr));
    CSpeedDialInternetEditor editor(&main, entry);
    EXPECT_EQ(editor.DoModal(), -1);
    EXPECT_TRUE(main.IsWindowEnabled());
    // Put back before the next block, whose editor needs the templates again.
    AfxSetResourceHandle(module);
  }

  // The thread told to quit: cancel, the parent enabled, and the quit still there for the loop above.
  {
    CSpeedDialInternetEditor editor(&main, entry);
    EXPECT_EQ(RunEditor(editor, [] { ::PostQuitMessage(4); }), 2);
    EXPECT_TRUE(main.IsWindowEnabled());
    MSG msg;
    // A loop that takes WM_QUIT from the queue has to post it again for the loop above it.
    // Removing it here also keeps it from ending the loops of later tests.
    EXPECT_TRUE(::PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  }
}

// Makes attaching an octet field fail on demand, a failure that the real controls would not give
// in a test.
class RefusingInternetDlg : public CSpeedDialInternetDlg {
 public:
  using CSpeedDialInternetDlg::CSpeedDialInternetDlg;

 protected:
  BOOL AttachOctet(CIpOctetEdit&, UINT) override { return FALSE; }
};
// The editor makes its forms itself, so the refusing form has to come in through this factory
// method.
class RefusingEditor : public CSpeedDialInternetEditor {
 public:
  using CSpeedDialInternetEditor::CSpeedDialInternetEditor;

 protected:
  std::unique_ptr<CSpeedDialInternetDlg> MakeInternetDialog() override {
    return std::make_unique<RefusingInternetDlg>(Entry(), this);
  }
};

TEST_F(SpeedDialEditor, UnattachableOctetsShowTheirBoxAndCancel) {
  CSpeedDialEntry entry = Entry("Ann", "10.0.0.7", 5);
  RefusingEditor editor(&main, entry);
  std::string shown;
  // The box opens while the editor is starting up, so its answer must be waiting before DoModal is
  // called.
  main.Then([&] { shown = AnswerBox(IDOK); });
  // The result is that of a cancel, 2, unlike the -1 for a window that cannot be made.
  EXPECT_EQ(editor.DoModal(), 2);
  EXPECT_EQ(shown, LoadText(kSpeedDialOctetsUnavailableString));
  EXPECT_TRUE(main.IsWindowEnabled());
  EXPECT_EQ(Describe(entry), "Ann|10.0.0.7|5|");
}

// The manager.

TEST_F(SpeedDialDialogs, ManagerListsTheEntriesWithTheirSlots) {
  // The manager runs without a parent, which the Internet editor refuses.
  CSpeedDialDlg empty(nullptr);
  RunManager(empty, [&] {
    ExpectTemplateRectangles(&empty, kSpeedDialDlgTemplate);
    SavePicture(&empty, "speed_dial_108_empty");
    EXPECT_TRUE(Items(&empty).empty());
    // With nothing to act on, Edit (1385) and Delete (1384) are off, while Add (1383) stays on.
    EXPECT_FALSE(Enabled(&empty, 1385) || Enabled(&empty, 1384));
    EXPECT_TRUE(Enabled(&empty, 1383));
    empty.SendMessage(WM_COMMAND, calldlg::kHelpCommand);
  });
  EXPECT_EQ(TakeHelpContexts(), std::vector<ULONG_PTR>{0x40000 + 108});

  ASSERT_EQ(list.Add(Entry("Cy", "10.0.0.3", 5)), S_OK);
  ASSERT_EQ(list.Add(Entry("A&B", "ab@example.com", 2)), S_OK);
  ASSERT_EQ(list.Add(Entry("", "10.0.0.9", 5)), S_OK);
  CSpeedDialDlg manager(nullptr);
  RunManager(manager, [&] {
    // Added in the order of slots 1 to 3 but listed by text, digits before letters. An entry
    // without a name shows its address alone, with no comma, and the & is kept as typed.
    EXPECT_EQ(Items(&manager), (std::vector<std::string>{"10.0.0.9@3", "A&B, ab@example.com@2", "Cy, 10.0.0.3@1"}));
    EXPECT_EQ(Selected(&manager), 0);
    EXPECT_TRUE(Enabled(&manager, 1385) && Enabled(&manager, 1384));
    SavePicture(&manager, "speed_dial_108_entries");
  });
}

TEST_F(SpeedDialDialogs, AddWithAFullListShowsTheBoxBeforeAnyDialog) {
  // The entries share one address and differ by name, which the list accepts; entries count as
  // equal only when more than the address agrees.
  for (int i = 1; i <= kSpeedDialSlots; ++i)
    ASSERT_EQ(list.Add(Entry(("P" + std::to_string(i)).c_str(), "10.0.0.1", 5)), S_OK);
  CSpeedDialDlg manager(nullptr);
  std::string shown;
  RunManager(manager, [&] {
    // Queued before the click, because Click returns only after the box has been answered.
    main.Then([&] { shown = AnswerBox(IDOK); });
    Click(&manager, 1383);
  });
  EXPECT_EQ(shown, LoadText(kSpeedDialFullString));
}

TEST_F(SpeedDialDialogs, AddAsksTheKindOnlyWhereTelephoneEntriesArePossible) {
  // A capability of 2 does not bring the question and 3 does, so a test for nonzero would be wrong
  // here.
  struct Case {
    int modemCapability;
    bool asked;
  } cases[] = {{3, true}, {2, false}, {0, false}};
  for (const auto& c : cases) {
    store.SetInt(nullptr, shellid::kModemCapability, c.modemCapability);
    CSpeedDialDlg manager(nullptr);
    bool asked = false, internetChecked = false, editorShown = false;
    RunManager(manager, [&] {
      // One step serves both outcomes, because whichever dialog opens has to be closed. Control
      // 1408 exists only in the kind question, and 1397 tells the Internet editor.
      main.Then([&] {
        CWnd* shown = Active();
        char caption[128] = {};
        ::GetWindowTextA(shown->GetSafeHwnd(), caption, sizeof caption);
        asked = Item(shown, 1408) != nullptr;
        if (asked) {
          internetChecked = shown->IsDlgButtonChecked(1408) == BST_CHECKED;
          ExpectTemplateRectangles(shown, kSpeedDialKindDlgTemplate);
          SavePicture(shown, "speed_dial_kind_438");
          shown->SendMessage(WM_COMMAND, calldlg::kHelpCommand);
          Click(shown, IDCANCEL);
        } else {
          editorShown = Item(shown, 1397) != nullptr;
          Click(shown, IDCANCEL);
        }
      });
      Click(&manager, 1383);
    });
    EXPECT_EQ(asked, c.asked) << c.modemCapability;
    EXPECT_EQ(internetChecked, c.asked) << c.modemCapability;
    EXPECT_EQ(editorShown, !c.asked) << c.modemCapability;
    EXPECT_TRUE(TakeHelpContexts().empty()) << "the kind question has no help";
    // GetFirst answers 0 for an empty list; the entry it wants to fill is a throwaway.
    EXPECT_EQ(list.GetFirst(*std::make_unique<CSpeedDialEntry>()), 0) << "nothing added";
  }
}

TEST_F(SpeedDialDialogs, AddShowsWhatTheListAnswered) {
  store.SetInt(nullptr, shellid::kModemCapability, 3);
  ASSERT_EQ(list.Add(Entry("Ann", "ann@example.com", 2)), S_OK);
  // Fills the list up to one free slot, number 50, so the next Add succeeds and the one after it
  // can find the list full.
  for (int i = 2; i <= kSpeedDialSlots - 1; ++i)
    ASSERT_EQ(list.Add(Entry(("P" + std::to_string(i)).c_str(), "10.0.0.1", 5)), S_OK);
  CSpeedDialDlg manager(nullptr);
  std::string fullBox;
  RunManager(manager, [&] {
    // A telephone entry: S_OK, its item selected.
    main.Then([&] {
      Click(Active(), 1227);
      // The telephone form opens after the kind question is answered, so its step is queued just
      // before the OK that leads there.
      main.Then([] {
        Type(Active(), 1387, "Dan");
        Type(Active(), 1388, "555-0100");
        Click(Active(), IDOK);
      });
      Click(Active(), IDOK);
    });
    Click(&manager, 1383);
    ASSERT_EQ(Items(&manager).size(), 50u);
    EXPECT_EQ(Items(&manager)[Selected(&manager)], "Dan, 555-0100@50");
    EXPECT_EQ(Slot(50), "Dan|555-0100|1|");

    // An entry equal but for case: E_INVALIDARG, nothing more.
    ASSERT_EQ(list.Delete(Entry("Dan", "555-0100", 1)), S_OK);
    // The entry was deleted through the test's own list, behind the manager's back, so the box
    // still shows its item. Button 1227 is not clicked this time, which leaves the kind at its
    // preset Internet choice.
    main.Then([&] {
      main.Then([] {
        Type(Active(), 1387, "ANN");
        Type(Active(), 1407, "Ann@Example.com");
        Click(Active(), IDOK);
      });
      Click(Active(), IDOK);
    });
    Click(&manager, 1383);
    EXPECT_EQ(Items(&manager).size(), 50u) << "the stale item stays; the store is unchanged";
    EXPECT_EQ(Slot(50), "||0|");

    // The list filled meanwhile by another program: E_FAIL and the box.
    main.Then([&] {
      main.Then([&] {
        // Stored through a separate list object while the editor is open. There was room when Add
        // began, so only the store's answer at OK can tell that the last slot has gone.
        ASSERT_EQ(CSpeedDialList().Add(Entry("Eve", "10.0.0.5", 5)), S_OK);
        main.Then([&] { fullBox = AnswerBox(IDOK); });
        Type(Active(), 1387, "Fay");
        Type(Active(), 1407, "fay@example.com");
        Click(Active(), IDOK);
      });
      Click(Active(), IDOK);
    });
    Click(&manager, 1383);
  });
  EXPECT_EQ(fullBox, LoadText(kSpeedDialFullString));
  // FindByAddress returns 0 when no entry has the address.
  EXPECT_EQ(list.FindByAddress("fay@example.com"), 0);
}

TEST_F(SpeedDialDialogs, DeleteAsksAndSelectsTheNeighbour) {
  ASSERT_EQ(list.Add(Entry("Ann", "10.0.0.1", 5)), S_OK);
  ASSERT_EQ(list.Add(Entry("Bob", "10.0.0.2", 5)), S_OK);
  ASSERT_EQ(list.Add(Entry("Cy", "10.0.0.3", 5)), S_OK);
  CSpeedDialDlg manager(nullptr);
  std::string question, caption;
  RunManager(manager, [&] {
    // No keeps the entry.
    Select(&manager, 2);
    main.Then([&] {
      char text[256] = {};
      ::GetWindowTextA(::GetActiveWindow(), text, sizeof text);
      // Read before the box is answered, as its window is gone afterwards.
      caption = text;
      question = AnswerBox(IDNO);
    });
    Click(&manager, 1384);
    EXPECT_EQ(Items(&manager).size(), 3u);
    EXPECT_EQ(Slot(3), "Cy|10.0.0.3|5|");

    // Yes on the last item: the new last item is selected.
    main.Then([] { AnswerBox(IDYES); });
    ListKey(&manager, VK_DELETE);
    // The last item had index 2, which no longer exists, so the selection falls back to index 1.
    EXPECT_EQ(Items(&manager), (std::vector<std::string>{"Ann, 10.0.0.1@1", "Bob, 10.0.0.2@2"}));
    EXPECT_EQ(Selected(&manager), 1);
    EXPECT_EQ(Slot(3), "||0|");

    // The first item: the item now at its index is selected.
    Select(&manager, 0);
    main.Then([] { AnswerBox(IDYES); });
    Click(&manager, 1384);
    // Deleting does not renumber: Bob is now the first item but still names slot 2.
    EXPECT_EQ(Items(&manager), (std::vector<std::string>{"Bob, 10.0.0.2@2"}));
    EXPECT_EQ(Selected(&manager), 0);

    // The only item: Edit and Delete are disabled, and a Delete key then asks nothing.
    main.Then([] { AnswerBox(IDYES); });
    Click(&manager, 1384);
    EXPECT_TRUE(Items(&manager).empty());
    EXPECT_FALSE(Enabled(&manager, 1385) || Enabled(&manager, 1384));
    ListKey(&manager, VK_DELETE);
    // Shows that the earlier answers were used up and that none is waiting. A question opened by
    // this key would have had no step to close it.
    EXPECT_TRUE(main.steps.empty());
  });
  EXPECT_EQ(question, LoadText(kSpeedDialDeleteQuestionString));
  EXPECT_EQ(caption, LoadText(kSpeedDialDeleteCaptionString));
}

TEST_F(SpeedDialDialogs, AnEditThatMovesTheEntryLeavesTheItemNamingItsNewSlot) {
  ASSERT_EQ(list.Add(Entry("Ann", "10.0.0.1", 5)), S_OK);
  ASSERT_EQ(list.Add(Entry("Tmp", "10.0.0.2", 5)), S_OK);
  ASSERT_EQ(list.Add(Entry("Bob", "bob.example", 4)), S_OK);
  // Leaves a hole at slot 2 between Ann in 1 and Bob in 3, which is where the changed entry will
  // go.
  ASSERT_EQ(list.Delete(Entry("Tmp", "10.0.0.2", 5)), S_OK);
  CSpeedDialDlg manager(nullptr);
  RunManager(manager, [&] {
    ASSERT_EQ(Items(&manager), (std::vector<std::string>{"Ann, 10.0.0.1@1", "Bob, bob.example@3"}));
    // Only the Type changes (host name to directory user): the entry moves to the lowest free slot.
    Select(&manager, 1);
    main.Then([] {
      CWnd* full = Active();
      Click(full, 1228);
      // The host name sits in the field of the old mode, 1401, so the address has to be typed
      // again for the directory mode.
      Type(full, 1407, "bob.example");
      Click(full, IDOK);
    });
    DoubleClick(&manager);
    EXPECT_EQ(Slot(2), "Bob|bob.example|3|");
    EXPECT_EQ(Slot(3), "||0|");
    // The item data must change from 3 to 2 along with the store. Otherwise the next Edit would
    // open slot 3, which is now empty.
    EXPECT_EQ(Items(&manager), (std::vector<std::string>{"Ann, 10.0.0.1@1", "Bob, bob.example@2"}));
    EXPECT_EQ(Selected(&manager), 1);

    // A second Edit of that item changes that entry and no other.
    main.Then([] {
      Retype(Active(), 1387, "Bo");
      Click(Active(), IDOK);
    });
    Click(&manager, 1385);
    EXPECT_EQ(Slot(1), "Ann|10.0.0.1|5|");
    // A change of the name alone leaves the entry in its slot.
    EXPECT_EQ(Slot(2), "Bo|bob.example|3|");
    EXPECT_EQ(Items(&manager), (std::vector<std::string>{"Ann, 10.0.0.1@1", "Bo, bob.example@2"}));

    // Edit cancelled: nothing changes.
    Select(&manager, 0);
    main.Then([] {
      Retype(Active(), 1387, "Zed");
      Click(Active(), IDCANCEL);
    });
    Click(&manager, 1385);
    EXPECT_EQ(Slot(1), "Ann|10.0.0.1|5|");
  });
}

// Refuses every value write, as a store another program has locked.
class RefusingList : public CSpeedDialList {
 protected:
  // Replaces only the write itself, so the list's search for a slot and its error handling run as
  // usual.
  LONG WriteSlot(CRegistryKey&, const CSpeedDialEntry&) override { return ERROR_ACCESS_DENIED; }
};
class RefusingManager : public CSpeedDialDlg {
 public:
  using CSpeedDialDlg::CSpeedDialDlg;
  RefusingList refusing;

 protected:
  // The manager reaches its list through this method. The refusing list still reads the same
  // registry store, so Ann, stored by the fixture's list, is shown.
  CSpeedDialList& List() override { return refusing; }
};

TEST_F(SpeedDialDialogs, RefusedWritesLeaveTheItemsShowingWhatIsStored) {
  ASSERT_EQ(list.Add(Entry("Ann", "10.0.0.1", 5)), S_OK);
  RefusingManager manager(nullptr);
  RunManager(manager, [&] {
    main.Then([] {
      Type(Active(), 1387, "Bob");
      Type(Active(), 1407, "bob@example.com");
      Click(Active(), IDOK);
    });
    Click(&manager, 1383);
    // An item may appear only after the write has succeeded; one added earlier would name a slot
    // with nothing in it.
    EXPECT_EQ(Items(&manager), (std::vector<std::string>{"Ann, 10.0.0.1@1"})) << "the refused Add shows no item";

    main.Then([] {
      Retype(Active(), 1387, "Anna");
      Click(Active(), IDOK);
    });
    Click(&manager, 1385);
    // The same order holds for Edit: the old text stays until the new entry is stored, and the
    // selection stays with it.
    EXPECT_EQ(Items(&manager), (std::vector<std::string>{"Ann, 10.0.0.1@1"})) << "the refused Edit changes no item";
    EXPECT_EQ(Selected(&manager), 0);
  });
  EXPECT_EQ(Slot(1), "Ann|10.0.0.1|5|");
}

TEST_F(SpeedDialDialogs, InsertKeyAndDoubleClickOnAnEmptyListAdd) {
  struct Case {
    bool insertKey;
    const char* name;
  } cases[] = {{true, "Ann"}, {false, "Bob"}};
  for (const auto& c : cases) {
    // A new manager for each round, because an empty list is the condition under test: on an empty
    // list a double click adds, on a filled one it edits.
    CSpeedDialDlg manager(nullptr);
    RunManager(manager, [&] {
      main.Then([&] {
        Type(Active(), 1387, c.name);
        Type(Active(), 1407, (std::string(c.name) + "@example.com").c_str());
        Click(Active(), IDOK);
      });
      if (c.insertKey) {
        ListKey(&manager, VK_INSERT);
      } else {
        DoubleClick(&manager);
      }
    });
    EXPECT_NE(list.FindByAddress((std::string(c.name) + "@example.com").c_str()), 0) << c.name;
    // The next round's list has an item: its double click edits, so clear it first.
    list.Delete(Entry(c.name, (std::string(c.name) + "@example.com").c_str(), 2));
  }
}

}  // namespace
