// The guided first-call wizard over the program's templates: its paths as a table of start modes,
// choices, presses and callback answers against the pages shown, the callbacks made, the boxes and the
// result; the progress pages' animation on the virtual clock, their pictures and their stopped state.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "call_dialogs_test_support.h"
#include "wizard_test_support.h"
#include "display/surfaces.h"
#include "kernel/clock.h"
#include "shellbase/busy_lock.h"
#include "tvcf_wizard.h"

namespace {

using calltest::Enabled;
using calltest::Visible;

// Each call of the flow goes through Say, which writes its name into the trace that the wizard's
// pages are noted in. One string therefore shows calls and page changes in their true order.
class RecordingCallback final : public ITvcfWizardCallback {
 public:
  HRESULT OriginateVideoCall() override { return Say("Originate"); }
  HRESULT ReturnToVoice() override { return Say("Return"); }
  HRESULT AnswerVideoCall() override { return Say("Answer"); }
  HRESULT EndCall() override { return Say("End"); }
  HRESULT AttachToVoiceCall() override { return Say("Attach"); }
  HRESULT GetMainWindowRect(RECT* rect) override {
    // By default the wizard gets a failure and no rectangle. This question is left out of the
    // trace, so it does not disturb the expected paths.
    if (!haveMain) return E_FAIL;
    *rect = main;
    return S_OK;
  }

  // Has to be set before the wizard runs, since Say writes through it without a check.
  std::string* trace = nullptr;
  std::map<std::string, HRESULT> answers;
  std::vector<int> busyDuringCalls;
  bool haveMain = false;
  RECT main{};

