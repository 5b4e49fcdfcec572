// Message queues: posting and retrieval with filters, WM_QUIT, WM_PAINT after posted messages,
// messages to destroyed windows, sending between threads (nested modal loops, mutual sends,
// time-outs, early replies, notifications) and message-aware waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>

#include "kernel/clock.h"
#include "user_support.h"

using namespace usertest;

namespace {

// Drives message queues from one and from several threads and checks order, filters, results and
// wake-ups. Each test makes windows of a recording class, may install a hook that answers chosen
// messages, and reads back what the windows saw from the journal. Hook and journal are shared, so
// the fixture resets them around each test. Tests with more than one thread use events, or wait
// until the others are blocked, to fix the order of steps, and end a pumping thread by posting
// WM_QUIT to it before joining it.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class outlasts a test, so from the second test on registering fails because it already
    // exists; any other error stops the test.
    if (!RegisterRecordingClass()) {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    }
    Journal::Get().Take();
    CurrentHook() = nullptr;
  }
  void TearDown() override {
    // Hooks hold references to a test's locals, and destroying windows sends messages. The hook
    // must therefore go first, or it would run on variables that no longer exist.
    CurrentHook() = nullptr;
    DestroyThreadWindows();
    MSG m;
    // Also removes a pending WM_QUIT and thread messages that belong to no window, which would
    // otherwise greet the next test.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

// Runs a GetMessage loop until WM_QUIT.
DWORD PumpUntilQuit() {
  // The loop goes on only while GetMessageA is above 0, so an error, reported as -1, ends it like
  // WM_QUIT does instead of spinning.
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return static_cast<DWORD>(m.wParam);
}

TEST_F(Messages, PeekFiltersByWindowAndRangeAndQuitComesAfterPostedMessages) {
  HWND w1 = MakeWindow(WS_POPUP);
  HWND w2 = MakeWindow(WS_POPUP);
  ASSERT_TRUE(PostMessageA(w1, WM_USER, 1, 0));
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageA(w2, WM_USER + 1, 2, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP, 3, 0));
  ASSERT_TRUE(PostMessageA(w1, WM_USER + 5, 4, 0));

  MSG m;
  // Passes over the older message for w1: a window filter takes the first match, not the head of
  // the queue.
  ASSERT_TRUE(PeekMessageA(&m, w2, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, w2);
  EXPECT_EQ(m.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 5, WM_USER + 5, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 4u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 5, WM_USER + 5, PM_NOREMOVE));  // still there
  EXPECT_EQ(m.wParam, 4u);
  // A window of -1 asks for messages that belong to the thread itself, so WM_APP comes out ahead
  // of w1's older ones.
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_APP);
  EXPECT_EQ(m.hwnd, nullptr);
  // Nothing is left for w2, and the pending quit is not handed out in its place while w1 still has
  // messages.
  EXPECT_FALSE(PeekMessageA(&m, w2, 0, 0, PM_REMOVE));

  // What remains is 1 and 4, both for w1. The quit was requested before 4 was posted and still
  // comes after it, because it is a pending state and not an entry in the queue; it is then
  // delivered once.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  DestroyWindow(w2);
  EXPECT_EQ(GetMessageA(&m, w2, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Messages, PaintAndTimerComeOnlyWhenNoPostedMessageIsLeft) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND hidden = MakeWindow(WS_POPUP);
  // Showing the window asks for a paint of its own, which would otherwise mix with the one under
  // test.
  PumpPending();  // the first paint of a shown window
  InvalidateRect(hidden, nullptr, TRUE);
  Journal::Get().Take();

  ASSERT_TRUE(InvalidateRect(w, nullptr, TRUE));
  ASSERT_TRUE(SetTimer(w, 5, 100, nullptr));
  qz::clock::Advance(100);
  PostMessageA(w, WM_USER, 1, 0);
  PostMessageA(w, WM_USER, 2, 0);
  std::vector<std::pair<UINT, WPARAM>> order;
  MSG m;
  // When the loop starts, two posts, a paint and a due timer are all waiting. The message posted
  // on seeing the paint overtakes the timer, which gives 1, 2, paint, 3, timer.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    order.emplace_back(m.message, m.wParam);
    if (m.message == WM_PAINT) PostMessageA(w, WM_USER, 3, 0);  // a message posted now still goes first
    DispatchMessageA(&m);
  }
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  order.emplace_back(m.message, m.wParam);
  const std::vector<std::pair<UINT, WPARAM>> expected{
      {WM_USER, 1}, {WM_USER, 2}, {WM_PAINT, 0}, {WM_USER, 3}, {WM_TIMER, 5}};
  EXPECT_EQ(order, expected);
  // The default procedure validated the window; the hidden one never asks for paint.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  RECT r;
  EXPECT_FALSE(GetUpdateRect(hidden, &r, FALSE));

  // A procedure that does not validate keeps getting WM_PAINT; ValidateRect stops it, UpdateWindow
  // paints at once without the queue.
  CurrentHook() = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT&) { return msg == WM_PAINT; };
  RECT part{0, 0, 10, 10};
  InvalidateRect(w, &part, FALSE);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
    DispatchMessageA(&m);
  }
  ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
  // Two dispatched paints later the region is still the 10 pixels asked for, which is why the
  // paint kept coming.
  EXPECT_EQ(r.right, 10);
  ValidateRect(w, nullptr);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  InvalidateRect(w, nullptr, FALSE);
  // Forgets the two paints above, so the count of 1 below belongs to UpdateWindow.
  Journal::Get().Take();
  UpdateWindow(w);
  EXPECT_EQ(Journal::Get().Of({WM_PAINT}).size(), 1u);
}

