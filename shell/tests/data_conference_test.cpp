// The data-conference bridge and controller over a recording stand-in of the conferencing program's
// objects, in one process: the order of the bridge's calls, the video throttle, the channels, a data call
// from someone other than the peer, the controller's states and events, its commands, and the small
// functions. The program's windows closed in a process of their own.
#include "data_conference.h"

#include <filesystem>
#include <fstream>

#include "call_dialogs_test_support.h"
#include "com/connpt.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "kernel/drivemap.h"
#include "shellbase/shell_ids.h"
#include "test_env.h"

namespace {

using namespace calltest;
using namespace shellid;
using qz::com::ConnectionPoint;
using qz::com::SinkList;

// One log shared by the fakes, the manager factory and the throttle callback, so a test can check
// the order of calls across different objects and not just within one.
std::vector<std::string> g_trace;
void Say(const std::string& s) { g_trace.push_back(s); }
// Reading the log also empties it, so a check sees only what was said since the last take. A call
// whose result is dropped serves to discard the entries of the set-up steps.
std::vector<std::string> TakeTrace() { return std::exchange(g_trace, {}); }

// A picture of a dialog as it stands, repainted, in the test's root.
void SavePicture(HWND dlg, const std::string& name) {
  // Goes from the dialog to its first child and then along that child's siblings. Deeper
  // descendants are not visited, which is enough for a dialog whose controls are its direct
  // children.
  for (HWND w = dlg; w != nullptr; w = w == dlg ? ::GetWindow(w, GW_CHILD) : ::GetWindow(w, GW_HWNDNEXT)) {
    ::InvalidateRect(w, nullptr, TRUE);
    ::UpdateWindow(w);
  }
  qz::display::Picture pic;
  // A failed ASSERT returns from this helper only. The calling test goes on, with the failure
  // recorded.
  ASSERT_TRUE(qz::display::CopySurface(dlg, pic)) << name;
  EXPECT_TRUE(qz::display::WritePng(qztest::Root() + "/" + name + ".png", pic)) << name;
}

// The stand-in's objects: each records the calls it gets and answers as told.
template <class I, class Notify>
class Source : public qz::com::ContainerObject<I> {
 public:
  // Offers a connection point for the one notification interface given as Notify and refuses the
  // rest. The point works on this object's own list, so a test can read sinks.Count() to see who
  // is advised and fire events through sinks.ForEach.
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (iid != Notify::kIid) return CONNECT_E_NOCONNECTION;
    *out = new ConnectionPoint<Notify>(static_cast<I*>(this), sinks);
    return S_OK;
  }
  SinkList<Notify> sinks;
};

class FakeConference : public Source<INmConference, INmConferenceNotify> {
 public:
  // The call is recorded before the preset result is returned, so a refused leave still shows in
  // the trace.
  HRESULT Leave() override {
    Say("conference.Leave");
    return leaveResult;
  }
  HRESULT GetMemberCount(ULONG* count) override {
    *count = members;
    return S_OK;
  }
  HRESULT leaveResult = S_OK;
  // Set by hand. Changing it notifies nobody; a test changes it first and then fires MemberChanged
  // itself, so that whoever asks for the count during the event gets the new one.
  ULONG members = 1;
};

class FakeCall : public Source<INmCall, INmCallNotify> {
 public:
  explicit FakeCall(const char* from, int state) : from_(from), state_(state) {}
  HRESULT GetState(int* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT GetAddress(LPSTR address, DWORD size) override {
    // Cuts an address longer than the caller's buffer and still ends it with a null.
    std::snprintf(address, size, "%s", from_.c_str());
    return S_OK;
  }
  HRESULT Accept() override {
    Say("call.Accept " + from_);
    return S_OK;
  }
  HRESULT Cancel() override {
    Say("call.Cancel " + from_);
    return S_OK;
  }
  // Tells the advised sinks about a state without storing it: GetState goes on answering the state
  // given at construction. With no sink advised, this does nothing.
  void Ring(int state) {
    sinks.ForEach([&](INmCallNotify* s) { s->StateChanged(state); });
  }

 private:
  std::string from_;
  int state_;
};

template <class I>
class FakeChannel : public qz::com::Object<I> {
 public:
  // Answers for the common channel interface as well as for what the base object knows, so a
  // channel announced as INmChannel and one asked for by its specific interface are the same
  // object with one reference count.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == INmChannel::kIid) {
      *out = static_cast<INmChannel*>(this);
      this->AddRef();
      return S_OK;
    }
    return qz::com::Object<I>::QueryInterface(iid, out);
  }
  // Names the specific interface, which lets a receiver that holds only an INmChannel tell a
  // file-transfer channel from a sharing one.
  HRESULT GetInterface(IID* iid) override {
    *iid = I::kIid;
    return S_OK;
  }
  // Identity is the pointer, not the kind of channel. S_FALSE is a success code, so the answer has
  // to be compared with S_OK; SUCCEEDED would take two different channels for the same one.
  HRESULT IsSameAs(INmChannel* other) override { return other == static_cast<INmChannel*>(this) ? S_OK : S_FALSE; }
};