 private:
  HRESULT Say(const std::string& what) {
    const CPropertyStore* store = GetShellStore();
    // The state property is asked for at the time of the call, so the value belongs to the lock
    // level current then, which need not be the first one.
    busyDuringCalls.push_back(store != nullptr ? store->GetInt(static_cast<WORD>(CBusyLock::GetStateProperty())) : -1);
    *trace += what + " ";
    // Only the calls named in `answers` get a special result; the others succeed with S_OK.
    auto it = answers.find(what);
    return it != answers.end() ? it->second : S_OK;
  }
};

class TvcfWizardTest : public calltest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // A wizard uses a level above the first while it exists, so a property is made for every level
    // and not just for the first.
    for (int level = 0; level < CBusyLock::kLevels; ++level) {
      store.CreateInt(static_cast<WORD>(CBusyLock::kFirstStateProperty + level), 0, 2, nullptr, nullptr);
    }
  }

  static int Page(CPropertySheet& w) {
    // Gives 0 when no page is active, which is also the value Drive starts from as its last page.
    CPropertyPage* page = w.GetActivePage();
    return page != nullptr ? static_cast<int>(page->GetTemplateId()) : 0;
  }
  static std::string Buttons(CPropertySheet& w) { return wizardtest::Buttons(w); }

  // What is left of a run once its wizard is gone: the values are copied out before Drive returns
  // and destroys it.
  struct Run {
    INT_PTR result = 0;
    std::string trace;
    int callRequested = 0;
    std::string number;
  };

  // Runs the wizard through `script`, one action a step, each step posted after what the one before
  // posted. Actions: N, B, F and C click Next, Back, Finish and Cancel (with a ! the press shows a box,
  // which is answered and named); r<id> clicks a radio; t<text> types the number; arrive and video are the
  // main dialog's two reports; ? notes the usable buttons; h<id> notes whether a control is shown. The
  // active page is noted whenever it changed.
  Run Drive(int mode, const char* number, std::vector<std::string> script,
            std::map<std::string, HRESULT> answers = {}) {
    Run run;
    RecordingCallback callback;
    callback.trace = &run.trace;
    callback.answers = std::move(answers);
    CTvcfWizard wizard(&main, nullptr, mode, number);
    wizard.SetCallback(&callback);
    int lastPage = 0;
    // Each step posts the next one only after its own action, so messages posted by the action
    // come first. `i` is captured by value because the call that posted the step has returned by
    // the time it runs.
    std::function<void(size_t)> step = [&](size_t i) {
      main.Then([&, i] {
        // The action before may have closed the wizard; the chain then ends here, with no page
        // noted and nothing more posted.
        if (!::IsWindow(wizard.m_hWnd)) return;
        // The page is noted one step after the press that changed it, so a callback made during
        // the press stands before the new page, as in `Attach 424`. A press that leaves the page
        // alone adds no number.
        if (Page(wizard) != lastPage) {
          lastPage = Page(wizard);
          run.trace += std::to_string(lastPage) + " ";
        }
        if (i >= script.size()) {
          // Still open: ended as the main dialog ends it when the call went back to voice.
          run.trace += "open ";
          // For a row whose trace ends in `open`, the IDCANCEL result therefore comes from here
          // and not from a press in its script.
          wizard.EndDialog(IDCANCEL);
          return;
        }
        Act(wizard, script[i], run.trace);
        step(i + 1);
      });
    };
    step(0);
    run.result = wizard.DoModal();
    // The step posted after the last one must not run a step of the next run.
    main.steps.clear();
    // The leftover step refers to locals of this call, which are gone once Drive returns. Besides
    // the step, the message that was to run it is taken out of the queue as well.
    MSG stale;
    while (::PeekMessageA(&stale, main.m_hWnd, WM_APP, WM_APP, PM_REMOVE)) {
    }
    run.callRequested = wizard.GetCallRequested();
    run.number = static_cast<LPCSTR>(wizard.GetPhoneNumber());
    return run;
  }

  void Act(CTvcfWizard& wizard, const std::string& action, std::string& trace) {
    CPropertyPage* page = wizard.GetActivePage();
    // The length keeps longer actions out: `N!` expects a box, `r1326` does not.
    const bool box = action.size() == 2 && action[1] == '!';
    if (box) {
      // Queued before the press, because the press does not return while the box is open; the
      // box's own message loop has to run this step.
      main.Then([this, &trace] {
        const std::string text = AnswerBox(IDOK);
        // The box is named by comparing its text with the loaded strings. A box with any other
        // text adds nothing, so the expected trace does not match.
        for (UINT id : {62154u, 62158u, 62159u, 62160u, 62161u}) {
          if (text == LoadText(id)) trace += "box" + std::to_string(id) + " ";
        }
      });
    }
    auto press = [&](int id) { ::SendMessageA(wizard.m_hWnd, WM_COMMAND, static_cast<WPARAM>(id), 0); };
    // The first character decides. `arrive` and `video` start with letters that have no case here,
    // so they leave the switch and are compared as whole words below.
    switch (action[0]) {
      case 'N':
        return press(ID_WIZNEXT);
      case 'B':
        return press(ID_WIZBACK);
      case 'F':
        return press(ID_WIZFINISH);
      case 'C':
        return press(IDCANCEL);
      case 'r':
        return calltest::Click(page, std::stoi(action.substr(1)));
      case 't':
        ::SetDlgItemTextA(page->m_hWnd, 1321, action.substr(1).c_str());
        return;
      case '?':
        trace += "[" + Buttons(wizard) + "] ";
        return;
      case 'h':
        // For example `h1352` adds `+1352` when the control is visible and `-1352` when it is not.
        trace += (Visible(page, std::stoi(action.substr(1))) ? "+" : "-") + action.substr(1) + " ";
        return;
      default:
        break;
    }
    // The returned value goes into the trace, so a report that the current page does not take
    // shows up as `arrive=0`.
    if (action == "arrive") trace += "arrive=" + std::to_string(wizard.OnCallArrived()) + " ";
    if (action == "video") trace += "video=" + std::to_string(wizard.OnVideoResult(1)) + " ";
  }
};