TEST_F(Messages, MessagesForADestroyedWindowAreDroppedAndRefused) {
  HWND w = MakeWindow(WS_POPUP);
  HWND keep = MakeWindow(WS_POPUP);
  PostMessageA(w, WM_USER, 1, 0);
  PostMessageA(keep, WM_USER, 2, 0);
  PostMessageA(w, WM_USER, 3, 0);
  ASSERT_TRUE(SetTimer(w, 1, 10, nullptr));
  DestroyWindow(w);
  // Drops what destroying the window recorded; the check at the end then covers just what came
  // after its death.
  Journal::Get().Take();
  MSG m;
  std::vector<WPARAM> got;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    got.push_back(m.wParam);
    DispatchMessageA(&m);
  }
  EXPECT_EQ(got, (std::vector<WPARAM>{2}));

  SetLastError(0);
  EXPECT_FALSE(PostMessageA(w, WM_USER, 4, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(w, WM_USER, 5, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // Starts as TRUE so that the refusal has to come from the worker's own call. Another thread
  // holding the old handle must be turned away just like the owner.
  BOOL posted = TRUE;
  Join(Start([&] {
    posted = PostMessageA(w, WM_USER, 6, 0);
    return 0;
  }));
  EXPECT_FALSE(posted);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  for (auto& s : Journal::Get().Take()) EXPECT_NE(s.hwnd, w);
}

TEST_F(Messages, ASendFromAWorkerIsServedInsideTheUiThreadsNestedModalLoop) {
  HWND w = MakeWindow(WS_POPUP);
  const DWORD ui = GetCurrentThreadId();
  std::atomic<bool> nested{false};
  DWORD servedOn = 0;
  bool servedWhileNested = false;
  LRESULT workerGot = 0;
  HANDLE worker = nullptr;
  CurrentHook() = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg == WM_USER) {
      // The window is captured by value because it is a parameter of the hook, which may return
      // before the worker is done. The worker posts only after its send was answered, so if the
      // nested loop did not serve sends, the break below would never be reached.
      worker = Start([&, hwnd] {
        workerGot = SendMessageA(hwnd, WM_USER + 1, 0, 0);
        PostMessageA(hwnd, WM_USER + 2, 0, 0);
        return 0;
      });
      nested = true;
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        DispatchMessageA(&m);
        if (m.message == WM_USER + 2) break;
      }
      nested = false;
      r = 1;
      return true;
    }
    if (msg == WM_USER + 1) {
      servedOn = GetCurrentThreadId();
      servedWhileNested = nested;
      r = 42;
      return true;
    }
    return false;
  };
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 1);
  Join(worker);
  EXPECT_EQ(workerGot, 42);
  EXPECT_EQ(servedOn, ui);
  EXPECT_TRUE(servedWhileNested);
}

