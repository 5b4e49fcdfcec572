// The options sheet from the program's templates over the registry store, headless, driven by clicks
// and keys: each page's controls and what OK, Apply and Cancel write, the validation of the user's
// details, the connection page's rules, the busy level and help. Boxes a click opens are answered by
// steps queued before the click.
#include "options.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "call_dialogs_test_support.h"
#include "directory/net_config.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "fake_resolver.h"
#include "netsim.h"
#include "network_install.h"
#include "rassim.h"
#include "registry/registry.h"
#include "shellbase/registration.h"
#include "shellbase/shell_ids.h"
#include "tapi/tests/tapi_settings.h"
#include "test_env.h"
#include "kernel/drivemap.h"
#include "user/commctrl.h"

namespace {

using namespace calltest;
using namespace shellid;

// What the pages asked of the main dialog, and its answers.
struct RecordingHost : IOptionsHost {
  // The tests set these before opening a sheet to choose what the pages see; the counters and
  // parents record what the pages asked for.
  bool internet = false, active = false;
  int relogons = 0;
  // 1 stands for an update that ran, 0 for a failure that the update page has to report.
  int updateResult = 1;
  std::vector<HWND> updateParents;
  // Borrowed: a test that sets it keeps the object alive while a sheet may ask for it, and sets it
  // back to nullptr afterwards.
  CNetConfig* netConfig = nullptr;
  bool HasInternetConnection() const override { return internet; }
  bool HasActiveConnection() const override { return active; }
  void RelogonDirectory() override { ++relogons; }
  CNetConfig* GetNetConfig() override { return netConfig; }
  int RunAutoUpdate(HWND parent) override {
    updateParents.push_back(parent);
    return updateResult;
  }
};

// The values are the tab positions and must keep the order in which the sheet adds its pages. The
// update page is last, so leaving it out does not move the others.
enum Page { kGeneral, kPreferences, kConnection, kInternet, kVideo, kAudio, kUpdate };

// The page's window; its template's controls are its children.
CWnd* PageWnd(COptions& sheet, int page) { return sheet.GetPage(page); }

void ShowPage(COptions& sheet, int page) {
  RECT r{};
  ::SendMessageA(sheet.GetTabControl(), TCM_GETITEMRECT, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&r));
  // The middle of the tab: a tab from x 10 to 50 is clicked at x 30. Going through the mouse
  // messages makes the tab control change the page as it would for a user.
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ::SendMessageA(sheet.GetTabControl(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageA(sheet.GetTabControl(), WM_LBUTTONUP, 0, at);
}

// Sends the command straight to the sheet, as a click on the button would, and returns once it is
// handled. If the command opens a box, its answer must already be queued, or the call waits for
// ever.
void Press(COptions& sheet, int id) { ::SendMessageA(sheet.m_hWnd, WM_COMMAND, static_cast<WPARAM>(id), 0); }

bool Checked(CWnd* page, int id) { return ::IsDlgButtonChecked(page->GetSafeHwnd(), id) == BST_CHECKED; }

std::vector<std::string> ComboItems(CWnd* page, int id) {
  std::vector<std::string> items;
  const HWND box = Item(page, id);
  // A failed count is -1, which makes the loop below run zero times and gives an empty list.
  const int count = static_cast<int>(::SendMessageA(box, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    // CB_GETLBTEXT takes no buffer size, so an entry must fit in 255 characters and its
    // terminator.
    char text[256] = "";
    ::SendMessageA(box, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    items.emplace_back(text);
  }
  return items;
}
std::string ComboChoice(CWnd* page, int id) {
  const int sel = static_cast<int>(::SendMessageA(Item(page, id), CB_GETCURSEL, 0, 0));
  const auto items = ComboItems(page, id);
  // No selection is reported as -1 and comes back as an empty text, the same as a selected blank
  // entry.
  return sel >= 0 && sel < static_cast<int>(items.size()) ? items[static_cast<size_t>(sel)] : "";
}

// A property's value as text: a text property's own, else the integer written out.
std::string Value(CPropertyStore& store, WORD id, bool text) {
  return text ? std::string(store.GetString(id)) : std::to_string(store.GetInt(id));
}
// The sender is nullptr, so RecordWrite leaves these changes out of the list of writes made by the
// sheet. An integer property needs numeric text, as std::stoi throws on anything else.
void SetValue(CPropertyStore& store, WORD id, bool text, const std::string& value) {
  if (text) {
    store.SetString(nullptr, id, value.c_str());
  } else {
    store.SetInt(nullptr, id, std::stoi(value));
  }
}

// Base of the sheet tests: a store filled with known user details and settings, a host that
// records requests, and a callback that notes each property a page writes. The test's own writes
// carry a null sender and so stay out of the record.
class Options : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The properties are declared before values are set on them; the individual values below then
    // replace the catalogue's defaults.
    DeclareShellProperties(store, ShellCatalogueContext{});
    store.SetString(nullptr, kUserFirstName, "Ann");
    store.SetString(nullptr, kUserLastName, "Lee");
    store.SetString(nullptr, kEmailAddress, "ann@example.com");
    store.SetString(nullptr, kCityName, "Leeds");
    store.SetString(nullptr, kCountryName, "England");
    store.SetString(nullptr, kComment, "");
    // A pending type of -1 means that none is set, so the preferred type 2 applies. Call state 1
    // is idle, which the update page needs for its button.
    for (auto [id, value] : std::initializer_list<std::pair<WORD, int>>{{kDataConfAvailable, 1},
                                                                       {kShowTools, 1},
                                                                       {kCallState, 1},
                                                                       {kModemCapability, 0},
                                                                       {kUseWaveAudio, 1},
                                                                       {kForceHalfDuplex, 0},
                                                                       {kReceiveOnly, 0},
                                                                       {kEnableUpdate, 1},
                                                                       {kPendingInternetConnectionType, -1},
                                                                       {kPreferredInternetConnectionType, 2}}) {
      store.SetInt(nullptr, id, value);
    }
    // Cleared before the callback is added, so that each test starts from an empty record. The
    // fixture is both the key for removing the callback and the context it receives.
    writes.clear();
    store.AddCallback(this, RecordWrite, this, FALSE);
  }
  void TearDown() override {
    // Removed before the base class tears down, because the callback writes into this fixture's
    // list.
    store.RemoveCallback(this);
    DialogTest::TearDown();
  }
  // Every property a sender other than the test set, in order.
  static int RecordWrite(void* sender, int id, void* context) {
    auto* self = static_cast<Options*>(context);
    if (sender != nullptr && sender != self) self->writes.push_back(id);
    return 1;
  }
  // Runs a sheet with `step` done inside its loop; the step ends it.
  INT_PTR Run(COptions& sheet, std::function<void()> step) {
    // The step is only queued here; the sheet's message loop runs it after DoModal has created the
    // windows. A step that does not end the sheet leaves DoModal running. What the step captures
    // by reference must live until Run returns.
    main.Then(std::move(step));
    return sheet.DoModal();
  }
  void SavePicture(COptions& sheet, const std::string& name) {
    // Every window of the sheet painted afresh before the copy.
    std::function<void(HWND)> paint = [&](HWND w) {
      ::InvalidateRect(w, nullptr, TRUE);
      ::UpdateWindow(w);
      // Goes down through the children, so controls inside the page are painted as well as the
      // sheet's direct children.
      for (HWND c = ::GetWindow(w, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) paint(c);
    };
    paint(sheet.m_hWnd);
    qz::display::Picture pic;
    ASSERT_TRUE(qz::display::CopySurface(sheet.m_hWnd, pic));
    const std::string dir = qztest::Root() + "/pictures";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(qz::display::WritePng(dir + "/" + name + ".png", pic));
  }

  RecordingHost host;
  // Property numbers in the order written, with repeats, so tests can check both the sequence and
  // that nothing was written twice.
  std::vector<int> writes;
};

TEST_F(Options, EveryPageShowsItsTemplateAndTheUpdatePageOnlyWhileUpdatesExist) {
  // Two settings shape the sheet: the audio page uses template 341 with wave audio and 349
  // without, and the update page, 306, is there only when updates are enabled.
  struct Case {
    int enableUpdate, waveAudio;
    std::vector<UINT> templates;
  } cases[] = {
      {1, 1, {364, 303, 366, 365, 304, 341, 306}},
      {0, 0, {364, 303, 366, 365, 304, 349}},
  };
  for (const Case& c : cases) {
    store.SetInt(nullptr, kEnableUpdate, c.enableUpdate);
    store.SetInt(nullptr, kUseWaveAudio, c.waveAudio);
    COptions sheet(kOptionsCaptionString, &main, 0, &host);
    // Fatal on purpose: with a different number of pages, the loop below would ask for pages that
    // do not exist.
    ASSERT_EQ(sheet.GetPageCount(), static_cast<int>(c.templates.size()));
    EXPECT_EQ(sheet.GetUpdatePage() != nullptr, c.enableUpdate != 0);
    Run(sheet, [&] {
      char caption[128] = "";
      ::GetWindowTextA(sheet.m_hWnd, caption, sizeof caption);
      EXPECT_EQ(caption, LoadText(kOptionsCaptionString));
      EXPECT_EQ(::GetWindowLongPtrA(Item(&sheet, IDHELP), GWL_STYLE) & WS_GROUP, 0) << "the callback ran";
      for (size_t i = 0; i < c.templates.size(); ++i) {
        ShowPage(sheet, static_cast<int>(i));
        ASSERT_EQ(sheet.GetActiveIndex(), static_cast<int>(i));
        EXPECT_EQ(sheet.GetPage(static_cast<int>(i))->GetTemplateId(), c.templates[i]);
        // Compares the controls' places with the template, after the tab has been shown, so the
        // page's window exists.
        ExpectTemplateRectangles(PageWnd(sheet, static_cast<int>(i)), c.templates[i]);
        SavePicture(sheet, "options_" + std::to_string(c.templates[i]));
      }
      Press(sheet, IDCANCEL);
    });
  }
}

// One control's action and the property it moves.
struct Effect {
  // Control 0 marks an effect without an action of its own: the property moves because another
  // control of the table was used. Such rows are skipped when acting but still checked.
  int page, control;
  std::string typed;  // empty: a click
  WORD property;
  // Tells how to read and write the property: as its own text, or as an integer turned into text,
  // so that one table can hold both kinds.
  bool text;
  // The property is set to `before` ahead of each run, and must differ from `after`, or a page
  // that writes nothing would pass.
  std::string before, after;
};

const std::vector<Effect>& Effects() {
  // One table for both the test and its child process, so the child knows the expected values
  // without having them passed to it.
  static const std::vector<Effect> effects = {
      {kGeneral, 1262, "Anna", kUserFirstName, true, "Ann", "Anna"},
      {kGeneral, 1266, "anna@example.com", kEmailAddress, true, "ann@example.com", "anna@example.com"},
      {kGeneral, 1268, "Hello", kComment, true, "", "Hello"},
      {kPreferences, 1177, "", kPromptAcceptSnapshot, false, "1", "0"},
      {kPreferences, 1176, "", kPromptStopVideo, false, "1", "0"},
      {kPreferences, 1184, "", kDataConfEnabled, false, "1", "0"},
      {kPreferences, 1188, "", kAllowVideoCallFirst, false, "0", "1"},
      {kPreferences, 1185, "", kSpeedDialAutoQuery, false, "1", "0"},
      {kConnection, 1441, "", kPreferredInternetConnectionType, false, "2", "1"},
      {kConnection, 1442, "", kHighBandwidth, false, "0", "1"},
      {kConnection, 0, "", kDisplayHighBandwidthDlg, false, "0", "1"},  // 1442 copies itself to 1443
      {kInternet, 1432, "", kILSUnlisted, false, "1", "2"},
      {kInternet, 1267, "ds2.example", kSecondaryServerName, true, "", "ds2.example"},
      {kVideo, 1178, "", kMirrorLocalVideo, false, "1", "0"},
      {kVideo, 1196, "", kPauseVideoOnConnect, false, "0", "1"},
      {kAudio, 1220, "", kAudioHalfDuplex, false, "1", "0"},
      {kUpdate, 1174, "", kUpdateNotify, false, "1", "0"},
  };
  return effects;
}

QZTEST_CHILD_ROLE(options_readback) {
  // A fresh process: the catalogue declared over the registry, each "id=value" compared.
  auto store = CreateShellProperties(ShellCatalogueContext{});
  int failures = 0;
  // Every mismatch is printed before the process ends, since the parent sees only the exit status:
  // 0 for full agreement, otherwise 1.
  for (const Effect& f : Effects()) {
    const std::string seen = Value(*store, f.property, f.text);
    if (seen != f.after) {
      std::fprintf(stderr, "property %u: %s, not %s\n", f.property, seen.c_str(), f.after.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

// Every control of the table acted on, each on its own page.
void ActOnEveryControl(COptions& sheet) {
  for (const Effect& f : Effects()) {
    if (f.control == 0) continue;
    ShowPage(sheet, f.page);
    if (f.typed.empty()) {
      // Rows without typed text are clicks on a box or radio button; the others replace the edit's
      // content. An effect of clearing a field could not be written in this table, as an empty
      // text means a click.
      Click(PageWnd(sheet, f.page), f.control);
    } else {
      Retype(PageWnd(sheet, f.page), f.control, f.typed);
    }
  }
}

TEST_F(Options, EachControlWritesItsPropertyOnOkAndOnApplyAndCancelWritesNothing) {
  store.SetInt(nullptr, kModemCapability, 2);  // a talk-first modem shows 1188
  // How the sheet is left, and whether the changes should then be in the store. Apply followed by
  // Cancel keeps them, because Cancel drops only what came after the last Apply.
  struct Ending {
    const char* name;
    std::vector<int> presses;
    bool written;
  } endings[] = {{"Cancel", {IDCANCEL}, false}, {"Apply, then Cancel", {ID_APPLY_NOW, IDCANCEL}, true}, {"OK", {IDOK}, true}};
  for (const Ending& e : endings) {
    // Puts every property back first, so the result of one ending cannot be mistaken for that of
    // the next.
    for (const Effect& f : Effects()) SetValue(store, f.property, f.text, f.before);
    COptions sheet(kOptionsCaptionString, &main, 0, &host);
    Run(sheet, [&] {
      ActOnEveryControl(sheet);
      EXPECT_TRUE(Enabled(&sheet, ID_APPLY_NOW)) << e.name;
      for (int id : e.presses) {
        Press(sheet, id);
        if (id == ID_APPLY_NOW) {
          // Apply turns itself off again once the changes are written, until something else is
          // changed.
          EXPECT_FALSE(Enabled(&sheet, ID_APPLY_NOW)) << e.name;
        }
      }
    });
    for (const Effect& f : Effects()) {
      EXPECT_EQ(Value(store, f.property, f.text), e.written ? f.after : f.before) << e.name << ": " << f.property;
    }
    // One logon for each of the two pages, not one for each changed field: the general page alone
    // has three changes in the table.
    EXPECT_EQ(host.relogons, e.written ? 2 : 0) << e.name << ": the general and Internet pages log on again";
    host.relogons = 0;
  }
  // Kept in the registry once the store is saved, as the program saves it at its end, and read back
  // by a fresh process from each property's own hive and key.
  ASSERT_TRUE(store.SaveAll());
  // Works because OK is the last ending in the table and leaves the new values in the store; with
  // Cancel last, the child would read the old ones. Each value must also survive the way through
  // the registry.
  const int status = qztest::WaitChild(qztest::SpawnSelf("options_readback"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The general page.

TEST_F(Options, TheGeneralPageRefusesFieldsThatAreShortLongOrNoAddress) {
  // One bad text for each rule and the box it should bring up. The lengths are one past the
  // limits: 33 where 32 is allowed, 257 where 256 is. Three blanks count as no characters.
  struct Case {
    const char* name;
    int control;
    std::string text;
    std::string box;  // the message shown
  } cases[] = {
      {"blanks only", 1262, "   ", "Please fill in this field; it needs at least 1 character."},
      {"a first name of 33", 1262, std::string(33, 'a'), "Please enter no more than 32 characters."},
      {"an address without @", 1266, "ann.example.com", LoadText(62172)},
      {"a comment of 257", 1268, std::string(257, 'c'), "Please enter no more than 256 characters."},
  };
  for (const Case& c : cases) {
    writes.clear();
    COptions sheet(kOptionsCaptionString, &main, 0, &host);
    std::string shown;
    bool stayed = false, focused = false;
    Run(sheet, [&] {
      CWnd* page = PageWnd(sheet, kGeneral);
      // Longer texts than the edits take from typing arrive as pasted text would.
      ::SetDlgItemTextA(page->GetSafeHwnd(), c.control, c.text.c_str());
      // Queued before OK is pressed, because the message box runs its own loop inside Press, and
      // this step is what closes it.
      main.Then([&] { shown = AnswerBox(IDOK); });
      Press(sheet, IDOK);
      // A refused field must keep the sheet open and take the focus, so the user lands on the text
      // to be corrected.
      stayed = ::IsWindow(sheet.m_hWnd) != FALSE;
      focused = ::GetFocus() == Item(page, c.control);
      // An empty comment is fine: with it, the sheet ends.
      ::SetDlgItemTextA(page->GetSafeHwnd(), c.control, c.control == 1266 ? "ann@example.com" : "Ann");
      ::SetDlgItemTextA(page->GetSafeHwnd(), 1268, "");
      // The fields are valid again, so this second OK ends the sheet; without the correction Run
      // would never return.
      Press(sheet, IDOK);
    });
    EXPECT_EQ(shown, c.box) << c.name;
    EXPECT_TRUE(stayed) << c.name;
    EXPECT_TRUE(focused) << c.name;
    // The first name reads "Ann" after every case, so none of the refused texts reached the store.
    EXPECT_EQ(store.GetString(kUserFirstName), std::string("Ann")) << c.name;
  }
}

TEST_F(Options, TheGeneralPageWritesOnlyAfterAChangeAndThenLogsOnAgainOnce) {
  COptions unchanged(kOptionsCaptionString, &main, 0, &host);
  Run(unchanged, [&] {
    EXPECT_FALSE(Enabled(&unchanged, ID_APPLY_NOW)) << "opening marks nothing";
    Press(unchanged, IDOK);
  });
  // The properties the general page writes, in the order it writes them. The comparison below is
  // on the whole list, so a changed order fails as well.
  const std::vector<int> general{kUserFirstName, kUserLastName, kEmailAddress, kCityName, kCountryName, kComment,
                                 kCountryCode,   kAreaCityCode};
  // Filters out what other pages wrote on OK and empties the record, so each call covers only the
  // time since the previous one.
  auto generalWrites = [&] {
    std::vector<int> seen;
    for (int id : writes) {
      if (std::find(general.begin(), general.end(), id) != general.end()) seen.push_back(id);
    }
    writes.clear();
    return seen;
  };
  EXPECT_EQ(generalWrites(), (std::vector<int>{})) << "the general page writes nothing without a change";
  EXPECT_EQ(host.relogons, 0);

  COptions changed(kOptionsCaptionString, &main, 0, &host);
  Run(changed, [&] {
    Retype(PageWnd(changed, kGeneral), 1264, "  York ");
    Press(changed, ID_APPLY_NOW);
    Press(changed, IDCANCEL);
  });
  // One edited field makes the page write all eight properties, once each; the Cancel after Apply
  // adds nothing.
  EXPECT_EQ(generalWrites(), general);
  EXPECT_STREQ(store.GetString(kCityName), "York") << "trimmed";
  EXPECT_STREQ(store.GetString(kCountryCode), "1") << "no telephony location";
  EXPECT_STREQ(store.GetString(kAreaCityCode), "503");
  EXPECT_EQ(host.relogons, 1);
}

TEST_F(Options, TheGeneralPageTakesTheCountryAndAreaCodesOfTheTelephonyLocation) {
  // The general page can reach the telephony location only with this module in the simulated
  // system folder, so it is copied there before the sheet opens.
  const std::string module = qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TAPI32.DLL");
  std::filesystem::create_directories(std::filesystem::path(module).parent_path());
  std::filesystem::copy_file(QZ_MODULE_TAPI32, module, std::filesystem::copy_options::overwrite_existing);
  tapitest::AddCountry(49, 49, "Germany");
  // The country and area codes differ from the 1 and 503 used without a location, so reading 49
  // and 30 proves that they came from here.
  tapitest::AddLocation(1, "Office", "30", 49);
  tapitest::SetCurrentLocation(1);
  COptions sheet(kOptionsCaptionString, &main, 0, &host);
  Run(sheet, [&] {
    Retype(PageWnd(sheet, kGeneral), 1262, "Anne");
    Press(sheet, IDOK);
  });
  EXPECT_STREQ(store.GetString(kCountryCode), "49");
  EXPECT_STREQ(store.GetString(kAreaCityCode), "30");
  // Removed again because other tests on this page expect to run without a telephony location.
  std::filesystem::remove(module);
}

// The preferences page.

TEST_F(Options, WithoutDataConferencingItsBoxIsOffAndDisabledAndTheVideoFirstBoxNeedsATalkFirstModem) {
  for (int modem : {0, 2}) {
    store.SetInt(nullptr, kDataConfAvailable, 0);
    // Stored as on although the feature is unavailable, so the test can tell a box that is
    // switched off from one that merely shows the stored value.
    store.SetInt(nullptr, kDataConfEnabled, 1);
    store.SetInt(nullptr, kModemCapability, modem);
    COptions sheet(kOptionsCaptionString, &main, 1, &host);
    Run(sheet, [&] {
      CWnd* page = PageWnd(sheet, kPreferences);
      EXPECT_FALSE(Checked(page, 1184));
      EXPECT_FALSE(Enabled(page, 1184));
      EXPECT_EQ(Visible(page, 1188), modem == 2);
      // Changes another box on the page, so that OK writes the page; the unchecked data
      // conferencing box then replaces the stored 1 with 0.
      Click(page, 1185);
      Press(sheet, IDOK);
    });
    EXPECT_EQ(store.GetInt(kDataConfEnabled), 0);
  }
  // Availability only disables the box; with the tools hidden it disappears altogether.
  store.SetInt(nullptr, kShowTools, 0);
  COptions noTools(kOptionsCaptionString, &main, 1, &host);
  Run(noTools, [&] {
    EXPECT_FALSE(Visible(PageWnd(noTools, kPreferences), 1184));
    Press(noTools, IDCANCEL);
  });
}

// Looks at the key directly rather than asking the registration code, so the test can see whether
// a sheet wrote it again.
bool H323TypeKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ".323", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(Options, TheCallFileBoxRegistersOrDeregistersTheTypeOnlyOnAChange) {
  ASSERT_FALSE(registration::IsH323FileTypeRegistered());
  // Opens the preferences, optionally clicks the box, and may delete the key while the sheet is
  // open. A page that rewrote an unchanged setting would bring the deleted key back.
  auto run = [&](bool click, bool removeKeyMeanwhile) {
    COptions sheet(kOptionsCaptionString, &main, 1, &host);
    Run(sheet, [&] {
      if (click) Click(PageWnd(sheet, kPreferences), 1186);
      if (removeKeyMeanwhile) RegDeleteKeyA(HKEY_CLASSES_ROOT, ".323");
      Press(sheet, IDOK);
    });
  };
  run(true, false);
  EXPECT_TRUE(registration::IsH323FileTypeRegistered());
  EXPECT_TRUE(H323TypeKeyExists());
  run(false, true);  // registered and left checked: not written again
  EXPECT_FALSE(H323TypeKeyExists());
  registration::RegisterH323FileType();
  // The type was registered afresh just above, so the box opens checked and this click clears it;
  // without that step the click would register it instead.
  run(true, false);
  EXPECT_FALSE(registration::IsH323FileTypeRegistered());
}

// The connection page.

class ConnectionPage : public Options {
 protected:
  // Adds to the base fixture what the dial-up controls need: the dial-up modules, two phone book
  // entries and the registry key that marks dial-up networking as installed. Tests remove these
  // pieces one by one to see the page react.
  void SetUp() override {
    Options::SetUp();
    ASSERT_TRUE(qztest::InstallDialUpModules());
    for (const char* name : {"Home", "Office"}) ASSERT_TRUE(qz::rassim::AddEntry({name, "555-0100", "10.64.0.9", 0, 33600}));
    // Dial-up networking installed.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\RemoteAccess\\NetworkProvider", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(ConnectionPage, TheTypeComesFromThePendingValueUnlessItIsUnsetAndEnablesItsControls) {
  struct Case {
    // A pending type wins when it is not -1, even if it is 0: {0, 2} gives 0, while {-1, 1} falls
    // back to the preferred 1.
    int pending, preferred, type;
  } cases[] = {{-1, 0, 0}, {-1, 1, 1}, {2, 0, 2}, {0, 2, 0}, {1, 0, 1}};
  for (const Case& c : cases) {
    store.SetInt(nullptr, kPendingInternetConnectionType, c.pending);
    store.SetInt(nullptr, kPreferredInternetConnectionType, c.preferred);
    COptions sheet(kOptionsCaptionString, &main, kConnection, &host);
    Run(sheet, [&] {
      CWnd* page = PageWnd(sheet, kConnection);
      EXPECT_EQ(sheet.GetConnectionPage()->GetConnectionType(), c.type);
      // Type 0 is the dial-up radio 1270, type 1 the network radio 1441, and type 2, neither,
      // 1269.
      EXPECT_TRUE(Checked(page, c.type == 0 ? 1270 : c.type == 1 ? 1441 : 1269));
      // type: list, create, edit, adapters
      const std::map<int, std::vector<bool>> enabling = {
          {0, {true, true, true, false}}, {1, {false, false, false, true}}, {2, {false, false, false, false}}};
      std::vector<bool> seen;
      // The order of the numbers must match the columns of the table above: list, create, edit,
      // adapters.
      for (int id : {1271, 1272, 1261, 1440}) seen.push_back(Enabled(page, id));
      EXPECT_EQ(seen, enabling.at(c.type)) << c.pending << "/" << c.preferred;
      Press(sheet, IDCANCEL);
    });
  }
}

TEST_F(ConnectionPage, WithoutDialUpNetworkingTheDialUpRadioIsOffAndTheTypeIsNeither) {
  store.SetInt(nullptr, kPreferredInternetConnectionType, 0);
  // Takes away the key that the fixture made under this one, so dial-up networking no longer
  // counts as installed.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\RemoteAccess");
  COptions sheet(kOptionsCaptionString, &main, kConnection, &host);
  Run(sheet, [&] {
    CWnd* page = PageWnd(sheet, kConnection);
    EXPECT_FALSE(Enabled(page, 1270));
    EXPECT_TRUE(Checked(page, 1269));
    Press(sheet, IDOK);
  });
  // Nothing was clicked: the page could not offer the stored type 0 and replaced it with 2, which
  // OK then wrote.
  EXPECT_EQ(store.GetInt(kPreferredInternetConnectionType), 2);
}

TEST_F(ConnectionPage, DuringACallTheNoticeShowsOnceAndTheTypeWaitsInThePendingValue) {
  host.internet = host.active = true;
  store.SetInt(nullptr, kHighBandwidth, 1);
  COptions sheet(kOptionsCaptionString, &main, kConnection, &host);
  std::vector<std::string> boxes;
  Run(sheet, [&] {
    CWnd* page = PageWnd(sheet, kConnection);
    EXPECT_FALSE(Enabled(page, 1442));
    EXPECT_FALSE(Enabled(page, 1443));
    // One answer for two clicks. A second notice would have no answer of its own, so the test
    // depends on it not appearing.
    main.Then([&] { boxes.push_back(AnswerBox(IDOK)); });
    Click(page, 1441);
    Click(page, 1270);  // no second notice: a queued answer would be left over
    Press(sheet, IDOK);
  });
  EXPECT_EQ(boxes, std::vector<std::string>{LoadText(kConnectionTypeNoticeString)});
  // The last click counts: 1441 chose type 1, then 1270 chose type 0. The preferred type stays as
  // it was while the connection is up.
  EXPECT_EQ(store.GetInt(kPendingInternetConnectionType), 0);
  EXPECT_EQ(store.GetInt(kPreferredInternetConnectionType), 2) << "the main dialog takes the pending value over";
  EXPECT_STREQ(store.GetString(kPreferredDialUpConnection), "Home");
}

TEST_F(ConnectionPage, TheListsHoldTheEntriesAndTheWiredAdaptersAndACancelledNewEntryChangesNothing) {
  ASSERT_TRUE(qztest::InstallNetworkTools());
  auto address = [](const char* text) {
    uint32_t a = 0;
    EXPECT_TRUE(qz::netsim::ParseAddress(text, a)) << text;
    return a;
  };
  // Two wired adapters and one marked as dial-up. The network list should leave out the third,
  // which has no hardware address here.
  ASSERT_TRUE(qz::netsim::SetInterfaces(
      {{"eth0", "52-54-00-00-00-01", address("192.168.7.5"), address("255.255.255.0"), false},
       {"eth1", "52-54-00-00-00-02", address("192.168.8.5"), address("255.255.255.0"), false},
       {"ppp0", "", address("10.64.0.9"), address("255.255.255.255"), true}}));
  auto resolver = std::make_shared<qztest::FakeResolver>();
  // Only the two wired addresses are given back. The resolver and the interfaces are in place
  // before CNetConfig is built, so that it sees this arrangement.
  resolver->SetAddresses({qztest::Ip(192, 168, 7, 5), qztest::Ip(192, 168, 8, 5)});
  qz::net::SetResolver(resolver);
  CNetConfig config("", TRUE);
  host.netConfig = &config;
  store.SetString(nullptr, kPreferredDialUpConnection, "Office");
  store.SetString(nullptr, kPreferredNetworkingConnection, "eth1");
  store.SetInt(nullptr, kPreferredInternetConnectionType, 0);
  COptions sheet(kOptionsCaptionString, &main, kConnection, &host);
  Run(sheet, [&] {
    CWnd* page = PageWnd(sheet, kConnection);
    EXPECT_EQ(ComboItems(page, 1271), (std::vector<std::string>{"Home", "Office"}));
    EXPECT_EQ(ComboChoice(page, 1271), "Office");
    EXPECT_EQ(ComboItems(page, 1440), (std::vector<std::string>{"eth0", "eth1"})) << "no dial-up adapter";
    EXPECT_EQ(ComboChoice(page, 1440), "eth1");
    // Queued before the click, since the new entry dialog runs its own loop inside it. When the
    // step runs, that dialog is the active window, not the sheet.
    main.Then([] { Click(::GetActiveWindow(), IDCANCEL); });
    Click(page, 1272);  // a cancelled new entry
    EXPECT_EQ(ComboItems(page, 1271), (std::vector<std::string>{"Home", "Office"}));
    EXPECT_EQ(ComboChoice(page, 1271), "Office");
    EXPECT_FALSE(Enabled(&sheet, ID_APPLY_NOW));
    main.Then([] {
      const HWND entry = ::GetActiveWindow();
      ::SetDlgItemTextA(entry, 100, "Away");
      ::SetDlgItemTextA(entry, 101, "555-0199");
      Click(entry, IDOK);
    });
    Click(page, 1272);  // a created one
    EXPECT_EQ(ComboItems(page, 1271), (std::vector<std::string>{"Away", "Home", "Office"}));
    EXPECT_EQ(ComboChoice(page, 1271), "Away") << "the new entry, in the phone book's order";
    // Creating an entry also selects it, which changes the page; the cancelled attempt above left
    // Apply disabled.
    EXPECT_TRUE(Enabled(&sheet, ID_APPLY_NOW));
    Press(sheet, IDCANCEL);
  });

  // Without entries the list says so and Edit is off.
  for (const char* name : {"Away", "Home", "Office"}) qz::rassim::RemoveEntry(name);
  // Without a network configuration the adapter list shows the same text as the empty phone book,
  // rather than staying blank.
  host.netConfig = nullptr;
  COptions empty(kOptionsCaptionString, &main, kConnection, &host);
  Run(empty, [&] {
    CWnd* page = PageWnd(empty, kConnection);
    EXPECT_EQ(ComboItems(page, 1271), std::vector<std::string>{LoadText(kNoDialUpEntriesString)});
    EXPECT_EQ(ComboItems(page, 1440), std::vector<std::string>{LoadText(kNoDialUpEntriesString)});
    EXPECT_FALSE(Enabled(page, 1261));
    Press(empty, IDCANCEL);
  });
  // The resolver is shared by the whole program, so it is given up here to keep these addresses
  // out of later tests.
  qz::net::SetResolver(nullptr);
}

// The other pages.

TEST_F(Options, VideoAudioAndUpdatePagesFollowTheirSettings) {
  store.SetInt(nullptr, kReceiveOnly, 1);
  store.SetInt(nullptr, kForceHalfDuplex, 1);
  // Any state but 1 will do here; the button for an immediate update must be off while a call is
  // going on.
  store.SetInt(nullptr, kCallState, 7);
  COptions sheet(kOptionsCaptionString, &main, kVideo, &host);
  Run(sheet, [&] {
    EXPECT_FALSE(Enabled(PageWnd(sheet, kVideo), 1178));
    EXPECT_FALSE(Enabled(PageWnd(sheet, kVideo), 1196));
    ShowPage(sheet, kAudio);
    CWnd* audio = PageWnd(sheet, kAudio);
    EXPECT_FALSE(Enabled(audio, 1219));
    EXPECT_FALSE(Enabled(audio, 1220));
    // 1221 and 1222 take each other's place: the first shows while half duplex is forced, the
    // second otherwise, as the next sheet checks.
    EXPECT_TRUE(Visible(audio, 1221));
    EXPECT_FALSE(Visible(audio, 1222));
    ShowPage(sheet, kUpdate);
    CWnd* update = PageWnd(sheet, kUpdate);
    EXPECT_FALSE(Enabled(update, 1173)) << "only while idle";
    // Changing the property alone does not reach the button. The page looks at the call state
    // again when it is asked for a button's colour, which the message below stands in for.
    store.SetInt(nullptr, kCallState, 1);
    ::SendMessageA(update->GetSafeHwnd(), WM_CTLCOLORBTN, 0, reinterpret_cast<LPARAM>(Item(update, 1173)));
    EXPECT_TRUE(Enabled(update, 1173)) << "re-evaluated as the page paints";
    Press(sheet, IDCANCEL);
  });
  store.SetInt(nullptr, kForceHalfDuplex, 0);
  COptions free(kOptionsCaptionString, &main, kAudio, &host);
  Run(free, [&] {
    EXPECT_TRUE(Enabled(PageWnd(free, kAudio), 1219));
    EXPECT_FALSE(Visible(PageWnd(free, kAudio), 1221));
    EXPECT_TRUE(Visible(PageWnd(free, kAudio), 1222));
    Press(free, IDCANCEL);
  });
  store.SetInt(nullptr, kUseWaveAudio, 0);
  // Stored as 1 with no wave audio. The box still shows it, and OK must leave it as it is.
  store.SetInt(nullptr, kAudioHalfDuplex, 1);
  COptions phone(kOptionsCaptionString, &main, kAudio, &host);
  Run(phone, [&] {
    EXPECT_TRUE(Checked(PageWnd(phone, kAudio), 1220));
    Press(phone, IDOK);
  });
  EXPECT_EQ(store.GetInt(kAudioHalfDuplex), 1) << "nothing written without wave audio";
}

TEST_F(Options, CheckNowRunsTheUpdateUnderTheSheetAndAFailureSaysSo) {
  for (int result : {1, 0}) {
    host.updateResult = result;
    host.updateParents.clear();
    COptions sheet(kOptionsCaptionString, &main, kUpdate, &host);
    std::string box;
    Run(sheet, [&] {
      CWnd* update = PageWnd(sheet, kUpdate);
      // Queued only for the failing run. A successful update shows no box, and a leftover step
      // would look for one that never comes.
      if (result == 0) main.Then([&] { box = AnswerBox(IDOK); });
      Click(update, 1173);
      EXPECT_EQ(::GetFocus(), Item(update, 1173));
      // The sheet, not the page, is handed over as the parent, so windows of the update belong to
      // the whole sheet.
      EXPECT_EQ(host.updateParents, std::vector<HWND>{sheet.m_hWnd});
      Press(sheet, IDCANCEL);
    });
    EXPECT_EQ(box, result == 0 ? LoadText(kUpdateFailedString) : "");
  }
}

// The sheet.

TEST_F(Options, WorkInsideTheSheetDisablesItWithTheWaitCursorAndHelpOpensThePagesContext) {
  COptions sheet(kOptionsCaptionString, &main, 0, &host);
  std::vector<bool> enabled;
  std::vector<HCURSOR> cursors;
  Run(sheet, [&] {
    RECT r;
    ::GetWindowRect(sheet.m_hWnd, &r);
    ::SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    {
      // Lives only inside this block: while it is held the sheet is disabled and shows the wait
      // cursor, and both must be undone when it ends.
      CBusyLock busy(nullptr, FALSE);  // a shared holder at the sheet's level
      enabled.push_back(::IsWindowEnabled(sheet.m_hWnd) != FALSE);
      cursors.push_back(::GetCursor());
    }
    enabled.push_back(::IsWindowEnabled(sheet.m_hWnd) != FALSE);
    cursors.push_back(::GetCursor());
    for (int page : {kGeneral, kConnection, kUpdate}) {
      ShowPage(sheet, page);
      Press(sheet, IDHELP);
    }
    Press(sheet, static_cast<int>(qz::afx::kIdHelp));  // posted to the active page
    // The help command above is only posted, so it is still waiting in the queue. Cancel is queued
    // behind it; pressed directly, it would end the sheet before the help was handled.
    main.Then([&] { Press(sheet, IDCANCEL); });
  });
  EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
  EXPECT_EQ(cursors, (std::vector<HCURSOR>{::LoadCursorA(nullptr, IDC_WAIT), ::LoadCursorA(nullptr, IDC_ARROW)}));
  // The context is 0x40000 plus the page's template number. 306 comes twice: once from the Help
  // button on the update page and once from the posted command.
  EXPECT_EQ(TakeHelpContexts(), (std::vector<ULONG_PTR>{0x40000 + 364, 0x40000 + 366, 0x40000 + 306, 0x40000 + 306}));
}

}  // namespace