TEST_F(TvcfWizardTest, ThePathsGoWhereTheChoicesAndTheCallbacksSay) {
  struct Row {
    const char* name;
    // The mode picks the first page: 0 opens on 421, 1 and 2 on 430, 3 on 420 and 5 on 451. Modes
    // 1 and 2 differ in the title shown and in whether Cancel ends the call.
    int mode;
    std::vector<std::string> script;
    std::map<std::string, HRESULT> answers;
    // Numbers are pages, brackets hold the usable buttons and words are callbacks. `422 [BN]
    // Attach 424 [N]` reads: on 422 with Back and Next, the press called Attach, then 424 came up
    // with Next alone.
    const char* trace;
    INT_PTR result;
  };
  const HRESULT fail = E_FAIL;
  // In the rows where a callback fails, the trace has the callback, then its box, and no new page
  // number. The attempt was made and reported, and the wizard stayed where it was.
  const std::vector<Row> rows = {
      {"this side starts, from the start-up offer",
       5,
       {"?", "N", "?", "r1326", "?", "N", "?", "r1373", "?", "N", "?", "N", "?", "N", "?", "video"},
       {},
       "451 [N] 420 [B] [BN] 428 [B] [BN] 422 [BN] Attach 424 [N] Originate 426 [] video=1 ",
       ID_WIZFINISH},
      {"the other side starts",
       3,
       {"?", "r1326", "N", "r1375", "N", "N", "?", "arrive", "N", "video"},
       {},
       "420 [] 428 452 Attach 427 [] arrive=1 425 Answer 429 video=1 ",
       ID_WIZFINISH},
      {"not talking yet: the handset call first, then back",
       3,
       {"r1324", "N", "?", "N", "B", "C"},
       {},
       "420 423 [N] 420 ",
       IDCANCEL},
      {"Back on 420 goes to the page the start mode names",
       0,
       {"N", "B", "N", "r1326", "N", "B", "B", "C"},
       {},
       "421 420 421 420 428 420 421 ",
       IDCANCEL},
      {"a failed take-over keeps the page",
       3,
       {"r1326", "N", "r1375", "N", "N!", "C"},
       {{"Attach", fail}},
       "420 428 452 Attach box62154 ",
       IDCANCEL},
      {"a failed origination keeps the page",
       3,
       {"r1326", "N", "r1373", "N", "N", "N!", "?"},
       {{"Originate", fail}},
       "420 428 422 Attach 424 Originate box62160 [N] open ",
       IDCANCEL},
      {"a failed answer keeps the page",
       3,
       {"r1326", "N", "r1375", "N", "N", "arrive", "N!"},
       {{"Answer", fail}},
       "420 428 452 Attach 427 arrive=1 425 Answer box62161 open ",
       IDCANCEL},
      {"Cancel on 424 stops on the progress page without a video call",
       3,
       {"r1326", "N", "r1373", "N", "N", "C", "?", "h1352", "h1369", "F"},
       {},
       "420 428 422 Attach 424 Return 426 [F] +1352 -1369 End ",
       ID_WIZFINISH},
      {"Cancel on 425 goes back to voice and stops on the progress page",
       3,
       {"r1326", "N", "r1375", "N", "N", "arrive", "C", "?", "C"},
       {},
       "420 428 452 Attach 427 arrive=1 425 Return Return 429 [F] End ",
       IDCANCEL},
      {"Cancel while waiting for the other side's video ends the call",
       3,
       {"r1326", "N", "r1375", "N", "N", "C"},
       {},
       "420 428 452 Attach 427 End ",
       IDCANCEL},
      {"the reports on pages that do not take them",
       3,
       {"arrive", "video", "r1326", "N", "r1375", "N", "N", "arrive", "arrive", "video", "C", "?"},
       {},
       "420 arrive=0 video=0 428 452 Attach 427 arrive=1 425 arrive=0 video=0 Return Return 429 [F] open ",
       IDCANCEL},
      {"Next on a progress page goes back to voice and to the handset",
       3,
       {"r1326", "N", "r1373", "N", "N", "N", "r1369", "?", "N", "?", "F"},
       {},
       "420 428 422 Attach 424 Originate 426 [N] Return 431 [F] End ",
       ID_WIZFINISH},
      {"back to the handsets after a video call",
       1,
       {"?", "h1377", "h1409", "h1381", "video", "N", "?", "F"},
       {},
       "430 [N] +1377 -1409 +1381 video=1 Return 431 [F] End ",
       ID_WIZFINISH},
      {"ending the call instead", 1, {"r1380", "?", "h1381", "F"}, {}, "430 [F] -1381 End ", ID_WIZFINISH},
      {"Cancel on 430 leaves the call in start mode 1", 1, {"C"}, {}, "430 ", IDCANCEL},
      {"after the video ended the title says so and Cancel ends the call",
       2,
       {"h1377", "h1409", "C"},
       {},
       "430 -1377 +1409 End ",
       IDCANCEL},
      {"Cancel on 431 ends the call", 1, {"N", "C"}, {}, "430 Return 431 End ", IDCANCEL},
  };
  for (const Row& r : rows) {
    Run run = Drive(r.mode, nullptr, r.script, r.answers);
    EXPECT_EQ(run.trace, r.trace) << r.name;
    EXPECT_EQ(run.result, r.result) << r.name;
    // None of these paths chooses to call a number now, so the request flag must stay 0 whatever
    // the ending.
    EXPECT_EQ(run.callRequested, 0) << r.name;
    // The first level must be idle again after each path, including those where a callback failed
    // or the wizard was cancelled.
    EXPECT_EQ(store.GetInt(CBusyLock::kFirstStateProperty), 0) << r.name;
  }
}