class FakeFileChannel : public FakeChannel<INmChannelFt> {
 public:
  // A null member is recorded as " to all", which is how the tests tell a file for everybody from
  // one for a single member. No transfer object is made, so the caller gets null together with
  // S_OK.
  HRESULT SendFile(IUnknown** transfer, IUnknown* member, LPCSTR path, ULONG) override {
    Say(std::string("ft.SendFile ") + path + (member == nullptr ? " to all" : ""));
    *transfer = nullptr;
    return S_OK;
  }
};

class FakeApp : public qz::com::Object<INmSharableApp> {
 public:
  FakeApp(const char* name, HWND hwnd, int state) : name_(name), hwnd_(hwnd), state_(state) {}
  HRESULT GetName(LPSTR name, DWORD size) override {
    std::snprintf(name, size, "%s", name_.c_str());
    return S_OK;
  }
  HRESULT GetHwnd(HWND* hwnd) override {
    *hwnd = hwnd_;
    return S_OK;
  }
  HRESULT GetState(int* state) override {
    *state = state_;
    return S_OK;
  }
  // Keeps the new state as well as recording it, so a later GetState agrees with the last
  // SetState.
  HRESULT SetState(int state) override {
    Say("app.SetState " + name_ + " " + std::to_string(state));
    state_ = state;
    return S_OK;
  }

 private:
  std::string name_;
  HWND hwnd_;
  int state_;
};

// Walks a copy of the application list taken when it was made and holds its own reference to each
// entry. Applications added to the channel afterwards appear only in an enumerator made later.
class FakeAppEnum : public qz::com::Object<IEnumNmSharableApp> {
 public:
  explicit FakeAppEnum(std::vector<FakeApp*> apps) : apps_(std::move(apps)) {
    for (FakeApp* a : apps_) a->AddRef();
  }
  HRESULT Next(ULONG count, INmSharableApp** out, ULONG* fetched) override {
    *fetched = 0;
    // The fetched count is already 0 here, so the end of the list and a request for none both
    // answer S_FALSE with nothing handed out.
    if (count == 0 || next_ >= apps_.size()) return S_FALSE;
    out[0] = apps_[next_++];
    out[0]->AddRef();
    *fetched = 1;
    // Hands out one application at a time whatever the count. Asked for 5 with 2 left, it gives 1
    // and answers S_FALSE, because fewer came than were asked for.
    return count == 1 ? S_OK : S_FALSE;
  }

 protected:
  ~FakeAppEnum() override {
    for (FakeApp* a : apps_) a->Release();
  }

 private:
  std::vector<FakeApp*> apps_;
  size_t next_ = 0;
};

class FakeShareChannel : public FakeChannel<INmChannelAppShare> {
 public:
  ~FakeShareChannel() override {
    // The list owns the first reference of each application put into it, so a test pushes a new
    // FakeApp and does not release it. The window handles inside remain the test's to destroy.
    for (FakeApp* a : apps) a->Release();
  }
  HRESULT EnumSharableApp(IEnumNmSharableApp** out) override {
    *out = new FakeAppEnum(apps);
    return S_OK;
  }
  std::vector<FakeApp*> apps;
};

// Owns one reference each to the conference and to the latest call, apart from those it hands out.
// Tests can therefore go on using manager->conference and manager->call after the bridge has let
// go of them.
class FakeManager : public Source<INmManager, INmManagerNotify> {
 public:
  ~FakeManager() override {
    if (conference) conference->Release();
    if (call) call->Release();
  }
  HRESULT Initialize(ULONG* options, ULONG* capabilities) override {
    Say("manager.Initialize " + std::to_string(*options) + " " + std::to_string(*capabilities));
    return initializeResult;
  }
  HRESULT CreateConference(INmConference** out, LPCSTR name, LPCSTR password, ULONG capabilities) override {
    // Recorded before the result is looked at, so a creation told to fail still leaves its line in
    // the trace.
    Say(std::string("manager.CreateConference ") + name + (password ? " password" : "") + " " +
        std::to_string(capabilities));
    if (FAILED(createConferenceResult)) return createConferenceResult;
    // Made on the first successful request and handed out again on later ones, with a new
    // reference each time.
    if (!conference) conference = new FakeConference;
    conference->AddRef();
    *out = conference;
    return S_OK;
  }
  HRESULT CreateCall(INmCall** out, int callType, int addressType, LPCSTR address, INmConference*) override {
    Say("manager.CreateCall " + std::to_string(callType) + " " + std::to_string(addressType) + " " + address);
    if (FAILED(createCallResult)) return createCallResult;
    // Only the manager's own reference to the previous call is dropped; whoever else holds that
    // call keeps it alive.
    if (call) call->Release();
    call = new FakeCall(address, NM_CALL_INIT);
    call->AddRef();
    *out = call;
    return S_OK;
  }
  HRESULT initializeResult = S_OK, createConferenceResult = S_OK, createCallResult = S_OK;
  FakeConference* conference = nullptr;
  FakeCall* call = nullptr;
};