TEST_F(Messages, TwoThreadsSendingToEachOtherAtOnceBothComplete) {
  HWND mine = MakeWindow(WS_POPUP);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND theirs = nullptr;
  std::atomic<LRESULT> theyGot{0};
  // One hook serves both threads, so it answers by window: 'A' comes from this thread's window and
  // 'B' from the other's.
  CurrentHook() = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg != WM_USER) return false;
    r = hwnd == mine ? 'A' : 'B';
    return true;
  };
  HANDLE t = Start([&] {
    theirs = MakeWindow(WS_POPUP);
    SetEvent(ready);
    theyGot = SendMessageA(mine, WM_USER, 0, 0);
    // Serve until the other side's send is answered too.
    PumpUntilQuit();
    return 0;
  });
  WaitForSingleObject(ready, INFINITE);
  UntilWaiting(1);  // the other thread is blocked in its send, waiting for us
  // Each thread waits in a send to the other here. It works because a thread blocked in a send
  // still serves the sends that come to it; without that both would wait forever.
  EXPECT_EQ(SendMessageA(theirs, WM_USER, 0, 0), 'B');
  PumpPending();
  DWORD tid = GetWindowThreadProcessId(theirs, nullptr);
  // The other thread's result may arrive slightly later than ours, so this keeps serving, with
  // waits of 1 ms, until it is stored.
  while (theyGot == 0) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    PumpPending();
  }
  PostThreadMessageA(tid, WM_QUIT, 0, 0);
  Join(t);
  EXPECT_EQ(theyGot.load(), 'A');
  CloseHandle(ready);
}

TEST_F(Messages, PostsFromManyThreadsKeepEachSendersOrder) {
  HWND w = MakeWindow(WS_POPUP);
  constexpr int kSenders = 4;
  constexpr int kEach = 500;
  std::vector<HANDLE> threads;
  for (int s = 0; s < kSenders; ++s) {
    // The sender's number is copied, since the loop changes s while the threads run. It travels in
    // wParam and the running number in lParam.
    threads.push_back(Start([w, s] {
      for (int i = 0; i < kEach; ++i) {
        if (!PostMessageA(w, WM_USER, static_cast<WPARAM>(s), i)) return 1;
      }
      return 0;
    }));
  }
  std::vector<LPARAM> next(kSenders, 0);
  MSG m;
  for (int n = 0; n < kSenders * kEach; ++n) {
    ASSERT_EQ(GetMessageA(&m, w, WM_USER, WM_USER), TRUE);
    ASSERT_LT(m.wParam, static_cast<WPARAM>(kSenders));
    // How the senders mix is left open; what must hold is that each one's numbers arrive as 0, 1,
    // 2 and so on.
    ASSERT_EQ(m.lParam, next[m.wParam]) << "sender " << m.wParam;
    ++next[m.wParam];
  }
  for (HANDLE t : threads) EXPECT_EQ(Join(t), 0u);
}