TEST_F(TvcfWizardTest, TheNumberToCallNowIsCheckedAndKeptTrimmed) {
  struct Row {
    const char* typed;
    const char* trace;
    INT_PTR result;
    int requested;
    const char* number;
  };
  // Blank input and a wrong character lead to different boxes, and after either the given number
  // 5550100 is still the one kept. Trimming takes only the outer spaces: ` 12-34 5 ` becomes
  // `12-34 5`.
  const std::vector<Row> rows = {
      {"    ", "421 [F] box62159 [F] ", IDCANCEL, 0, "5550100"},
      {"555x0100", "421 [F] box62158 [F] ", IDCANCEL, 0, "5550100"},
      {" 12-34 5 ", "421 [F] ", ID_WIZFINISH, 1, "12-34 5"},
  };
  for (const Row& r : rows) {
    const std::string typed = std::string("t") + r.typed;
    Run run = Drive(0, "5550100", {"r1323", "?", typed, "F!", "?", "C"});
    // A valid number shows no box, so this row is driven again with a plain press, and the checks
    // below judge that second run.
    if (r.requested) run = Drive(0, "5550100", {"r1323", "?", typed, "F"});
    EXPECT_EQ(run.trace, r.trace) << r.typed;
    EXPECT_EQ(run.result, r.result) << r.typed;
    EXPECT_EQ(run.callRequested, r.requested) << r.typed;
    EXPECT_EQ(run.number, r.number) << r.typed;
  }
}

TEST_F(TvcfWizardTest, Page421StartsWithTheGivenNumberAndShowsWhatEachRadioSays) {
  // Radio 1323 swaps control 1320 for 1321 and 1322, and radio 1319 hides 1321 again. The final
  // Cancel adds nothing to the trace.
  Run run = Drive(0, "5550100", {"h1320", "h1321", "h1322", "r1323", "h1320", "h1321", "h1322", "r1319", "h1321", "C"});
  EXPECT_EQ(run.trace, "421 +1320 -1321 -1322 -1320 +1321 +1322 -1321 ");
  EXPECT_EQ(run.result, IDCANCEL);
}

TEST_F(TvcfWizardTest, EveryCallbackRunsWhileTheWizardsOwnLevelIsBusy) {
  RecordingCallback callback;
  std::string trace;
  callback.trace = &trace;
  int levelProperty = 0;
  {
    CTvcfWizard wizard(&main, nullptr, 1, nullptr);
    // Read before DoModal, so the raised level found here comes from constructing the wizard, not
    // from showing it.
    levelProperty = CBusyLock::GetStateProperty();
    wizard.SetCallback(&callback);
    // Two separate steps: Next on 430 calls Return and leads to 431, where Finish calls End and
    // closes the wizard.
    main.Then([&] { ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0); });
    main.Then([&] { ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZFINISH, 0); });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  }
  EXPECT_EQ(levelProperty, CBusyLock::kFirstStateProperty + 1);
  EXPECT_EQ(trace, "Return End ");
  EXPECT_EQ(callback.busyDuringCalls, (std::vector<int>{1, 1}));
  EXPECT_EQ(store.GetInt(static_cast<WORD>(levelProperty)), 0);
  // Back at the first level once the block has destroyed the wizard. The level lasts as long as
  // the object, so wizards and locks have to be destroyed in reverse order of their making.
  EXPECT_EQ(CBusyLock::GetStateProperty(), CBusyLock::kFirstStateProperty);
}