// A controller and its bridge over the stand-in, in a shell store with data conferencing on.
class DataConf : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    DeclareShellProperties(store, ShellCatalogueContext{});
    store.SetInt(nullptr, kDataConfEnabled, 1);
    store.SetInt(nullptr, kCallState, 10);
    store.SetInt(nullptr, kVerifyNetMeetingVersion, 0);  // the class is 2 without looking
    // Counted after the base set-up, so objects that it leaves alive are not taken for leaks of
    // the test. Whatever a test creates has to be gone again by TearDown.
    baseline = qz::com::LiveObjectCount();
    g_trace.clear();
  }
  void TearDown() override {
    // The controller goes first, because its bridge may still hold the manager and advised sinks.
    // Then the fixture's reference to the manager is dropped, and only after both can the count of
    // live objects be back at the baseline.
    conf.reset();
    if (manager) manager->Release();
    EXPECT_EQ(qz::com::LiveObjectCount(), baseline) << "every reference given was released";
    DialogTest::TearDown();
  }
  void Make(const char* peer = "127.61.0.2") {
    conf = std::make_unique<CDataConference>(main.GetSafeHwnd());
    conf->SetAddress(peer);
    // The factory keeps one reference for the fixture and adds one for the bridge, and it returns
    // the same manager on each start. Results preset on the manager before a start therefore apply
    // to it. Capturing this is sound because TearDown resets the controller while the fixture
    // still exists.
    conf->GetBridge().SetManagerFactory([this](INmManager** out) {
      Say("CoCreateInstance");
      if (!manager) manager = new FakeManager;
      manager->AddRef();
      *out = manager;
      return S_OK;
    });
    conf->GetBridge().SetVideoThrottle([](int mode) { Say("throttle " + std::to_string(mode)); });
  }
  // Makes the manager ahead of the first start, so that a test can preset its results. The factory
  // then finds it and hands out the same one.
  FakeManager* Manager() {
    if (!manager) manager = new FakeManager;
    return manager;
  }
  // The conference of the manager announced to the bridge, as the program does when it makes one.
  void ConferenceActive() {
    // Needs a manager whose conference has already been created, normally by placing a call; both
    // pointers are used without a check.
    manager->conference->sinks.ForEach([](INmConferenceNotify* s) { s->StateChanged(NM_CONFERENCE_ACTIVE); });
  }
  template <class C>
  void AnnounceChannel(C* channel, int notify) {
    // Also needs the conference to exist. The concrete channel converts to the channel pointer
    // that the notification takes, and the caller keeps its own reference and releases it later.
    manager->conference->sinks.ForEach([&](INmConferenceNotify* s) { s->ChannelChanged(notify, channel); });
  }

  int64_t baseline = 0;
  FakeManager* manager = nullptr;
  std::unique_ptr<CDataConference> conf;
};

TEST_F(DataConf, TheBridgeStartsAndStopsInOrderAndASecondStartChangesNothing) {
  Make();
  CNetMeeting& bridge = conf->GetBridge();
  EXPECT_EQ(bridge.Initialize("qzconf", 1, 0, "Ann Lee", "ann@example.com", conf.get()), S_OK);
  EXPECT_TRUE(bridge.IsRunning());
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"CoCreateInstance", "manager.Initialize 0 49"}));
  EXPECT_EQ(manager->sinks.Count(), 1u) << "the manager's notifications are advised";
  EXPECT_TRUE(bridge.GetSettings().IsApplied());
  // A bridge that is already running refuses with E_FAIL but still takes over the values: the
  // second argument goes from 1 to 0, and GetAddressType answers 0 below.
  EXPECT_EQ(bridge.Initialize("qzconf", 0, 1, "Bob", "", conf.get()), E_FAIL);
  EXPECT_EQ(TakeTrace(), std::vector<std::string>{}) << "no second manager, no second Apply";
  EXPECT_EQ(bridge.GetAddressType(), 0) << "the stored values are replaced";

  EXPECT_EQ(bridge.LeaveConference(), S_FALSE) << "no conference";
  EXPECT_EQ(bridge.SendFile("C:\\a.txt"), E_FAIL) << "no file-transfer channel";
  // The same S_FALSE that LeaveConference gave: Shutdown passes on the answer of leaving, and with
  // no conference there was nothing to leave. It is a success code, and the bridge does stop.
  EXPECT_EQ(bridge.Shutdown(), S_FALSE);
  EXPECT_FALSE(bridge.IsRunning());
  EXPECT_FALSE(bridge.GetSettings().IsApplied());
  EXPECT_EQ(manager->sinks.Count(), 0u);
  EXPECT_EQ(bridge.GetOwner(), nullptr);
}

TEST_F(DataConf, AFailedStartLeavesNothingSoTheNextOneSucceeds) {
  Make();
  Manager()->initializeResult = E_FAIL;
  CNetMeeting& bridge = conf->GetBridge();
  EXPECT_EQ(bridge.Initialize("qzconf", 1, 0, "Ann Lee", "ann@example.com", conf.get()), E_FAIL);
  EXPECT_FALSE(bridge.IsRunning());
  EXPECT_FALSE(bridge.GetSettings().IsApplied()) << "the imposed settings are put back";
  EXPECT_EQ(manager->sinks.Count(), 0u);
  manager->initializeResult = S_OK;
  // S_OK here shows that the failed start did not leave the bridge marked as running; a running
  // one answers E_FAIL.
  EXPECT_EQ(bridge.Initialize("qzconf", 1, 0, "Ann Lee", "ann@example.com", conf.get()), S_OK);
  bridge.Shutdown();
}