TEST_F(Messages, SendTimeoutWithdrawsTheMessageAndAHungThreadIsSkippedAtOnce) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND theirs = nullptr;
  std::atomic<int> served{0};
  CurrentHook() = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg < WM_USER) return false;
    // Adds a different power of ten per message, so the sum tells which ones ran: 100 means only
    // the third did, whereas 111 would mean the two that timed out had run as well.
    served += static_cast<int>(msg - WM_USER);
    r = 9;
    return true;
  };
  DWORD tid = 0;
  HANDLE t = Start(
      [&] {
        theirs = MakeWindow(WS_POPUP);
        SetEvent(ready);
        WaitForSingleObject(release, INFINITE);  // busy, not looking at its queue
        return PumpUntilQuit();
      },
      &tid);
  WaitForSingleObject(ready, INFINITE);
  const DWORD start = GetTickCount();
  // Starts at 5 so that the 0 checked below shows a timed-out send clearing it.
  DWORD_PTR result = 5;
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutA(theirs, WM_USER + 1, 0, 0, SMTO_NORMAL, 10000, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  EXPECT_GE(GetTickCount() - start, 10000u);

  // Ten seconds without a look at its queue: hung, so this returns without waiting.
  const DWORD before = GetTickCount();
  EXPECT_FALSE(SendMessageTimeoutA(theirs, WM_USER + 10, 0, 0, SMTO_ABORTIFHUNG, 10000, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // Virtual time allows an exact check: not one tick may pass, where a real wait would show as
  // 10000.
  EXPECT_EQ(GetTickCount(), before);

  SetEvent(release);
  EXPECT_TRUE(SendMessageTimeoutA(theirs, WM_USER + 100, 0, 0, SMTO_NORMAL, 10000, &result));
  EXPECT_EQ(result, 9u);
  EXPECT_EQ(served.load(), 100);  // the withdrawn messages never ran
  // A thread idle in GetMessage for a long time is not hung.
  Sleep(6000);
  EXPECT_TRUE(SendMessageTimeoutA(theirs, WM_USER + 1000, 0, 0, SMTO_ABORTIFHUNG, 10000, &result));
  EXPECT_EQ(served.load(), 1100);
  PostThreadMessageA(tid, WM_QUIT, 0, 0);
  Join(t);
  CloseHandle(ready);
  CloseHandle(release);
}

TEST_F(Messages, ASenderWaitingOnAThreadThatEndsIsReleased) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE die = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND theirs = nullptr;
  HANDLE owner = Start([&] {
    theirs = MakeWindow(WS_POPUP);
    SetEvent(ready);
    WaitForSingleObject(die, INFINITE);
    return 0;
  });
  WaitForSingleObject(ready, INFINITE);
  // Starts at 1, so the 0 below must have been written by the released send.
  LRESULT got = 1;
  HANDLE sender = Start([&] {
    got = SendMessageA(theirs, WM_USER, 0, 0);
    return 0;
  });
  // The owner waits on its event and the sender inside its send. Without this the owner could end
  // first, and the send would merely find a dead window instead of being released while waiting.
  UntilWaiting(2);
  SetEvent(die);
  Join(owner);
  Join(sender);
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(IsWindow(theirs));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(theirs, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  CloseHandle(ready);
  CloseHandle(die);
}

TEST_F(Messages, ReplyMessageFreesTheSenderEarlyAndNotificationsDoNotWait) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE after = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE noted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND theirs = nullptr;
  DWORD inSend = 0, afterReply = 0;
  std::atomic<int> notified{0};
  CurrentHook() = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT& r) {
    if (msg == WM_USER) {
      // Read before and after the reply: the first shows a plain send, the second adds the replied
      // flag although the handler is still running.
      inSend = InSendMessageEx(nullptr);
      ReplyMessage(7);
      afterReply = InSendMessageEx(nullptr);
      SetEvent(noted);
      WaitForSingleObject(after, INFINITE);  // the sender already has its answer
      // Too late to matter: the sender already got 7 from ReplyMessage, as the check on the send
      // shows.
      r = 99;
      return true;
    }
    if (msg == WM_USER + 1) {
      ++notified;
      return true;
    }
    return false;
  };
  DWORD tid = 0;
  HANDLE t = Start(
      [&] {
        theirs = MakeWindow(WS_POPUP);
        SetEvent(ready);
        return PumpUntilQuit();
      },
      &tid);
  WaitForSingleObject(ready, INFINITE);
  EXPECT_FALSE(InSendMessage());
  EXPECT_EQ(SendMessageA(theirs, WM_USER, 0, 0), 7);
  // The sender is let go at ReplyMessage, possibly before the handler has stored the second
  // reading, so both values are safe to compare only after this event.
  WaitForSingleObject(noted, INFINITE);
  EXPECT_EQ(inSend, ISMEX_SEND);
  EXPECT_EQ(afterReply, ISMEX_SEND | ISMEX_REPLIED);
  EXPECT_TRUE(SendNotifyMessageA(theirs, WM_USER + 1, 0, 0));  // queued behind the busy handler
  EXPECT_EQ(notified.load(), 0);
  SetEvent(after);
  // Posted while the notification is still waiting, yet the count is 1 after the join: a sent
  // message is served before the quit is taken.
  PostThreadMessageA(tid, WM_QUIT, 0, 0);
  Join(t);
  EXPECT_EQ(notified.load(), 1);
  CloseHandle(ready);
  CloseHandle(after);
  CloseHandle(noted);
}