TEST_F(TvcfWizardTest, ABusyHolderInsideTheWizardDisablesItUntilItGoes) {
  CTvcfWizard wizard(&main, nullptr, 3, nullptr);
  std::vector<bool> enabled;
  main.Then([&] {
    enabled.push_back(::IsWindowEnabled(wizard.m_hWnd) != 0);
    {
      // The inner scope ends the lock before the third reading, which must find the window enabled
      // again.
      CBusyLock busy(nullptr, FALSE);
      enabled.push_back(::IsWindowEnabled(wizard.m_hWnd) != 0);
    }
    enabled.push_back(::IsWindowEnabled(wizard.m_hWnd) != 0);
    ::SendMessageA(wizard.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(wizard.DoModal(), IDCANCEL);
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true}));
}

TEST_F(TvcfWizardTest, ShownItPlacesItselfBelowTheMainWindow) {
  RecordingCallback callback;
  std::string trace;
  callback.trace = &trace;
  callback.haveMain = true;
  // The order is left, top, right, bottom, so 250 is the bottom edge of the main window and the
  // top expected of the wizard.
  callback.main = {100, 50, 500, 250};
  CTvcfWizard wizard(&main, nullptr, 3, nullptr);
  wizard.SetCallback(&callback);
  RECT at{};
  // The position is taken inside the step, because the window no longer exists after DoModal.
  main.Then([&] {
    ::GetWindowRect(wizard.m_hWnd, &at);
    ::SendMessageA(wizard.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  });
  wizard.DoModal();
  EXPECT_EQ(at.top, 250);
}

// The progress pages on the virtual clock: the frames in turn, the pictures where the page says, and
// the page without its pictures still running its flow.
class TvcfProgressTest : public TvcfWizardTest {
 protected:
  void SetUp() override {
    TvcfWizardTest::SetUp();
    // From here time moves only when Elapse advances it, so the number of ticks does not depend on
    // how fast the machine is.
    qz::Clock::SetMode(qz::ClockMode::Manual);
  }
  void TearDown() override {
    // The mode is set through a static call and would outlast this test, so the real clock is put
    // back for the tests that follow.
    qz::Clock::SetMode(qz::ClockMode::Real);
    TvcfWizardTest::TearDown();
  }
  // Lets the clock run `ms` and the page's timer ticks arrive.
  static void Elapse(DWORD ms) {
    qz::Clock::Advance(ms);
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // WM_APP carries the next queued step of the script. It is put back so that it does not run
      // in the middle of the current step, and the loop stops because it would otherwise fetch the
      // same message again and again.
      if (msg.message == WM_APP) {
        ::PostMessageA(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
};

// The rows of the page's middle column, in page coordinates, where a pixel differs from the page's
// background.
std::vector<int> PaintedRows(CTvcfWizard& wizard, CPropertyPage& page, const CRect& middle) {
  qz::display::Picture all;
  // An EXPECT and not an ASSERT, because an ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(qz::display::CopySurface(wizard.m_hWnd, all));
  RECT window{};
  ::GetWindowRect(wizard.m_hWnd, &window);
  RECT client{};
  ::GetClientRect(page.m_hWnd, &client);
  // The copied surface starts at the sheet's window corner, so a page point goes to screen
  // coordinates first. With the sheet at x 100 and the page's client area at 120, page x 5 becomes
  // 125 - 100 = 25.
  auto at = [&](int x, int y) {
    POINT p{x, y};
    ::ClientToScreen(page.m_hWnd, &p);
    return all.At(p.x - window.left, p.y - window.top);
  };
  // A pixel just inside the bottom right corner stands for the background, so this relies on the
  // page drawing nothing there.
  const COLORREF background = at(client.right - 2, client.bottom - 2);
  std::vector<int> rows;
  for (int y = middle.top; y < middle.bottom; ++y) {
    for (int x = middle.left; x < middle.right; ++x) {
      if (at(x, y) != background) {
        rows.push_back(y);
        // One differing pixel is enough, so each row is listed once. The rows come in ascending
        // order, which lets the caller use front and back as the painted extent.
        break;
      }
    }
  }
  return rows;
}

TEST(TvcfProgressStates, FramesOneAndTwoPlayOnceThenThreeToFiveRepeat) {
  std::vector<int> seen;
  int state = CTvcfProgressPage::kNothing;
  for (int i = 0; i < 9; ++i) seen.push_back(state = CTvcfProgressPage::NextState(state));
  // Starting from nothing, states 0 and 1 come once, then 2, 3 and 4 go round: the state after 4
  // is 2.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 2, 3, 4, 2}));
  // The two end states lead to themselves, so a late tick cannot start the animation again. A
  // value outside the range, such as -3, starts over at 0.
  EXPECT_EQ(CTvcfProgressPage::NextState(CTvcfProgressPage::kSuccess), CTvcfProgressPage::kSuccess);
  EXPECT_EQ(CTvcfProgressPage::NextState(CTvcfProgressPage::kFailure), CTvcfProgressPage::kFailure);
  EXPECT_EQ(CTvcfProgressPage::NextState(-3), 0);
}

TEST_F(TvcfProgressTest, EachTickShowsTheNextFrameAndTheSuccessPictureSitsWhereThePageSays) {
  for (bool starting : {true, false}) {
    RecordingCallback callback;
    std::string trace;
    callback.trace = &trace;
    CTvcfWizard wizard(&main, nullptr, 3, nullptr);
    wizard.SetCallback(&callback);
    std::vector<int> states;
    CRect middle, success;
    std::vector<int> painted;
    bool pictures = false;
    main.Then([&] {
      calltest::Click(wizard.GetActivePage(), 1326);
      ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0);
      // 1373 leads through 422 and 424, 1375 through 452 and 427. The two Next presses below show
      // the middle page and then make the take-over.
      calltest::Click(wizard.GetActivePage(), starting ? 1373 : 1375);
      ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0);
      ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0);
      if (!starting) {
        wizard.OnCallArrived();
        // Queued rather than sent, so anything OnCallArrived posted is handled first. The step
        // below is queued later still and finds the progress page on either path.
        main.Then([&] { ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0); });
      } else {
        ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0);
      }
      main.Then([&] {
        auto* page = dynamic_cast<CTvcfProgressPage*>(wizard.GetActivePage());
        ASSERT_NE(page, nullptr);
        pictures = page->HasPictures();
        // Taken before the clock moves, which gives the leading 7: no frame is shown until the
        // first tick.
        states.push_back(page->GetAnimationState());
        for (int tick = 0; tick < 8; ++tick) {
          Elapse(300);
          states.push_back(page->GetAnimationState());
        }
        middle = page->GetMiddleRect();
        wizard.OnVideoResult(1);
        // The report also ends the wizard, so the picture is measured and the screen read in this
        // same step, while the window is still there.
        success = page->MiddlePictureRect();
        painted = PaintedRows(wizard, *page, middle);
      });
    });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH) << starting;
    EXPECT_TRUE(pictures);
    EXPECT_EQ(states, (std::vector<int>{7, 0, 1, 2, 3, 4, 2, 3, 4})) << starting;
    EXPECT_EQ(trace, starting ? "Attach Originate " : "Attach Answer ") << starting;
    EXPECT_EQ(success.left, middle.left);
    // On the screen the picture lies within its place: no row of the middle column outside it is drawn.
    ASSERT_FALSE(painted.empty()) << starting;
    EXPECT_GE(painted.front(), success.top) << starting;
    EXPECT_LT(painted.back(), success.bottom) << starting;
    if (starting) {
      // On the page for this side's start the picture is centred vertically: a column 100 high and
      // a picture 40 high leave 30 above it. On the other page it sits at the top of the column.
      EXPECT_EQ(success.top, middle.top + (middle.Height() - success.Height()) / 2);
    } else {
      EXPECT_EQ(success.top, middle.top);
    }
  }
}

}  // namespace