TEST_F(DataConf, PlacingThrottlesTheVideoUntilTheSecondMemberAndAFailureRestoresIt) {
  Make();
  CNetMeeting& bridge = conf->GetBridge();
  ASSERT_EQ(bridge.Initialize("qzconf", 1, 0, "Ann Lee", "ann@example.com", conf.get()), S_OK);
  manager->createCallResult = E_FAIL;
  TakeTrace();
  EXPECT_EQ(bridge.PlaceCall("127.61.0.2"), E_FAIL);
  // The rate is lowered before anything is created and restored once the call cannot be made. The
  // conference created on the way is kept, which is why the next attempt has no CreateConference
  // line.
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"throttle 1", "manager.CreateConference qzconf 49",
                                                   "manager.CreateCall 1 1 127.61.0.2", "throttle 2"}));
  manager->createCallResult = S_OK;
  EXPECT_EQ(bridge.PlaceCall("127.61.0.2"), S_OK);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"throttle 1", "manager.CreateCall 1 1 127.61.0.2"}))
      << "the conference made before is used again";
  // A second conference announced changes nothing.
  FakeConference* other = new FakeConference;
  manager->sinks.ForEach([&](INmManagerNotify* s) { s->ConferenceCreated(other); });
  // Nobody advised on the second conference, so the bridge still listens to the first one alone.
  EXPECT_EQ(other->sinks.Count(), 0u);
  other->Release();
  // One member joined: nothing; the second: the rate comes back.
  manager->conference->members = 1;
  // Both events are alike and carry no member; only the count the conference reports differs, 1
  // and then 2. The rate therefore depends on that count and not on how many events have arrived.
  manager->conference->sinks.ForEach([](INmConferenceNotify* s) { s->MemberChanged(NM_MEMBER_ADDED, nullptr); });
  manager->conference->members = 2;
  manager->conference->sinks.ForEach([](INmConferenceNotify* s) { s->MemberChanged(NM_MEMBER_ADDED, nullptr); });
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"throttle 2"}));
  // The placed call ends rejected: the rate comes back, and the controller hears it.
  manager->call->Ring(NM_CALL_REJECTED);
  // The rate was already restored by the second member. It is restored again without a check, so a
  // repeated "throttle 2" is expected here and on CancelCall.
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"throttle 2"}));
  bridge.CancelCall();
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"throttle 2", "call.Cancel 127.61.0.2"}));
  bridge.Shutdown();
}

TEST_F(DataConf, ARingingCallIsAcceptedOnlyFromThePeer) {
  Make("127.61.0.2");
  CNetMeeting& bridge = conf->GetBridge();
  ASSERT_EQ(bridge.Initialize("qzconf", 1, 0, "Ann Lee", "ann@example.com", conf.get()), S_OK);
  TakeTrace();
  struct Case {
    const char* from;
    int state;
    std::vector<std::string> trace;
  } cases[] = {
      {"127.61.0.9", NM_CALL_INIT, {"call.Cancel 127.61.0.9"}},  // a stranger: turned away, the rate untouched
      // The stranger's sink, replaced, restores the rate as every call sink does when it goes.
      {"127.61.0.2", NM_CALL_INIT, {"throttle 2", "throttle 1", "call.Accept 127.61.0.2"}},
      {"127.61.0.2", NM_CALL_RING, {}},  // created already ringing: no sink, so nothing
  };
  // The cases share one bridge and their order matters: the "throttle 2" that opens the second
  // trace comes from the sink left by the first. The third trace is empty, so a call created
  // already ringing does not replace the sink held from the second either.
  for (const Case& c : cases) {
    FakeCall* call = new FakeCall(c.from, c.state);
    manager->sinks.ForEach([&](INmManagerNotify* s) { s->CallCreated(call); });
    // Reaches the bridge only if it advised a sink during CallCreated. The trace is taken after
    // both steps, so it does not tell which of the two caused an entry.
    call->Ring(NM_CALL_RING);
    EXPECT_EQ(TakeTrace(), c.trace) << c.from << " " << c.state;
    // Drops only the test's reference; a sink still held for the call may keep it alive until it
    // is replaced or the bridge shuts down.
    call->Release();
  }
  bridge.Shutdown();
  TakeTrace();
}

