// The Internet call dialogs over the program's own resource module, headless in one process.
#include "call_dlg.h"

#include "call_dialogs_test_support.h"

#include <functional>
#include <string>
#include <vector>

#include "framework/winapp.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_store.h"
#include "user/menus.h"
#include "win32.h"

namespace {

using namespace calltest;

class CallDialogs : public DialogTest {
 protected:
  // The base installs the store first. The properties have to exist before a test sets them or a
  // dialog reads them; the stored kind of 0 opens the short form unless a test changes it.
  void SetUp() override {
    DialogTest::SetUp();
    store.CreateString(kLastStringDialedProperty, "", 0, nullptr, nullptr);
    store.CreateString(kLastSecondaryDSProperty, "", 0, nullptr, nullptr);
    store.CreateInt(kLastModeDialedProperty, 0, 0, nullptr, nullptr);
    store.CreateInt(kEnableILSProperty, 1, 0, nullptr, nullptr);
    store.CreateString(kPrimaryServerNameProperty, "ds.example", 0, nullptr, nullptr);
  }
  // Runs the controller with `step` done once its dialogs are up.
  int RunWith(CDialController& controller, std::function<void()> step) {
    // Posted before Run, the step waits in the queue until the controller's loop dispatches it. It
    // must end the run itself, by a button, End or a quit, or Run would not return.
    main.Then(std::move(step));
    return controller.Run();
  }