namespace {

TEST_F(TvcfWizardTest, EveryPagesTitlesAreBoldAndAThirdLargerBut1431) {
  CTvcfWizard wizard(&main, nullptr, 5, nullptr);
  std::vector<std::string> wrong;
  int checked = 0;
  main.Then([&] {
    LOGFONTA body{};
    ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(wizard.m_hWnd, WM_GETFONT, 0, 0)), sizeof body, &body);
    const std::map<int, std::vector<int>> titles = {{451, {1422, 1423, 1424, 1425, 1426, 1431}},
                                                    {421, {1376}},
                                                    {420, {1325}},
                                                    {423, {1328}},
                                                    {428, {1374}},
                                                    {422, {1327}},
                                                    {424, {1329}},
                                                    {426, {1370}},
                                                    {452, {1427}},
                                                    {427, {1372}},
                                                    {425, {1330}},
                                                    {429, {1350}},
                                                    {430, {1377, 1409}},
                                                    {431, {1378}}};
    // Goes through every page and not just the active one, so the fonts must already be set on
    // pages that have not been shown.
    for (int i = 0; i < wizard.GetPageCount(); ++i) {
      CPropertyPage* page = wizard.GetPage(i);
      const int templateId = static_cast<int>(page->GetTemplateId());
      // `at` throws for a template missing from the table, so a new page has to be entered here
      // along with its titles.
      for (int id : titles.at(templateId)) {
        LOGFONTA f{};
        const HWND item = ::GetDlgItem(page->m_hWnd, id);
        ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(item, WM_GETFONT, 0, 0)), sizeof f, &f);
        // 1431 is bold like the rest but keeps the body's height. For the others a height of -13
        // gives -1729 / 100 = -17.
        const int percent = id == 1431 ? 100 : 133;
        if (f.lfWeight != 700 || f.lfHeight != body.lfHeight * percent / 100) {
          wrong.push_back(std::to_string(templateId) + "/" + std::to_string(id));
        }
        ++checked;
      }
    }
    ::SendMessageA(wizard.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  });
  wizard.DoModal();
  // Six titles on 451, two on 430 and one on each of the other twelve pages make 20, so a page
  // that was dropped is noticed too.
  EXPECT_EQ(checked, 20);
  // The message is evaluated only when the check fails, so `front` is not called on an empty list.
  EXPECT_TRUE(wrong.empty()) << wrong.front();
}