TEST_F(DataConf, ChannelsAreHeldOnceAndFilesGoToEveryMember) {
  Make();
  CNetMeeting& bridge = conf->GetBridge();
  ASSERT_EQ(bridge.Initialize("qzconf", 1, 0, "Ann Lee", "ann@example.com", conf.get()), S_OK);
  ASSERT_EQ(bridge.PlaceCall("127.61.0.2"), S_OK);
  auto* files = new FakeFileChannel;
  auto* share = new FakeShareChannel;
  auto* stray = new FakeFileChannel;
  EXPECT_EQ(bridge.SendFile("C:\\a.txt"), E_FAIL);
  AnnounceChannel(files, NM_CHANNEL_ADDED);
  // Announced twice but held once: a single removal below is enough to make SendFile fail, and a
  // reference taken twice would show in the live count at TearDown.
  AnnounceChannel(files, NM_CHANNEL_ADDED);
  AnnounceChannel(share, NM_CHANNEL_ADDED);
  // The stray is of the same kind as the held channel, and SendFile still works after its removal,
  // so a removal is matched by identity and not by interface.
  AnnounceChannel(stray, NM_CHANNEL_REMOVED);  // not held: nothing
  TakeTrace();
  EXPECT_EQ(bridge.SendFile("C:\\a.txt"), S_OK);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"ft.SendFile C:\\a.txt to all"}));
  // Returned with a reference of its own, which the caller has to release.
  INmChannelAppShare* held = bridge.GetAppShareChannel();
  EXPECT_EQ(held, static_cast<INmChannelAppShare*>(share));
  if (held) held->Release();
  AnnounceChannel(files, NM_CHANNEL_REMOVED);
  EXPECT_EQ(bridge.SendFile("C:\\a.txt"), E_FAIL);
  for (IUnknown* c : std::initializer_list<IUnknown*>{files, share, stray}) c->Release();
  // The sharing channel was never announced as removed, so it is left to the shutdown to release
  // it; otherwise TearDown would count it as alive.
  bridge.Shutdown();
}

// The controller.

TEST_F(DataConf, EachStateAnswersItsEventsAsTheTableSays) {
  // How each state is reached from a fresh controller, and a row: state, event, variant, next state.
  auto reach = [this](int state) {
    Make();
    // Made before any event, because in states 0 and 1 nothing has started yet and the rows below
    // still need a manager to preset failures on.
    Manager();
    store.SetInt(nullptr, kDataConfListen, 0);
    // Read against the table, the raw numbers are: event 2 telephone ready, 0 internet ready, 4
    // user action, 5 conference active. States 3 and 4 are both reached through state 2, which a
    // started bridge gives.
    if (state == 1) conf->OnEvent(CDataConference::kTelephoneReady);
    if (state >= 2) conf->OnEvent(CDataConference::kInternetReady);
    if (state == 3) {
      conf->QueueAction(CDataConference::kSendList);  // an empty list: running it shows nothing
      conf->OnEvent(CDataConference::kUserAction);
    }
    if (state == 4) conf->OnEvent(CDataConference::kConferenceActive);
    ASSERT_EQ(conf->GetState(), state);
  };
  enum Variant { kWorks, kStartFails, kCallFails, kLeaveFails };
  // The last column is the state after the event. A failed start leaves state 1 where it was,
  // while a failed call after a good start ends in 2, since the bridge is running by then. On
  // event 3 a failed leave still takes state 2 to 0 but keeps state 4 at 4.
  struct Row {
    int state, event;
    Variant variant;
    int next;
  } rows[] = {
      {0, 0, kWorks, 2},      {0, 0, kStartFails, 0}, {0, 2, kWorks, 1},      {0, 1, kWorks, 0},
      {0, 3, kWorks, 0},      {0, 4, kWorks, 0},      {0, 5, kWorks, 0},      {1, 1, kWorks, 3},
      {1, 1, kStartFails, 1}, {1, 1, kCallFails, 2},  {1, 3, kWorks, 0},      {1, 4, kWorks, 3},
      {1, 0, kWorks, 1},      {2, 3, kWorks, 0},      {2, 3, kLeaveFails, 0},
      {2, 4, kWorks, 3},      {2, 4, kCallFails, 2},  {2, 5, kWorks, 4},      {2, 6, kWorks, 2},
      {3, 3, kWorks, 0},      {3, 5, kWorks, 4},      {3, 6, kWorks, 2},      {3, 7, kWorks, 3},
      {3, 0, kWorks, 3},      {4, 3, kWorks, 0},      {4, 3, kLeaveFails, 4}, {4, 4, kWorks, 4},
      {4, 6, kWorks, 2},      {4, 7, kWorks, 4},      {4, 5, kWorks, 4},
  };
  for (const Row& r : rows) {
    reach(r.state);
    // Failures are set only after the starting state is reached, so that getting there succeeds
    // and only the event of the row fails.
    if (r.variant == kStartFails) manager->initializeResult = E_FAIL;
    if (r.variant == kCallFails) manager->createCallResult = E_FAIL;
    if (r.variant == kLeaveFails) {
      // Stop's shutdown answers the conference's leave: one that exists and fails.
      if (!manager->conference) conf->GetBridge().PlaceCall("127.61.0.2");
      if (manager->conference) manager->conference->leaveResult = E_FAIL;
    }
    // These failures put up a message box. The answer has to be queued before the event, because
    // the box holds OnEvent until it is closed.
    if (r.variant == kStartFails || r.variant == kCallFails) main.Then([] { AnswerBox(IDOK); });
    conf->OnEvent(r.event);
    MSG m;
    while (::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&m);
    // Read only after the message queue has been emptied, so that work the event may have posted
    // is done by then.
    EXPECT_EQ(conf->GetState(), r.next) << "state " << r.state << " event " << r.event << " variant " << r.variant;
    if (r.next == 3) {
      EXPECT_EQ(store.GetInt(kConfState), 2) << "placing writes ConfState 2";
    }
    // Set back before the controller is destroyed, so that the leave made by its ending does not
    // fail as well.
    if (manager->conference) manager->conference->leaveResult = S_OK;
    conf.reset();
    EXPECT_EQ(store.GetInt(kConfState), 1) << "the controller's end stops";
    manager->Release();
    // Each row gets a new manager; a conference, call or preset failure left from the row before
    // would change the outcome.
    manager = nullptr;
  }
}