TEST_F(Messages, MsgWaitWakesForNewInputOrObjectsAndTimesOutInVirtualTime) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const DWORD me = GetCurrentThreadId();
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
  HANDLE t = Start([me] {
    // Posts only once the main thread is blocked, so the wait is really woken and does not just
    // find the message there.
    UntilWaiting(1);
    PostThreadMessageA(me, WM_USER, 1, 0);
    return 0;
  });
  // With one handle, index 0 stands for the event and index 1 for input.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  Join(t);

  // Input already looked at does not wake the wait again, unless asked for.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  const DWORD start = GetTickCount();
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 5000, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount() - start, 5000u);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &e, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
  // The high word lists what is in the queue at the moment, and the message was never removed.
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE) >> 16, QS_POSTMESSAGE);
  SetEvent(e);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  HANDLE bad = reinterpret_cast<HANDLE>(0x7777);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  CloseHandle(e);
}

TEST_F(Messages, ABroadcastPostReachesEachTopLevelWindowOnce) {
  HWND a = MakeWindow(WS_POPUP);
  HWND b = MakeWindow(WS_OVERLAPPED);
  MakeWindow(WS_CHILD, a);
  const UINT msg = RegisterWindowMessageA("Velor Broadcast Test");
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, msg, 1, 2));
  PumpPending();
  auto seen = Journal::Get().Of({msg});
  // The order in which a broadcast reaches the windows is not part of the check, so both lists are
  // sorted. The child must be missing, and a window reached twice would make the lists differ in
  // length.
  std::sort(seen.begin(), seen.end());
  std::vector<std::pair<HWND, UINT>> expected{{a, msg}, {b, msg}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

// The posted messages sit in storage the queue keeps and reuses round and round: their order must hold
// as it wraps, grows while wrapped, and loses entries from the middle to a filter or a window's end.
TEST_F(Messages, PostedOrderHoldsAsTheQueueWrapsGrowsAndLosesEntriesFromTheMiddle) {
  HWND a = MakeWindow(WS_POPUP);
  HWND b = MakeWindow(WS_POPUP);
  HWND gone = MakeWindow(WS_POPUP);
  std::deque<std::pair<HWND, WPARAM>> expected;
  WPARAM next = 0;
  // Each message carries its own number, and the deque keeps what the queue should hold, so a
  // lost, doubled or swapped entry shows up at once.
  const auto post = [&](HWND h) {
    ASSERT_TRUE(PostMessageA(h, WM_USER, next, 0));
    expected.emplace_back(h, next++);
  };
  // Takes the first message (of `filter`'s window when given), as the model says it must be.
  const auto take = [&](HWND filter) {
    const auto it =
        std::find_if(expected.begin(), expected.end(), [&](const auto& e) { return !filter || e.first == filter; });
    MSG m;
    ASSERT_EQ(PeekMessageA(&m, filter, 0, 0, PM_REMOVE) != FALSE, it != expected.end());
    if (it == expected.end()) return;
    EXPECT_EQ(m.hwnd, it->first);
    EXPECT_EQ(m.wParam, it->second);
    expected.erase(it);
  };
  const HWND windows[] = {a, b, gone};
  for (int round = 0; round < 60; ++round) {
    // Posts 1 to 7 messages per round while at most 2 are taken. Over 60 rounds that is 234 posted
    // and no more than 80 taken, so at least 154 are left. Starting at a different window each
    // time scatters the entries of all three windows.
    for (int i = 0; i <= round % 7; ++i) post(windows[(round + i) % 3]);
    take(nullptr);
    if (round % 3 == 0) take(b);
  }
  ASSERT_GT(expected.size(), 64u);  // grown past its first sizes with its start moved on
  DestroyWindow(gone);
  // The model loses the same entries that destroying the window removes from the queue; the rest
  // must then come out in their old order.
  std::erase_if(expected, [&](const auto& e) { return e.first == gone; });
  while (!expected.empty()) take(nullptr);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Messages, QueuesAreBoundedAndThreadMessagesNeedAQueue) {
  const DWORD me = GetCurrentThreadId();
  // Fills the queue exactly to its bound, which works only if it starts out empty.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostThreadMessageA(me, WM_USER, i, 0)) << i;
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(me, WM_USER, 10000, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 0u);
  // Taking one message made room for one more, so the number refused a moment ago now fits.
  EXPECT_TRUE(PostThreadMessageA(me, WM_USER, 10000, 0));

  DWORD tid = 0;
  // The thread has ended by the time Join returns, so its id no longer leads to a queue.
  Join(Start([] { return 0; }, &tid));
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

}  // namespace