// Without its pictures a progress page draws nothing of its own, yet animates, stops and ends as usual.
TEST_F(TvcfProgressTest, WithoutItsPicturesTheProgressPageStillRunsItsFlow) {
  RecordingCallback callback;
  std::string trace;
  callback.trace = &trace;
  // The resource handle is missing only while the wizard is constructed and is put back right
  // after, before the wizard is shown.
  AfxSetResourceHandle(nullptr);
  CTvcfWizard wizard(&main, nullptr, 3, nullptr);
  AfxSetResourceHandle(module);
  wizard.SetCallback(&callback);
  bool pictures = true;
  std::vector<int> states;
  std::string buttons;
  main.Then([&] {
    calltest::Click(wizard.GetActivePage(), 1326);
    ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0);
    calltest::Click(wizard.GetActivePage(), 1373);
    // The three presses go from 428 to 422, then through Attach to 424, then through Originate to
    // the progress page 426.
    for (int i = 0; i < 3; ++i) ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZNEXT, 0);
    auto* page = dynamic_cast<CTvcfProgressPage*>(wizard.GetActivePage());
    ASSERT_NE(page, nullptr);
    pictures = page->HasPictures();
    for (int tick = 0; tick < 3; ++tick) {
      Elapse(300);
      states.push_back(page->GetAnimationState());
    }
    ::SendMessageA(wizard.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    // Cancel on the progress page does not close it: the call goes back to voice, the animation
    // stops in the failure state and Finish is the button left. Finish then ends the call.
    states.push_back(page->GetAnimationState());
    buttons = Buttons(wizard);
    ::SendMessageA(wizard.m_hWnd, WM_COMMAND, ID_WIZFINISH, 0);
  });
  EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  EXPECT_FALSE(pictures);
  // The first reading comes after a tick, so the list starts at 0 and not at the state for nothing
  // shown.
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2, CTvcfProgressPage::kFailure}));
  EXPECT_EQ(buttons, "F");
  EXPECT_EQ(trace, "Attach Originate Return End ");
}

}  // namespace