TEST_F(DataConf, CommandsNeedDataConferencingAndASupportedProgramAndKeepTheFirstPending) {
  Make();
  store.SetInt(nullptr, kDataConfEnabled, 0);
  EXPECT_EQ(conf->SendFiles(), E_FAIL);
  EXPECT_EQ(conf->ShareApplication(), E_FAIL);
  store.SetInt(nullptr, kDataConfListen, 2);
  EXPECT_EQ(conf->GetState(), CDataConference::kIdle) << "the listen state is not looked at";
  store.SetInt(nullptr, kDataConfEnabled, 1);
  EXPECT_EQ(conf->GetState(), CDataConference::kListening) << "turned on during a call: evaluated";
  store.SetInt(nullptr, kDataConfEnabled, 0);
  EXPECT_EQ(conf->GetState(), CDataConference::kIdle) << "turned off during a call: stopped";
  store.SetInt(nullptr, kDataConfEnabled, 1);
  // Brings the controller back to idle with data conferencing still on, so the two commands that
  // follow are queued and not run.
  conf->OnEvent(CDataConference::kStop);
  EXPECT_EQ(conf->StartChat(), 1);
  EXPECT_EQ(conf->StartWhiteboard(), 1) << "queued behind the first, which stays";
  EXPECT_EQ(conf->GetPendingAction(), CDataConference::kChat);
  conf->SetNetMeetingClass(1);
  // Drops the pending chat. The check at the end would otherwise find that one and could not show
  // that the two refused commands queued nothing.
  conf->Cancel();
  EXPECT_EQ(conf->StartChat(), 0);
  EXPECT_EQ(conf->ShareApplication(), 2);
  EXPECT_EQ(conf->GetPendingAction(), CDataConference::kNoAction);
}

TEST_F(DataConf, AListOfFilesIsOfferedOneByOneAndSentOnceTheConferenceIsActive) {
  Make();
  const std::string a = qz::ToHostPath("C:\\a.txt"), b = qz::ToHostPath("C:\\b.txt");
  std::ofstream(a) << std::string(1536, 'x');
  std::ofstream(b) << "b";
  conf->OnEvent(CDataConference::kInternetReady);
  ASSERT_EQ(conf->GetState(), CDataConference::kListening);
  // Names in one buffer, each ended by a null, with an empty name closing the list. The literal's
  // own terminator is the closing null, so sizeof gives 8+1+8+1+1 = 19 and takes it in.
  const char list[] = "C:\\a.txt\0C:\\b.txt\0";
  std::vector<std::string> shown;
  // Steps queued with Then are used up one for each dialog, in the order queued: this one accepts
  // the first file and the next one cancels the second.
  main.Then([&] {
    CWnd* dlg = CWnd::FromHandle(::GetActiveWindow());
    ExpectTemplateRectangles(dlg, kSendFileTemplate);
    SavePicture(dlg->GetSafeHwnd(), "send_file");
    shown.push_back(Text(dlg, 1167) + " " + Text(dlg, 1169));
    Click(dlg, IDOK);
  });
  main.Then([&] {
    CWnd* dlg = CWnd::FromHandle(::GetActiveWindow());
    shown.push_back(Text(dlg, 1167) + " " + Text(dlg, 1169));
    Click(dlg, IDCANCEL);
  });
  EXPECT_EQ(conf->SendFileList(list, sizeof list), 1);
  EXPECT_EQ(conf->GetState(), CDataConference::kCalling);
  EXPECT_TRUE(conf->GetProgressDialog()->IsWindowVisible());
  ExpectTemplateRectangles(conf->GetProgressDialog(), kConferenceProgressTemplate);
  SavePicture(conf->GetProgressDialog()->GetSafeHwnd(), "conference_progress");
  auto* files = new FakeFileChannel;
  // The channel has to be there before the conference turns active, since a send without it fails.
  AnnounceChannel(files, NM_CHANNEL_ADDED);
  TakeTrace();
  ConferenceActive();
  EXPECT_FALSE(conf->GetProgressDialog()->IsWindowVisible());
  EXPECT_EQ(conf->GetState(), CDataConference::kActive);
  // The size is put in place of the first two characters of the string: 1536 bytes are 1536 / 1024
  // = 1.5 for a.txt, and b.txt holds one byte and uses the other string.
  EXPECT_EQ(shown, (std::vector<std::string>{"a.txt " + LoadText(61317).replace(0, 2, "1.5"),
                                             "b.txt " + LoadText(61316).replace(0, 2, "1")}));
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"ft.SendFile C:\\a.txt to all"})) << "Cancel skips b";
  files->Release();
}