  StepWindow& parent = main;
};

TEST_F(CallDialogs, TheFullDialogEntersTheStoredKindWithItsGroupAlone) {
  struct Case {
    int mode;
    const char* address;
    int radio;
    int shownField, hiddenField;
  } cases[] = {
      {CCallDlg::kDirectory, "ann@example.com", 1228, 1266, 1235},
      {CCallDlg::kIpAddress, "10.0.0.7", 1229, 1235, 1266},
      {CCallDlg::kHostName, "host.example", 1230, 1401, 1238},
  };
  for (const auto& c : cases) {
    CDialController controller(&parent);
    CCallDlg dlg(&parent, &controller);
    // Only the row's own kind gets an address, so an enabled OK shows that the chosen kind's field
    // is the one judged.
    dlg.SetDirectoryAddress(c.mode == 1 ? c.address : "");
    dlg.SetIpAddress(c.mode == 2 ? c.address : "");
    dlg.SetHostName(c.mode == 3 ? c.address : "");
    // Set before Create, because the dialog picks its radio button and group as it opens.
    dlg.SetMode(c.mode);
    ASSERT_TRUE(dlg.Create(kCallDlgTemplate, &parent));
    EXPECT_EQ(dlg.IsDlgButtonChecked(c.radio), BST_CHECKED) << c.mode;
    EXPECT_TRUE(Visible(&dlg, c.shownField) && Enabled(&dlg, c.shownField)) << c.mode;
    EXPECT_FALSE(Visible(&dlg, c.hiddenField) || Enabled(&dlg, c.hiddenField)) << c.mode;
    EXPECT_TRUE(Enabled(&dlg, IDOK)) << "the stored address is valid: " << c.mode;
    EXPECT_EQ(Text(&dlg, 1268), "ds.example");
    if (c.mode == CCallDlg::kIpAddress) {
      // The stored address is split at its points, one number to each of the four fields, and the
      // focus starts in the first.
      EXPECT_EQ(Text(&dlg, 1235) + "," + Text(&dlg, 1236) + "," + Text(&dlg, 1237) + "," + Text(&dlg, 1238),
                "10,0,0,7");
      EXPECT_EQ(::GetFocus(), ::GetDlgItem(dlg.GetSafeHwnd(), 1235));
    }
    dlg.DestroyWindow();
  }
}

// Both forms from their templates: every control at its template place, in the full form only the
// chosen kind's whole group shown and enabled. Without the directory the full form opens on the IP kind
// whatever was stored, its directory radio disabled. A picture of each is kept.
TEST_F(CallDialogs, EachFormSitsAtItsTemplateWithOnlyItsKindsGroupShown) {
  // In the order of the dialog's kinds, so groups[g] belongs to kind g + 1: directory, IP address,
  // host name.
  const std::vector<int> groups[] = {{1239, 1250, 1266, 1403, 1404, 1268, 1251, 1267},
                                     {1241, 1243, 1235, 1236, 1237, 1238, 1244, 1245, 1246},
                                     {1240, 1402, 1401}};
  struct Case {
    int mode, enableIls, shownMode;
    const char* picture;
  } cases[] = {
      {CCallDlg::kDirectory, 1, CCallDlg::kDirectory, "call_351_directory"},
      {CCallDlg::kIpAddress, 1, CCallDlg::kIpAddress, "call_351_ip"},
      {CCallDlg::kHostName, 1, CCallDlg::kHostName, "call_351_host"},
      {CCallDlg::kDirectory, 0, CCallDlg::kIpAddress, "call_351_no_directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    store.SetInt(nullptr, kEnableILSProperty, c.enableIls);
    CDialController controller(&parent);
    CCallDlg dlg(&parent, &controller);
    // All three kinds get a valid address, so OK is enabled even in the last row, where the
    // directory kind asked for is replaced by the IP kind.
    dlg.SetDirectoryAddress("ann@example.com");
    dlg.SetIpAddress("10.0.0.7");
    dlg.SetHostName("host.example");
    dlg.SetMode(c.mode);
    ASSERT_TRUE(dlg.Create(kCallDlgTemplate, &parent));
    EXPECT_EQ(dlg.GetMode(), c.shownMode);
    ExpectTemplateRectangles(&dlg, kCallDlgTemplate);
    for (int g = 0; g < 3; ++g)
      for (int id : groups[g]) {
        // In the row without a directory the stored kind is 1 but the shown one is 2, so only the
        // octets' group, at g = 1, is expected.
        const bool chosen = g + 1 == c.shownMode;
        EXPECT_EQ(Visible(&dlg, id), chosen) << "control " << id;
        EXPECT_EQ(Enabled(&dlg, id), chosen) << "control " << id;
      }
    EXPECT_EQ(Enabled(&dlg, 1228), c.enableIls != 0) << "the directory radio";
    EXPECT_TRUE(Enabled(&dlg, IDOK)) << "each kind's address is valid";
    dlg.ShowWindow(SW_SHOW);
    SavePicture(&dlg, c.picture);
    dlg.DestroyWindow();
  }

  CDialController controller(&parent);
  CPhoneNumberDlg brief(&parent, &controller);
  brief.SetAddress("Ann Smith");
  ASSERT_TRUE(brief.Create(kPhoneNumberDlgTemplate, &parent));
  ExpectTemplateRectangles(&brief, kPhoneNumberDlgTemplate);
  EXPECT_TRUE(Enabled(&brief, IDOK));
  brief.ShowWindow(SW_SHOW);
  SavePicture(&brief, "call_436");
  brief.DestroyWindow();
}

TEST_F(CallDialogs, OctetsTypedOneByOneEnableOkOnlyForFourValidNumbers) {
  CDialController controller(&parent);
  CCallDlg dlg(&parent, &controller);
  dlg.SetMode(CCallDlg::kIpAddress);
  ASSERT_TRUE(dlg.Create(kCallDlgTemplate, &parent));
  EXPECT_FALSE(Enabled(&dlg, IDOK));
  Type(&dlg, 1235, "192");
  // Keys go to the control named and not to the focus, so this point reaches the octet that
  // already has three digits. It adds nothing to the number, as the address read at the end shows.
  EXPECT_EQ(::GetFocus(), ::GetDlgItem(dlg.GetSafeHwnd(), 1236)) << "a third digit moves on";
  Type(&dlg, 1236, "168.");
  Type(&dlg, 1237, "1.");
  EXPECT_FALSE(Enabled(&dlg, IDOK)) << "an empty octet";
  Type(&dlg, 1238, "256");
  EXPECT_FALSE(Enabled(&dlg, IDOK));
  // While one octet is out of range (256 is above 255) there is no address at all, not a partial
  // one.
  EXPECT_TRUE(dlg.GetIpAddress().IsEmpty());
  // Type only adds characters, so the 256 has to be cleared before 20 is typed.
  dlg.SetDlgItemText(1238, "");
  Type(&dlg, 1238, "20");
  EXPECT_TRUE(Enabled(&dlg, IDOK));
  EXPECT_EQ(std::string(dlg.GetIpAddress()), "192.168.1.20");
  // The host-name kind: a control character keeps OK disabled.
  Click(&dlg, 1230);
  EXPECT_EQ(dlg.GetMode(), CCallDlg::kHostName);
  // The host field is still empty, and the valid IP address entered under the other kind does not
  // count for it.
  EXPECT_FALSE(Enabled(&dlg, IDOK));
  Type(&dlg, 1401, "host");
  EXPECT_TRUE(Enabled(&dlg, IDOK));
  dlg.DestroyWindow();
}

TEST_F(CallDialogs, ControllerOpensTheStoredFormAndStoresTheAnswer) {
  // The stored kinds are not numbered like the dialog's: stored 2 goes with a host name and stored
  // 3 with an IP address, while in the dialog 2 is the IP kind and 3 the host name. Stored 0 opens
  // the short form, and so does the unknown 7, which OK then stores as 0.
  struct Case {
    int storedMode;
    const char* stored;
    bool longShown;
    int storedAfter;
    const char* addressAfter;
  } cases[] = {
      {3, "10.0.0.7", true, 3, "10.0.0.7"},
      {2, "host.example", true, 2, "host.example"},
      {1, "ann@example.com", true, 1, "ann@example.com"},
      {0, "Ann Smith", false, 0, "Ann Smith"},
      {7, "Ann Smith", false, 0, "Ann Smith"},
  };
  for (const auto& c : cases) {
    store.SetInt(nullptr, kLastModeDialedProperty, c.storedMode);
    store.SetString(nullptr, kLastStringDialedProperty, c.stored);
    CDialController controller(&parent);
    bool longShown = false, parentDisabled = false;
    // The step runs inside Run, where the dialogs are up and the parent is disabled, so it only
    // notes what it sees, and the checks follow once Run has returned.
    const int result = RunWith(controller, [&] {
      longShown = controller.GetLongDialog()->IsWindowVisible();
      parentDisabled = !parent.IsWindowEnabled();
      // Both dialogs exist during the run and one of them is visible; OK has to go to that one.
      CWnd* shown = longShown ? static_cast<CWnd*>(controller.GetLongDialog()) : controller.GetShortDialog();
      Click(shown, IDOK);
    });
    // Run returns 1 for OK, 2 for a cancelled run and -1 when there is no parent.
    EXPECT_EQ(result, 1) << c.storedMode;
    EXPECT_EQ(longShown, c.longShown) << c.storedMode;
    EXPECT_TRUE(parentDisabled);
    EXPECT_TRUE(parent.IsWindowEnabled());
    EXPECT_EQ(store.GetInt(kLastModeDialedProperty), c.storedAfter) << c.storedMode;
    EXPECT_STREQ(store.GetString(kLastStringDialedProperty), c.addressAfter) << c.storedMode;
  }
}

TEST_F(CallDialogs, SwitchingCarriesTheAddressAndCancelQuitAndNoParentEndTheRun) {
  store.SetString(nullptr, kLastStringDialedProperty, "ann@example.com");
  CDialController controller(&parent);
  std::string carried;
  EXPECT_EQ(RunWith(controller,
                    [&] {
                      CPhoneNumberDlg* brief = controller.GetShortDialog();
                      // The field opens with the stored address, which would otherwise mix with
                      // the typed one.
                      brief->SetDlgItemText(1266, "");
                      Type(brief, 1266, "bob@example.com");
                      // Button 1397 leads from the short to the full form and 1400 back. Both
                      // forms hold the address in control 1266, and the text is read from the full
                      // form right after the switch.
                      Click(brief, 1397);
                      carried = Text(controller.GetLongDialog(), 1266);
                      EXPECT_FALSE(brief->IsWindowVisible());
                      Click(controller.GetLongDialog(), 1400);
                      EXPECT_TRUE(brief->IsWindowVisible());
                      Click(brief, IDCANCEL);
                    }),
            2);
  EXPECT_EQ(carried, "bob@example.com");
  EXPECT_STREQ(store.GetString(kLastStringDialedProperty), "ann@example.com") << "cancel stores nothing";

  // The thread told to quit: cancel, the parent enabled, and the quit still there for the loop above.
  CDialController quitting(&parent);
  // Run must not swallow the quit it meets in its own loop.
  EXPECT_EQ(RunWith(quitting, [] { ::PostQuitMessage(3); }), 2);
  EXPECT_TRUE(parent.IsWindowEnabled());
  MSG msg;
  // Taking the quit out of the queue also matters for the run below, which would otherwise end on
  // it and not on End.
  EXPECT_TRUE(::PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));

  CDialController orphan(nullptr);
  EXPECT_EQ(orphan.Run(), -1);

  // Ended from outside, as a call coming in ends it: cancelled, nothing stored, the parent enabled.
  CDialController ended(&parent);
  bool shownWhenEnded = false;
  EXPECT_EQ(RunWith(ended,
                    [&] {
                      shownWhenEnded = ended.GetShortDialog()->IsWindowVisible() != FALSE;
                      // Called from within the loop, End gives its argument to Run as the result,
                      // so 2 counts as cancelled.
                      ended.End(2);
                    }),
            2);
  EXPECT_TRUE(shownWhenEnded);
  EXPECT_TRUE(parent.IsWindowEnabled());
  EXPECT_STREQ(store.GetString(kLastStringDialedProperty), "ann@example.com");
}

// Octet fields that cannot be attached end the dialog as cancelled after box 61169.
class RefusingCallDlg : public CCallDlg {
 public:
  using CCallDlg::CCallDlg;