TEST_F(DataConf, TheSharingDialogOffersAllButTheExcludedProgramsAndChangesOnlyWhatTheUserChanged) {
  std::vector<HWND> windows;
  auto program = [&](const char* title) {
    const HWND w = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    windows.push_back(w);
    return w;
  };
  // Four applications, of which two may be offered: the third bears the name held in string 61271,
  // the fourth a fixed name, and the dialog leaves out both.
  auto* channel = new FakeShareChannel;
  channel->apps = {new FakeApp("Notes", program("Notes"), 1), new FakeApp("Paint", program("Paint"), 0),
                   new FakeApp(LoadText(61271).c_str(), program("own"), 1),
                   new FakeApp("Velor Linkwise", program("tool"), 0)};
  {
    CAppShareDlg dlg(channel, &main);
    main.Then([&] {
      CWnd* shown = CWnd::FromHandle(::GetActiveWindow());
      const HWND list = Item(shown, 1166);
      ASSERT_EQ(::SendMessageA(list, LB_GETCOUNT, 0, 0), 2) << "the excluded names are skipped";
      // The list's strings are a one-letter mark for the state, "A" for shared and "Z" for not,
      // and not the application's name, so a small buffer will do.
      char text[8] = "";
      ::SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text));
      EXPECT_STREQ(text, "A") << "shared";
      ::SendMessageA(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
      EXPECT_STREQ(text, "Z");
      EXPECT_EQ(dlg.GetMarks(), (std::map<HWND, WORD>{{windows[0], 1}, {windows[1], 0}}));
      EXPECT_EQ(dlg.GetRefillTimer(), 0u);
      ExpectTemplateRectangles(shown, kAppShareTemplate);
      ::SendMessageA(list, LB_SETCURSEL, 1, 0);
      ::SendMessageA(list, WM_CHAR, ' ', 1);  // Paint marked
      for (HWND w = shown->GetSafeHwnd(); w != nullptr; w = w == shown->GetSafeHwnd() ? ::GetWindow(w, GW_CHILD)
                                                                                      : ::GetWindow(w, GW_HWNDNEXT)) {
        ::InvalidateRect(w, nullptr, TRUE);
        ::UpdateWindow(w);
      }
      qz::display::Picture pic;
      // The picture is only a by-product here: failing to copy or write it does not fail the test,
      // unlike in SavePicture.
      if (qz::display::CopySurface(shown->GetSafeHwnd(), pic)) qz::display::WritePng(qztest::Root() + "/share.png", pic);
      Click(shown, IDOK);
    });
    TakeTrace();
    EXPECT_EQ(dlg.DoModal(), IDOK);
  }
  // Notes was shared and stays so, 1 against 1, and gets no call. Paint went from 0 to 1 and gets
  // one.
  EXPECT_EQ(TakeTrace(), std::vector<std::string>{"app.SetState Paint 1"}) << "only what differs";

  // Nothing to offer: the list is filled again on a timer until something is.
  auto* empty = new FakeShareChannel;
  {
    CAppShareDlg dlg(empty, &main);
    main.Then([&] {
      EXPECT_EQ(dlg.GetRefillTimer(), CAppShareDlg::kRefillTimer);
      // Added while the dialog is open. The next fill asks the channel for a new enumerator, which
      // copies the list as it is then and so finds it.
      empty->apps.push_back(new FakeApp("Notes", windows[0], 0));
      // Called directly so the test need not wait for the timer; a fill that finds something also
      // stops the timer.
      dlg.Fill();
      EXPECT_EQ(dlg.GetRefillTimer(), 0u);
      Click(&dlg, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  channel->Release();
  empty->Release();
  // Destroyed last, because the fake applications of both channels refer to these windows.
  for (HWND w : windows) DestroyWindow(w);
}

// A process with the conferencing program's two windows: it counts the WM_CLOSE its main window gets and
// ends when its loop ends, answering 10 + that count.
int g_closes = 0;
// Serves both windows, so the count covers a WM_CLOSE sent to either. Returning 0 keeps the
// default handling from destroying the window, and so a close alone never ends the process.
LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    ++g_closes;
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

QZTEST_CHILD_ROLE(conferencing_windows) {
  for (const char* cls : {"MPWClass2", "ConfHiddenWindow"}) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    CreateWindowExA(0, cls, cls, WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  }
  SetTimer(nullptr, 0, 20000, nullptr);  // a loop that nothing ends stops the test here
  MSG m;
  // Ends on WM_QUIT, where GetMessage gives 0, and on its error value -1 too.
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message == WM_TIMER) return 1;
    DispatchMessageA(&m);
  }
  return 10 + g_closes;
}

TEST(DataConfWindows, ClosingTheProgramsWindowsEndsItsLoopWithOneCloseAndOneQuit) {
  // A window of that kind already open would be found in place of the child's, and would also be
  // closed by the call below.
  ASSERT_EQ(FindNetMeetingWindow(), nullptr);
  CloseNetMeetingWindows();  // none: nothing is sent or posted
  const int child = qztest::SpawnSelf("conferencing_windows");
  HWND found = nullptr;
  // Waits for both windows, since the child creates them one after the other. At most 500 waits of
  // 20 ms, about 10 seconds, which stays under the child's own limit of 20.
  for (int i = 0; i < 500 && (found == nullptr || FindWindowA("ConfHiddenWindow", nullptr) == nullptr); ++i) {
    Sleep(20);
    found = FindNetMeetingWindow();
  }
  ASSERT_NE(found, nullptr);
  char cls[64] = "";
  GetClassNameA(found, cls, sizeof cls);
  EXPECT_STREQ(cls, "MPWClass2") << "the class name's beginning is what counts";
  CloseNetMeetingWindows();
  const int status = qztest::WaitChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  // 11 is 10 plus one close. 10 would mean that the loop ended without a close, 12 that two
  // arrived, and 1 that the child's timer ran out.
  EXPECT_EQ(WEXITSTATUS(status), 11);
}

TEST_F(DataConf, SendFilesChoosesSeveralFilesInTheFileDialogAndOffersEach) {
  Make();
  for (const char* name : {"a.txt", "b.txt", "c.doc"}) std::ofstream(qz::ToHostPath(std::string("C:\\") + name)) << name;
  // The file dialog lists the current directory, so it has to be the one holding the three files.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  conf->OnEvent(CDataConference::kInternetReady);
  // The command is only queued here and answers 1. The file dialog opens once the conference turns
  // active, which is why its steps are set up after this call.
  ASSERT_EQ(conf->SendFiles(), 1);
  auto* files = new FakeFileChannel;
  AnnounceChannel(files, NM_CHANNEL_ADDED);
  std::vector<std::string> listed, offered;
  main.Then([&] {
    const HWND dlg = ::GetActiveWindow();
    char title[64] = "";
    ::GetWindowTextA(dlg, title, sizeof title);
    EXPECT_EQ(std::string(title), LoadText(kSendFilesTitleString));
    const HWND list = ::GetDlgItem(dlg, kFileDialogList);
    for (int i = 0; i < static_cast<int>(::SendMessageA(list, LB_GETCOUNT, 0, 0)); ++i) {
      char name[64] = "";
      ::SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
      listed.emplace_back(name);
    }
    ::SetDlgItemTextA(dlg, kFileDialogName, "\"missing.txt\" \"a.txt\"");
    Click(dlg, IDOK);  // a name that does not exist keeps the dialog open
    EXPECT_EQ(::GetActiveWindow(), dlg);
    ::SetDlgItemTextA(dlg, kFileDialogName, "\"b.txt\" \"a.txt\"");
    // Queued from inside the file dialog's step and before the OK that closes it, so that an
    // answer is ready for each of the two send dialogs that follow.
    for (int i = 0; i < 2; ++i) {
      main.Then([&] {
        CWnd* send = CWnd::FromHandle(::GetActiveWindow());
        offered.push_back(Text(send, 1167));
        Click(send, IDOK);
      });
    }
    Click(dlg, IDOK);
  });
  TakeTrace();
  ConferenceActive();
  EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", "b.txt", "c.doc"})) << "All Files";
  // The order is that of the names typed into the field, b before a, and not the alphabetical one
  // of the list.
  EXPECT_EQ(offered, (std::vector<std::string>{"b.txt", "a.txt"})) << "in the order chosen";
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"ft.SendFile C:\\b.txt to all", "ft.SendFile C:\\a.txt to all"}));
  files->Release();
}