 protected:
  // Refusing every octet makes the dialog fail as it opens, with the real template still in use.
  BOOL AttachOctet(CIpOctetEdit&, UINT) override { return FALSE; }
};
class RefusingController : public CDialController {
 public:
  using CDialController::CDialController;

 protected:
  // The controller makes its full dialog through this method, so overriding it is enough to put
  // the refusing one in its place.
  std::unique_ptr<CCallDlg> MakeLongDialog() override { return std::make_unique<RefusingCallDlg>(nullptr, this); }
};

TEST_F(CallDialogs, HelpOpensEachDialogsContext) {
  CDialController controller(&parent);
  RunWith(controller, [&] {
    // Both dialogs take the command, though only the short one is on screen. The contexts are
    // 0x40000 plus 351 for the full form and 436 for the short one, in the order sent.
    controller.GetLongDialog()->SendMessage(WM_COMMAND, calldlg::kHelpCommand);
    controller.GetShortDialog()->SendMessage(WM_COMMAND, calldlg::kHelpCommand);
    Click(controller.GetShortDialog(), IDCANCEL);
  });
  EXPECT_EQ(TakeHelpContexts(), (std::vector<ULONG_PTR>{0x40000 + 351, 0x40000 + 436}));
}

TEST_F(CallDialogs, UnattachableOctetsCancel) {
  char expected[256] = {};
  // Must load more than nothing, or an empty box text would match an empty expected one.
  ASSERT_GT(LoadStringA(module, kOctetsUnavailableString, expected, sizeof expected), 0);
  RefusingController controller(&parent);
  std::string shown;
  EXPECT_EQ(RunWith(controller,
                    [&] {
                      // The message box is the active window here, as its loop is the one that
                      // runs the step. Its answer is posted, so the step finishes before the box
                      // closes.
                      const HWND box = ::GetActiveWindow();
                      char text[256] = {};
                      ::GetDlgItemTextA(box, kMessageBoxTextId, text, sizeof text);
                      shown = text;
                      ::PostMessage(box, WM_COMMAND, IDOK, 0);
                    }),
            2);
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(parent.IsWindowEnabled());
}

}  // namespace