TEST(DataConfFunctions, ByteSizesAndToolCommands) {
  HMODULE module = LoadLibraryA((std::string("Z:") + QZRESEN_FILE).c_str());
  ASSERT_TRUE(module);
  // FormatByteSize takes its texts from the current resource module, so it has to be set before
  // the loop; it is put back to null afterwards so later tests do not inherit it.
  AfxSetResourceHandle(module);
  struct Size {
    DWORD high, low;
    const char* text;
  } sizes[] = {{0, 0, "0 bytes"},   {0, 1024, "1 KB"},     {0, 1536, "1.5 KB"},
               {0, 1u << 30, "1 GB"}, {1, 1u << 30, "5 GB"}, {0, 1000, "1000 bytes"}};
  // The two halves form one 64-bit size: high 1 is 4 GB, and with a low half of 1 << 30 that gives
  // 5 GB. 1000 is below 1024 and stays in bytes.
  for (const Size& s : sizes) {
    CString text;
    FormatByteSize(s.high, s.low, text);
    EXPECT_STREQ(text, s.text) << s.high << ":" << s.low;
  }
  AfxSetResourceHandle(nullptr);
  EXPECT_STREQ(QuotedProgramPath("\"C:\\Program Files\\Chat\\chat.exe\" /open %1"), "C:\\Program Files\\Chat\\chat.exe");
  // Only a path in quotes at the start is taken. With no opening quote, or with one that is never
  // closed, the answer is an empty string and not a guess at where the path ends.
  EXPECT_STREQ(QuotedProgramPath("C:\\chat.exe /open"), "");
  EXPECT_STREQ(QuotedProgramPath("\"unclosed"), "");
}

}  // namespace
