// Two switch-modem telephone connections calling each other between real processes on one telephone
// exchange started by the test: each a child under a root of its own, installed, with the real TAPI,
// modem lines and H.324 call control over kesh20.dll; both sides' listener reports and store writes,
// in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "c324connection.h"
#include "c324tvcfconnection.h"
#include "callcontrol/h323channelhandler.h"
#include "callcontrol/tapiapphook.h"
#include "child_machine.h"
#include "child_side.h"
#include "connection_child.h"
#include "connection_fakes.h"
#include "connection_store.h"
#include "fakebackends.h"
#include "installer.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "shellbase/property_store.h"
#include "tapi/tapiconst.h"
#include "tapi/exchange/tests/exchange_fixture.h"
#include "test_env.h"
#include "testregistry.h"
#include "user/user.h"

namespace {

using namespace conntest;

constexpr char kTelephony[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in";
constexpr char kModemStandIn[] = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000\\Stand-in";

// ---- the child: one telephone connection driven a command a line ----

std::string Setting(const std::vector<std::string>& args, const std::string& key) {
  for (const std::string& a : args)
    if (a.rfind(key + "=", 0) == 0) return a.substr(key.size() + 1);
  return "";
}

// Arguments: the exchange's name, the modem's number, then "name=<caller name>", "connect=<s>" and
// "request=<s>" for the connection's stored time-outs, "voicefirst=1" for the voice-first connection,
// "tone=<Hz>" for the speakerphone's microphone.
int RunTelephoneMachine(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  installer::Source source;
  source.version = "3.3.0.17";
  source.modemNumber = args[1];
  source.systemModules = {QZ_MODULE_KESH, QZ_MODULE_QUENBY, QZ_MODULE_MORVEK};
  std::vector<std::string> errors;
  installer::Install(source, errors);
  for (const std::string& e : errors) qztest::PrintLine("install-error " + e);
  cfxtest::PutText(kTelephony, "Exchange", args[0]);
  // The telephony functions the TAPI classes bind at run time.
  const std::string tapi32 = qz::ToHostPath(std::string(qz::kSystemFolder) + "\\TAPI32.DLL");
  std::filesystem::create_directories(std::filesystem::path(tapi32).parent_path());
  if (!std::filesystem::exists(tapi32)) std::filesystem::copy_file(QZ_MODULE_TAPI32, tapi32);
  if (const std::string name = Setting(args, "name"); !name.empty()) cfxtest::PutText(kModemStandIn, "CallerName", name);
  // The speakerphone's microphone: a tone at -10 dBFS.
  if (const std::string tone = Setting(args, "tone"); !tone.empty()) {
    cfxtest::PutDword(kModemStandIn, "SpeakerToneFrequency", static_cast<DWORD>(std::stoul(tone)));
    cfxtest::PutDword(kModemStandIn, "SpeakerToneLevel", static_cast<DWORD>(-10));
  }
  // Only the video control is the recording fake; the telephone modules load from their files.
  auto fakes = std::make_unique<cfxtest::FakeBackends>();
  for (cfx::Backend b : {cfx::Backend::Kesh, cfx::Backend::Morvek, cfx::Backend::Quenby}) fakes->Remove(b);
  CH323ChannelHandler::Instance();

  static const ConnectionHelperHooks hooks{.createTapiApplication = CreateTapiApplication,
                                           .destroyTapiApplication = DestroyTapiApplication};
  SetConnectionHelperHooks(&hooks);
  if (CreateConnectionProperties() != 1) return 3;
  CPropertyStore& store = *GetConnectionStore();
  if (const std::string v = Setting(args, "connect"); !v.empty())
    store.SetInt(nullptr, connprop::k324ConnectTimeOut, std::stoi(v));
  if (const std::string v = Setting(args, "request"); !v.empty())
    store.SetInt(nullptr, connprop::k324RequestTimeOut, std::stoi(v));
  store.SetInt(nullptr, connprop::kEnableAudioIndicators, 0);
  {
    ConnectionChild child;
    C324Connection* conn = nullptr;
    if (Setting(args, "voicefirst") == "1")
      conn = new C324TVCFConnection(child.listener.get());
    else
      conn = new C324TapiConnection(child.listener.get());
    child.Attach(std::unique_ptr<CConnection>(conn));
    // The line the main dialog names: the stored TAPI line name.
    const CString lineName = store.GetString(connprop::kTapiLineName);
    qztest::PrintLine("ready " + std::to_string(conn->Connect(lineName, FALSE)));
    ServeCommands(child, [&child](const std::string& line) {
      std::istringstream in(line);
      std::string cmd;
      in >> cmd;
      if (!RunConnectionCommand(child, cmd, in)) qztest::PrintLine(cmd + " unknown");
    });
  }
  DestroyConnectionProperties();
  SetConnectionHelperHooks(nullptr);
  fakes.reset();
  return 0;
}

// ---- the test's side ----

class Side : public qztest::ChildMachine {
 public:
  Side(const std::string& label, const std::string& exchange, const std::string& number,
       std::vector<std::string> settings)
      : qztest::ChildMachine(label, {"telephone_connection_machine", label, Args(exchange, number, settings),
                                     [](const std::string& l) { return l.rfind("log ", 0) == 0; }}),
        number_(number) {
    EXPECT_EQ(Expect("ready"), "ready 0") << label;
  }
  const std::string& number() const { return number_; }
  std::vector<std::string> Logs() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind("log ", 0) == 0 && l.rfind("log OnAudioLevel", 0) != 0) out.push_back(l.substr(4));
    return out;
  }
  std::string Report(const std::string& prefix) { return Expect("log " + prefix).substr(4); }
  int Prop(const std::string& name) { return std::stoi(qztest::Nth(Do("prop " + name), 2)); }
  int State() { return std::stoi(qztest::Nth(Do("state"), 1)); }
  void WaitState(int state) {
    const std::string want = "state " + std::to_string(state);
    Until("state", [&](const std::string& l) { return l == want; });
  }

 private:
  static std::vector<std::string> Args(const std::string& exchange, const std::string& number,
                                       std::vector<std::string> settings) {
    settings.insert(settings.begin(), {exchange, number});
    return settings;
  }
  std::string number_;
};

using Lines = std::vector<std::string>;
Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr char kA[] = "5550261";
constexpr char kB[] = "5550262";

// The ring's offer carries the caller identification the line holds by then: none yet, or already the
// caller's, as the exchange's timing has it. Either becomes kRingOffer; anything else stays as it is.
const std::string kRingOffer = "OnCallOffered(0,(ring),,,1)";
std::string RingOffer(const std::string& line) {
  const std::string names[] = {std::string(), std::string("Ann (") + kA + ")"};
  for (const std::string& name : names) {
    const std::string form = "OnCallOffered(0," + name + ",,,";
    if (line.rfind(form, 0) == 0) return "OnCallOffered(0,(ring),,," + line.substr(form.size());
  }
  return line;
}

// A's voice call to B's number, answered by B.
void Connect(Side& a, Side& b) {
  EXPECT_EQ(a.Do(std::string("call ") + kB + " 1"), "call 0");
  // The ring offers the call before the caller identification has come.
  EXPECT_EQ(RingOffer(b.Report("OnCallOffered(0,")), kRingOffer);
  EXPECT_EQ(b.Report("OnCallOffered(2,"), std::string("OnCallOffered(2,Ann (") + kA + "),,,1)");
  EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
  EXPECT_EQ(a.Report("OnConnected("), "OnConnected(1)");
  EXPECT_EQ(b.Report("OnConnected("), "OnConnected(1)");
  for (Side* s : {&a, &b}) {
    s->WaitState(4);
    EXPECT_EQ(s->Prop("CallState"), 5) << s->label();
    EXPECT_EQ(s->Prop("CallType"), 2) << s->label();
    EXPECT_EQ(s->Prop("RemoteEndpointVersion"), 3) << s->label();
  }
}

// Actions 1 and 7 at the caller; 2, 9 and 11 at the callee, with the caller identification between.
const Lines kCallerConnected = {"set CallState=2 conn", "set CallType=2 conn", "set RemoteEndpointVersion=3 conn",
                                "set CallState=5 conn", "OnConnected(1)"};
Lines CalleeConnected() {
  return {kRingOffer,
          std::string("OnCallOffered(2,Ann (") + kA + "),,,1)",
          "set CallState=4 conn",
          "set CallType=2 conn",
          "set RemoteEndpointVersion=3 conn",
          "set CallState=5 conn",
          "OnConnected(1)"};
}
// Action 12, with the hang-up request's own "VideoEnding" write when the user asked.
Lines Ended(int reason) {
  Lines l = {"set CallState=6 conn", "OnDisconnected(1," + std::to_string(reason) + ")", "set CallState=1 conn"};
  if (reason == 10) l.push_back("set VideoEnding=0 conn");
  return l;
}
// The monitor line sees every state of the machine's own call. Each is reported as the line free while
// the owner line has the call, and as in use when it arrives after the owner line is back at rest; how
// many of each depends on the exchange's timing. Every other report and write, in order.
Lines OwnCall(const Side& s) {
  Lines out;
  for (const std::string& l : s.Logs())
    if (l != "OnLineStatus(1)" && l != "OnLineStatus(2)") out.push_back(RingOffer(l));
  return out;
}
// The published video handles (non-zero, with no sender or from the hidden window) taken out of the
// log, sorted: each end opens both channels in an order the line chooses. The LXQ flag is the peer
// machine's own, so only its write is kept.
Lines Published(Lines& logs) {
  Lines published, rest;
  for (std::string l : logs) {
    const bool handle = l.rfind("set VidTxChanHandle=", 0) == 0 || l.rfind("set VidRxChanHandle=", 0) == 0 ||
                        l.rfind("set CommHandle=", 0) == 0;
    if (handle && l.find("=0 ") == std::string::npos) {
      published.push_back(l.substr(0, l.find('=')) + (l.substr(l.rfind(' ')) == " wnd" ? " wnd" : " -"));
      continue;
    }
    if (l.rfind("set RemoteEndpointLXQ=", 0) == 0) l = "set RemoteEndpointLXQ conn";
    rest.push_back(l);
  }
  logs = rest;
  std::sort(published.begin(), published.end());
  return published;
}

// Once the monitor line's call is idle too, the line is reported free.
void ExpectLineFree(Side& s) {
  auto lastIsFree = [&s](const std::string&) {
    std::string last;
    for (const std::string& l : s.Logs())
      if (l.rfind("OnLineStatus(", 0) == 0) last = l;
    return last == "OnLineStatus(2)";
  };
  s.Until("state", lastIsFree);
  EXPECT_TRUE(lastIsFree("")) << s.label();
}

// The link and both channels are published once the call control has reported them, which may be after
// the state has moved to video; a step taken before that would race their writes.
void WaitPublished(Side& s) {
  for (const std::string name : {"CommHandle", "VidTxChanHandle", "VidRxChanHandle"}) {
    const std::string unset = "prop " + name + " 0";
    EXPECT_NE(s.Until("prop " + name, [&](const std::string& l) { return l != unset; }), unset) << s.label();
  }
}

// While video runs, the published handles name the call's own channels and the link they carry, each
// as its own kind of object; the values kept ("tx rx comm") resolve to nothing once the video is down.
std::string ExpectChannelsOfTheCall(Side& s) {
  EXPECT_EQ(s.Do("channels"), "channels call call call typed") << s.label();
  return std::to_string(s.Prop("VidTxChanHandle")) + " " + std::to_string(s.Prop("VidRxChanHandle")) + " " +
         std::to_string(s.Prop("CommHandle"));
}
void ExpectChannelsGone(Side& s, const std::string& kept) {
  EXPECT_EQ(s.Do("channels"), "channels none none none typed") << s.label();
  const std::string old = s.Do("channels " + kept);
  EXPECT_EQ(qztest::Nth(old, 1) + " " + qztest::Nth(old, 2), "none none") << s.label();
}

TEST(TelephoneConnectionCalls, AVoiceCallEndedByEitherSide) {
  for (bool callerEnds : {true, false}) {
    SCOPED_TRACE(callerEnds ? "the caller ends" : "the callee ends");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + (callerEnds ? "a" : "b")};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    Connect(a, b);
    Side& ender = callerEnds ? a : b;
    Side& other = callerEnds ? b : a;
    EXPECT_EQ(ender.Do("hangup"), "hangup 0");
    EXPECT_EQ(ender.Report("OnDisconnected("), "OnDisconnected(1,10)");
    EXPECT_EQ(other.Report("OnDisconnected("), "OnDisconnected(1,20)");
    for (Side* s : {&a, &b}) {
      s->WaitState(0);
      EXPECT_EQ(s->Prop("CallState"), 1) << s->label();
    }
    EXPECT_EQ(OwnCall(a), Join({kCallerConnected, Ended(callerEnds ? 10 : 20)}));
    EXPECT_EQ(OwnCall(b), Join({CalleeConnected(), Ended(callerEnds ? 20 : 10)}));
    ExpectLineFree(a);
    ExpectLineFree(b);
  }
}

// Calls that never connect: the caller hanging up while B rings, B declining, nobody answering, and a
// number nobody has.
TEST(TelephoneConnectionCalls, CallsThatNeverConnect) {
  const std::string offer = std::string("Ann (") + kA + "),,,1)";
  const Lines placed = {"set CallState=2 conn", "set CallType=2 conn"};
  // Action 6 at the caller.
  auto gaveUp = [](int reason) {
    return Lines{"set CallState=6 conn", "OnDisconnected(1," + std::to_string(reason) + ")", "set CallState=1 conn"};
  };
  {
    SCOPED_TRACE("the caller hangs up while B rings");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "a"};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    EXPECT_EQ(a.Do(std::string("call ") + kB + " 1"), "call 0");
    b.Report("OnCallOffered(2,");
    EXPECT_EQ(a.Do("hangup"), "hangup 0");
    // B's offer is withdrawn when its line goes idle (action 8), with no disconnection report.
    EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3," + offer);
    for (Side* s : {&a, &b}) s->WaitState(0);
    EXPECT_EQ(OwnCall(a), Join({placed, gaveUp(10), {"set VideoEnding=0 conn"}}));
    // The withdrawal is queued: it fires on the tick after the change.
    EXPECT_EQ(OwnCall(b), (Lines{kRingOffer, "OnCallOffered(2," + offer, "set CallState=1 conn",
                                 "OnCallOffered(3," + offer}));
    EXPECT_EQ(b.Prop("CallState"), 1);
    ExpectLineFree(a);
    ExpectLineFree(b);
    // A calls again at once: B rings and answers as on any first call.
    Connect(a, b);
    EXPECT_EQ(a.Do("hangup"), "hangup 0");
    EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
    for (Side* s : {&a, &b}) s->WaitState(0);
  }
  {
    SCOPED_TRACE("nobody answers within A's connect time-out");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "d"};
    Side a("a", exchange.name(), kA, {"name=Ann", "connect=2"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    EXPECT_EQ(a.Do(std::string("call ") + kB + " 1"), "call 0");
    b.Report("OnCallOffered(2,");
    // A gives up at its time-out (action 6 by the countdown); B's offer goes when its line goes idle
    // (action 8), with no disconnection report.
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3," + offer);
    for (Side* s : {&a, &b}) s->WaitState(0);
    EXPECT_FALSE(b.Saw("log OnDisconnected"));
    EXPECT_EQ(OwnCall(a), Join({placed, gaveUp(20)}));
    EXPECT_EQ(OwnCall(b), (Lines{kRingOffer, "OnCallOffered(2," + offer, "set CallState=1 conn",
                                 "OnCallOffered(3," + offer}));
    ExpectLineFree(a);
    ExpectLineFree(b);
  }
  {
    SCOPED_TRACE("B declines, and nobody answers within A's connect time-out");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "b"};
    Side a("a", exchange.name(), kA, {"name=Ann", "connect=2"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    EXPECT_EQ(a.Do(std::string("call ") + kB + " 1"), "call 0");
    b.Report("OnCallOffered(2,");
    // The decline only withdraws the offer here (action 8); the line rings on.
    EXPECT_EQ(b.Do("answer 0 0"), "answer " + std::to_string(static_cast<long long>(E_FAIL)));
    EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3," + offer);
    EXPECT_EQ(b.State(), 0);
    // A gives up at its time-out (action 6 by the countdown).
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    a.WaitState(0);
    EXPECT_EQ(OwnCall(a), Join({placed, gaveUp(20)}));
    EXPECT_EQ(b.Prop("CallState"), 1);
    EXPECT_FALSE(b.Saw("log OnDisconnected"));
    EXPECT_EQ(OwnCall(b), (Lines{kRingOffer, "OnCallOffered(2," + offer, "set CallState=1 conn",
                                 "OnCallOffered(3," + offer}));
  }
  {
    SCOPED_TRACE("a number nobody has");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "c"};
    Side a("a", exchange.name(), kA, {"name=Ann", "connect=2"});
    EXPECT_EQ(a.Do("call 5550299 1"), "call 0");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    a.WaitState(0);
    EXPECT_EQ(OwnCall(a), Join({placed, gaveUp(20)}));
    ExpectLineFree(a);
  }
}

// In the voice call A asks for video and B accepts; A then takes it out again.
TEST(TelephoneConnectionCalls, TheVoiceCallSwitchedToVideoAndBack) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Side a("a", exchange.name(), kA, {"name=Ann"});
  Side b("b", exchange.name(), kB, {"name=Bob"});
  Connect(a, b);
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Report("OnLineStatus(3"), "OnLineStatus(3)");
  EXPECT_EQ(b.Do("answervideo 1"), "answervideo 0");
  EXPECT_EQ(a.Report("OnLineStatus(5"), "OnLineStatus(5)");
  EXPECT_EQ(b.Report("OnLineStatus(5"), "OnLineStatus(5)");
  for (Side* s : {&a, &b}) {
    s->WaitState(8);
    EXPECT_EQ(s->Prop("CallState"), 10) << s->label();
    EXPECT_EQ(s->Prop("CallType"), 2) << s->label();
    EXPECT_EQ(s->Prop("RemoteEndpointVersion"), 4) << s->label();
    WaitPublished(*s);
  }
  const std::string keptA = ExpectChannelsOfTheCall(a), keptB = ExpectChannelsOfTheCall(b);
  EXPECT_EQ(a.Do("endvideo"), "endvideo 0");
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(s->Report("OnLineStatus(6"), "OnLineStatus(6)") << s->label();
    EXPECT_EQ(s->Report("OnLineStatus(7"), "OnLineStatus(7)") << s->label();
    s->WaitState(4);
    EXPECT_EQ(s->Prop("CallState"), 5) << s->label();
  }
  ExpectChannelsGone(a, keptA);
  ExpectChannelsGone(b, keptB);
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
  for (Side* s : {&a, &b}) {
    s->WaitState(0);
    EXPECT_EQ(s->Prop("CallState"), 1) << s->label();
    EXPECT_EQ(s->Prop("CommHandle"), 0) << s->label();
    EXPECT_EQ(s->Prop("VidTxChanHandle"), 0) << s->label();
    EXPECT_EQ(s->Prop("VidRxChanHandle"), 0) << s->label();
  }
  Lines aLogs = OwnCall(a), bLogs = OwnCall(b);
  const Lines published = {"set CommHandle wnd", "set VidRxChanHandle -", "set VidTxChanHandle -"};
  EXPECT_EQ(Published(aLogs), published);
  EXPECT_EQ(Published(bLogs), published);
  // "AudioOperationMode" is the call control's own write as the video starts (no sender).
  const Lines videoUp = {"set AudioOperationMode=0 -", "set RemoteEndpointLXQ conn", "set RemoteEndpointVersion=4 conn",
                         "set CallType=2 conn", "set CallState=10 conn", "OnLineStatus(5)"};
  // Action 25 at both ends.
  const Lines videoOut = {"set CallState=11 conn",   "set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn",
                          "set CommHandle=0 conn",   "OnLineStatus(6)",            "set VideoEnding=0 conn",
                          "set CallState=5 conn"};
  // A: actions 13 and 17, then the user's end of the video (25 between its "VideoEnding" writes).
  EXPECT_EQ(aLogs, Join({kCallerConnected, {"set CallState=7 conn", "set CallType=2 conn"}, videoUp,
                         {"set VideoEnding=1 conn"}, videoOut, {"set VideoEnding=0 conn", "OnLineStatus(7)"},
                         Ended(10)}));
  // B: actions 14, 20 and 23, then back to voice when the peer took the video down.
  EXPECT_EQ(bLogs, Join({CalleeConnected(), {"OnLineStatus(3)", "set CallState=9 conn"}, videoUp, videoOut,
                         {"OnLineStatus(7)"}, Ended(20)}));
}

void ExpectAtRest(Side& s) {
  s.WaitState(0);
  for (const char* name : {"CallState", "VidTxChanHandle", "VidRxChanHandle", "CommHandle", "VideoEnding"})
    EXPECT_EQ(s.Prop(name), std::string(name) == "CallState" ? 1 : 0) << s.label() << " " << name;
}

// What a line's loudspeaker measures once `settled` holds (polled within a generous bound); the last
// measurement either way.
qz::exchange::SinkView Loudspeaker(const std::string& exchange, const std::string& number,
                                   const std::function<bool(const qz::exchange::SinkView&)>& settled,
                                   bool earpiece = false) {
  qz::exchange::ControlClient control(exchange);
  qz::exchange::SinkView last;
  for (int i = 0; i < 300; ++i) {
    if (auto status = control.Status())
      for (const auto& l : status->lines)
        if (l.number == number) last = earpiece ? l.earpiece : l.loudspeaker;
    if (settled(last)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return last;
}

// The voice call on the speakerphones: each side hears the other's tone; A's volume from 255 to 128
// lowers its loudspeaker by 6 dB; A's mute silences A at B; A's touch tone reaches B's line.
TEST(TelephoneConnectionCalls, VoiceOnTheSpeakerphones) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Side a("a", exchange.name(), kA, {"name=Ann", "tone=1000"});
  Side b("b", exchange.name(), kB, {"name=Bob", "tone=1500"});
  Connect(a, b);
  auto hears = [](double hz) {
    return [hz](const qz::exchange::SinkView& v) { return v.levelDb > -60 && std::abs(v.frequency - hz) <= hz * 0.01; };
  };
  EXPECT_NEAR(Loudspeaker(exchange.name(), kB, hears(1000)).frequency, 1000, 10) << "Ann's tone at Bob's";
  EXPECT_NEAR(Loudspeaker(exchange.name(), kA, hears(1500)).frequency, 1500, 15) << "Bob's tone at Ann's";

  EXPECT_EQ(a.Do("volume 255"), "volume 0");
  // Settled at full volume: two readings a measuring window apart agree.
  double loud = Loudspeaker(exchange.name(), kA, hears(1500)).levelDb;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double next = Loudspeaker(exchange.name(), kA, hears(1500)).levelDb;
    const bool settled = std::abs(next - loud) < 0.2;
    loud = next;
    if (settled) break;
  }
  EXPECT_EQ(a.Do("volume 128"), "volume 0");
  const double expected = loud + 20 * std::log10(128.0 / 255.0);
  const double quiet = Loudspeaker(exchange.name(), kA, [&](const qz::exchange::SinkView& v) {
                         return std::abs(v.levelDb - expected) <= 1.0;
                       }).levelDb;
  EXPECT_NEAR(quiet - loud, -6.0, 1.0);

  EXPECT_EQ(a.Do("digit 5"), "digit 0");
  const auto digits = Loudspeaker(exchange.name(), kB, [](const qz::exchange::SinkView& v) {
                        return v.digits.find('5') != std::string::npos;
                      }).digits;
  EXPECT_NE(digits.find('5'), std::string::npos) << digits;

  EXPECT_EQ(a.Do("mute 1"), "mute 0");
  EXPECT_LT(Loudspeaker(exchange.name(), kB, [](const qz::exchange::SinkView& v) { return v.levelDb < -100; }).levelDb,
            -100)
      << "Ann muted";
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  ExpectAtRest(a);
  ExpectAtRest(b);
}

// The line's faults: the exchange cutting the call, B's telephone set off hook (busy) and a peer killed.
TEST(TelephoneConnectionCalls, TheLineCutBusyAndAPeerKilled) {
  {
    SCOPED_TRACE("cut");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "a"};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    Connect(a, b);
    EXPECT_TRUE(qz::exchange::ControlClient(exchange.name()).Cut(kA));
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    EXPECT_EQ(OwnCall(a), Join({kCallerConnected, Ended(20)}));
    EXPECT_EQ(OwnCall(b), Join({CalleeConnected(), Ended(20)}));
  }
  {
    SCOPED_TRACE("busy");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "b"};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    ASSERT_TRUE(qz::exchange::ControlClient(exchange.name()).Set(kB, "lift"));
    EXPECT_EQ(a.Do(std::string("call ") + kB + " 1"), "call 0");
    // The owner line's BUSY while placing: failure code 1, reason 21 (action 6).
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,21)");
    a.WaitState(0);
    EXPECT_EQ(OwnCall(a), (Lines{"set CallState=2 conn", "set CallType=2 conn", "set CallState=6 conn",
                                 "OnDisconnected(1,21)", "set CallState=1 conn"}));
    EXPECT_FALSE(b.Saw("log OnCallOffered"));
  }
  {
    SCOPED_TRACE("the peer killed");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "c"};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    auto b = std::make_unique<Side>("b", exchange.name(), kB, std::vector<std::string>{"name=Bob"});
    Connect(a, *b);
    b->Signal(SIGKILL);
    b.reset();
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    ExpectAtRest(a);
    EXPECT_EQ(OwnCall(a), Join({kCallerConnected, Ended(20)}));
  }
}

// A asks for video in the voice call and B accepts.
void VideoUp(Side& a, Side& b) {
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Report("OnLineStatus(3"), "OnLineStatus(3)");
  EXPECT_EQ(b.Do("answervideo 1"), "answervideo 0");
  EXPECT_EQ(a.Report("OnLineStatus(5"), "OnLineStatus(5)");
  EXPECT_EQ(b.Report("OnLineStatus(5"), "OnLineStatus(5)");
  for (Side* s : {&a, &b}) {
    s->WaitState(8);
    WaitPublished(*s);
  }
}

// The video brought up in the voice call: actions 13 and 17 at A, 14, 20 and 23 at B (the handles set
// apart by Published).
const Lines kCallerVideoUp = {"set CallState=7 conn",       "set CallType=2 conn",
                              "set AudioOperationMode=0 -", "set RemoteEndpointLXQ conn",
                              "set RemoteEndpointVersion=4 conn", "set CallType=2 conn",
                              "set CallState=10 conn",      "OnLineStatus(5)"};
const Lines kCalleeVideoUp = {"OnLineStatus(3)",            "set CallState=9 conn",
                              "set AudioOperationMode=0 -", "set RemoteEndpointLXQ conn",
                              "set RemoteEndpointVersion=4 conn", "set CallType=2 conn",
                              "set CallState=10 conn",      "OnLineStatus(5)"};
const Lines kHandlesCleared = {"set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn"};
// The call ended with its video up (action 24, or 32 for a video call), with the hang-up request's own
// "VideoEnding" write when the user asked.
Lines VideoEnded(int kind, int reason) {
  Lines l = Join({{"set CallState=11 conn", "set RemoteEndpointVersion=0 conn"}, kHandlesCleared,
                  {"OnLineStatus(6)", "OnDisconnected(" + std::to_string(kind) + "," + std::to_string(reason) + ")",
                   "set VideoEnding=0 conn", "set CallState=1 conn"}});
  if (reason == 10) l.push_back("set VideoEnding=0 conn");
  return l;
}
// A side's own call with its handles set apart (checked published, one of each).
Lines OwnCallPublished(const Side& s) {
  Lines logs = OwnCall(s);
  EXPECT_EQ(Published(logs), (Lines{"set CommHandle wnd", "set VidRxChanHandle -", "set VidTxChanHandle -"}))
      << s.label();
  return logs;
}

// The video's end and the call's: action 24 at A; at B the same, or back to voice (25) and then the
// voice call's end (12), as the video's end and the line's reach it.
TEST(TelephoneConnectionCalls, AHangUpWithVideoUp) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Side a("a", exchange.name(), kA, {"name=Ann"});
  Side b("b", exchange.name(), kB, {"name=Bob"});
  Connect(a, b);
  VideoUp(a, b);
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  EXPECT_EQ(a.Report("OnLineStatus(6"), "OnLineStatus(6)");
  EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,10)");
  EXPECT_EQ(b.Report("OnLineStatus(6"), "OnLineStatus(6)");
  EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
  ExpectAtRest(a);
  ExpectAtRest(b);
  const Lines aLogs = OwnCallPublished(a), bLogs = OwnCallPublished(b);
  EXPECT_EQ(aLogs, Join({kCallerConnected, kCallerVideoUp, VideoEnded(1, 10)}));
  const Lines bDirect = Join({CalleeConnected(), kCalleeVideoUp, VideoEnded(1, 20)});
  const Lines bByVoice = Join({CalleeConnected(), kCalleeVideoUp, {"set CallState=11 conn"}, kHandlesCleared,
                               {"OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"}, Ended(20)});
  EXPECT_TRUE(bLogs == bDirect || bLogs == bByVoice) << ::testing::PrintToString(bLogs);
}

// The exchange cutting the line mid-video, and a peer killed mid-video: the survivors end the call
// with its video (action 24, reason 20).
TEST(TelephoneConnectionCalls, TheLineLostMidVideo) {
  for (bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "the peer killed");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + (cut ? "a" : "b")};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    auto b = std::make_unique<Side>("b", exchange.name(), kB, std::vector<std::string>{"name=Bob"});
    Connect(a, *b);
    VideoUp(a, *b);
    if (cut) {
      EXPECT_TRUE(qz::exchange::ControlClient(exchange.name()).Cut(kA));
      EXPECT_EQ(b->Report("OnDisconnected("), "OnDisconnected(1,20)");
      ExpectAtRest(*b);
      EXPECT_EQ(OwnCallPublished(*b), Join({CalleeConnected(), kCalleeVideoUp, VideoEnded(1, 20)}));
    } else {
      b->Signal(SIGKILL);
      b.reset();
    }
    EXPECT_EQ(a.Report("OnLineStatus(6"), "OnLineStatus(6)");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    ExpectAtRest(a);
    EXPECT_EQ(OwnCallPublished(a), Join({kCallerConnected, kCallerVideoUp, VideoEnded(1, 20)}));
  }
}

// B declines (action 19: line status 4, the bearer toggled); A goes back to voice (16). A's next
// request within B's 10 s drop window is dropped by B's gate with the bearer toggled, so A is back in
// voice well before its connect time-out, with nothing offered at B. Once the window is over, A's
// request is offered again; B leaves it unanswered and its video timer declines it (19) before either
// request time-out, and A returns to voice.
TEST(TelephoneConnectionCalls, AVideoSwitchDeclinedAskedAgainAndUnanswered) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Side a("a", exchange.name(), kA, {"name=Ann", "connect=120"});
  Side b("b", exchange.name(), kB, {"name=Bob", "request=120"});
  Connect(a, b);
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Report("OnLineStatus(3"), "OnLineStatus(3)");
  EXPECT_EQ(b.Do("answervideo 0"), "answervideo 0");
  EXPECT_EQ(b.Report("OnLineStatus(4"), "OnLineStatus(4)");
  EXPECT_EQ(a.Report("OnLineStatus(6"), "OnLineStatus(6)");
  EXPECT_EQ(a.Report("OnLineStatus(7"), "OnLineStatus(7)");
  for (Side* s : {&a, &b}) s->WaitState(4);
  const Lines backToVoice = {"set CallState=7 conn", "set CallType=2 conn",    "set CallState=11 conn",
                             "OnLineStatus(6)",      "set VideoEnding=0 conn", "set CallState=5 conn",
                             "OnLineStatus(7)"};
  const Lines declined = {"OnLineStatus(3)", "OnLineStatus(4)", "set CallState=5 conn"};
  EXPECT_EQ(OwnCall(a), Join({kCallerConnected, backToVoice}));
  EXPECT_EQ(OwnCall(b), Join({CalleeConnected(), declined}));

  // Asked again at once: dropped at B's gate; A's request ends with the bearer toggle, not its time-out.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(a.Report("OnLineStatus(7"), "OnLineStatus(7)");
  a.WaitState(4);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
  EXPECT_EQ(b.State(), 4);
  EXPECT_EQ(b.Count("log OnLineStatus(3)"), 1);
  EXPECT_EQ(OwnCall(a), Join({kCallerConnected, backToVoice, backToVoice}));
  EXPECT_EQ(OwnCall(b), Join({CalleeConnected(), declined}));

  // After the window (10 s from the dropped offer, which came before A was back in voice; 2 s to spare
  // for a loaded machine) the request is offered; unanswered, B's timer declines it 10 s on.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Report("OnLineStatus(3"), "OnLineStatus(3)");
  const auto offered = std::chrono::steady_clock::now();
  EXPECT_EQ(b.Report("OnLineStatus(4"), "OnLineStatus(4)");
  const auto waited = std::chrono::steady_clock::now() - offered;
  EXPECT_GT(waited, std::chrono::seconds(8));
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_EQ(a.Report("OnLineStatus(7"), "OnLineStatus(7)");
  for (Side* s : {&a, &b}) {
    s->WaitState(4);
    EXPECT_EQ(s->Prop("CallState"), 5) << s->label();
  }
  EXPECT_EQ(OwnCall(a), Join({kCallerConnected, backToVoice, backToVoice, backToVoice}));
  EXPECT_EQ(OwnCall(b), Join({CalleeConnected(), declined, declined}));
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
  ExpectAtRest(a);
  ExpectAtRest(b);
}

// B rings as voice and answers as video (action 33); both are connected by video (27, 31) and either
// side's hang-up ends it (32).
TEST(TelephoneConnectionCalls, AVideoCallDialledDirectly) {
  for (bool callerEnds : {true, false}) {
    SCOPED_TRACE(callerEnds ? "the caller ends" : "the callee ends");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + (callerEnds ? "a" : "b")};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    EXPECT_EQ(a.Do(std::string("call ") + kB + " 2"), "call 0");
    EXPECT_EQ(RingOffer(b.Report("OnCallOffered(0,")), kRingOffer);
    b.Report("OnCallOffered(2,");
    EXPECT_EQ(b.Do("answer 1 1"), "answer 0");
    EXPECT_EQ(a.Report("OnConnected("), "OnConnected(2)");
    EXPECT_EQ(b.Report("OnConnected("), "OnConnected(2)");
    for (Side* s : {&a, &b}) {
      s->WaitState(12);
      EXPECT_EQ(s->Prop("CallState"), 10) << s->label();
      EXPECT_EQ(s->Prop("CallType"), 2) << s->label();
      EXPECT_EQ(s->Prop("RemoteEndpointVersion"), 4) << s->label();
      WaitPublished(*s);
      ExpectChannelsOfTheCall(*s);
    }
    Side& ender = callerEnds ? a : b;
    Side& other = callerEnds ? b : a;
    EXPECT_EQ(ender.Do("hangup"), "hangup 0");
    EXPECT_EQ(ender.Report("OnDisconnected("), "OnDisconnected(2,10)");
    EXPECT_EQ(other.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    Lines aLogs = OwnCall(a), bLogs = OwnCall(b);
    const Lines published = {"set CommHandle wnd", "set VidRxChanHandle -", "set VidTxChanHandle -"};
    EXPECT_EQ(Published(aLogs), published);
    EXPECT_EQ(Published(bLogs), published);
    auto action32 = [](int reason) {
      Lines l = {"set CallState=11 conn",      "set RemoteEndpointVersion=0 conn",
                 "set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn",
                 "set CommHandle=0 conn",      "OnLineStatus(6)",
                 "OnDisconnected(2," + std::to_string(reason) + ")", "set VideoEnding=0 conn",
                 "set CallState=1 conn"};
      if (reason == 10) l.push_back("set VideoEnding=0 conn");
      return l;
    };
    const Lines connected = {"set AudioOperationMode=0 -", "set RemoteEndpointLXQ conn",
                             "set RemoteEndpointVersion=4 conn", "set CallState=10 conn", "OnConnected(2)"};
    EXPECT_EQ(aLogs, Join({{"set CallState=7 conn", "set CallType=2 conn"}, connected, action32(callerEnds ? 10 : 20)}));
    EXPECT_EQ(bLogs, Join({{kRingOffer, std::string("OnCallOffered(2,Ann (") + kA + "),,,1)",
                            "set CallState=9 conn", "set CallType=2 conn"},
                           connected, action32(callerEnds ? 20 : 10)}));
  }
}

// The guided voice-first flow: A's telephone set dials B, B is offered video while its set rings, the
// sets talk, A attaches and asks for video, B accepts its pending offer. The call outlives both sets.
TEST(TelephoneConnectionCalls, TheGuidedVoiceFirstFlow) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Side a("a", exchange.name(), kA, {"name=Ann", "voicefirst=1"});
  Side b("b", exchange.name(), kB, {"name=Bob", "voicefirst=1"});
  qz::exchange::ControlClient control(exchange.name());
  ASSERT_TRUE(control.Set(kA, "lift"));
  ASSERT_TRUE(control.Set(kA, std::string("dial ") + kB));
  EXPECT_EQ(RingOffer(b.Report("OnCallOffered(0,")), "OnCallOffered(0,(ring),,,2)");
  EXPECT_EQ(b.Report("OnCallOffered(2,"), std::string("OnCallOffered(2,Ann (") + kA + "),,,2)");
  ASSERT_TRUE(control.Set(kB, "lift"));
  // The sets' call connecting attaches A (action 1), "CallState" left as it was; the main dialog's
  // attach after it is refused.
  a.WaitState(4);
  EXPECT_EQ(a.Do("attach"), "attach " + std::to_string(static_cast<long long>(E_FAIL)));
  EXPECT_EQ(a.Prop("CallState"), 1);
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
  EXPECT_EQ(a.Report("OnLineStatus(5"), "OnLineStatus(5)");
  EXPECT_EQ(b.Report("OnConnected("), "OnConnected(2)");
  a.WaitState(8);
  b.WaitState(12);
  WaitPublished(a);
  WaitPublished(b);
  ASSERT_TRUE(control.Set(kA, "down"));
  ASSERT_TRUE(control.Set(kB, "down"));
  EXPECT_EQ(a.Prop("CallState"), 10);
  EXPECT_EQ(b.Prop("CallState"), 10);
  // A takes the video out: back to voice with the voice call turned off (action 17); B's video call ends.
  EXPECT_EQ(a.Do("endvideo"), "endvideo 0");
  EXPECT_EQ(a.Report("OnLineStatus(7"), "OnLineStatus(7)");
  a.WaitState(4);
  EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(2,20)");
  ExpectAtRest(b);
  // Ending the voice call (action 3) reports nothing.
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  ExpectAtRest(a);
  EXPECT_FALSE(a.Saw("log OnDisconnected"));

  Lines aLogs = OwnCall(a), bLogs = OwnCall(b);
  const Lines published = {"set CommHandle wnd", "set VidRxChanHandle -", "set VidTxChanHandle -"};
  EXPECT_EQ(Published(aLogs), published);
  EXPECT_EQ(Published(bLogs), published);
  const Lines handles = {"set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn"};
  const Lines videoUp = {"set AudioOperationMode=0 -", "set RemoteEndpointLXQ conn", "set RemoteEndpointVersion=4 conn",
                         "set CallState=10 conn"};
  // A: actions 1 (no writes), 4, 9, the user's end of video around 17, and 3.
  EXPECT_EQ(aLogs, Join({{"set CallState=7 conn", "set CallType=2 conn"}, videoUp, {"OnLineStatus(5)"},
                         {"set VideoEnding=1 conn", "set CallState=11 conn"}, handles,
                         {"OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn",
                          "set VideoEnding=0 conn", "OnLineStatus(7)", "set CallState=1 conn",
                          "set VideoEnding=0 conn"}}));
  // B: actions 25 and the caller identification, 21, 23, then 24 when the peer's video ends.
  EXPECT_EQ(bLogs, Join({{"OnCallOffered(0,(ring),,,2)", std::string("OnCallOffered(2,Ann (") + kA + "),,,2)",
                          "set CallState=9 conn", "set CallType=2 conn"},
                         videoUp, {"OnConnected(2)", "set CallState=11 conn", "set RemoteEndpointVersion=0 conn"},
                         handles,
                         {"OnLineStatus(6)", "OnDisconnected(2,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}}));
}

// The voice-first video up: A's request (actions 4 and 9), B's accept of its pending offer (21, 23).
const Lines kVoiceFirstCallerUp = {"set CallState=7 conn",       "set CallType=2 conn",
                                   "set AudioOperationMode=0 -", "set RemoteEndpointLXQ conn",
                                   "set RemoteEndpointVersion=4 conn", "set CallState=10 conn",
                                   "OnLineStatus(5)"};
Lines VoiceFirstCalleeUp() {
  return {"OnCallOffered(0,(ring),,,2)",  std::string("OnCallOffered(2,Ann (") + kA + "),,,2)",
          "set CallState=9 conn",         "set CallType=2 conn",
          "set AudioOperationMode=0 -",   "set RemoteEndpointLXQ conn",
          "set RemoteEndpointVersion=4 conn", "set CallState=10 conn",
          "OnConnected(2)"};
}
// B's video offer withdrawn when the sets' call ends first (action 20, the notice queued).
Lines VoiceFirstWithdrawn() {
  return {"OnCallOffered(0,(ring),,,2)",       std::string("OnCallOffered(2,Ann (") + kA + "),,,2)",
          "set RemoteEndpointVersion=0 conn",  "set CallState=11 conn",
          "set VideoEnding=0 conn",            "set CallState=1 conn",
          std::string("OnCallOffered(3,Ann (") + kA + "),,,2)"};
}

// Voice-first endings: A's set hanging up before B answers withdraws B's video offer (action 20, no
// disconnection report); A's hang-up of the video ends both (A (1, 10) by action 16, B (2, 20)).
TEST(TelephoneConnectionCalls, VoiceFirstEndings) {
  {
    SCOPED_TRACE("A's set hangs up before B answers");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "a"};
    Side b("b", exchange.name(), kB, {"name=Bob", "voicefirst=1"});
    Side a("a", exchange.name(), kA, {"name=Ann", "voicefirst=1"});
    qz::exchange::ControlClient control(exchange.name());
    ASSERT_TRUE(control.Set(kA, "lift"));
    ASSERT_TRUE(control.Set(kA, std::string("dial ") + kB));
    b.Report("OnCallOffered(2,");
    ASSERT_TRUE(control.Set(kA, "down"));
    EXPECT_EQ(b.Report("OnCallOffered(3,"), std::string("OnCallOffered(3,Ann (") + kA + "),,,2)");
    ExpectAtRest(b);
    EXPECT_EQ(OwnCall(b), VoiceFirstWithdrawn());
  }
  {
    SCOPED_TRACE("A hangs up with video up");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "b"};
    Side a("a", exchange.name(), kA, {"name=Ann", "voicefirst=1"});
    Side b("b", exchange.name(), kB, {"name=Bob", "voicefirst=1"});
    qz::exchange::ControlClient control(exchange.name());
    ASSERT_TRUE(control.Set(kA, "lift"));
    ASSERT_TRUE(control.Set(kA, std::string("dial ") + kB));
    b.Report("OnCallOffered(2,");
    ASSERT_TRUE(control.Set(kB, "lift"));
    a.WaitState(4);
    EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
    EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
    EXPECT_EQ(a.Report("OnLineStatus(5"), "OnLineStatus(5)");
    EXPECT_EQ(b.Report("OnConnected("), "OnConnected(2)");
    a.WaitState(8);
    b.WaitState(12);
    WaitPublished(a);
    WaitPublished(b);
    EXPECT_EQ(a.Do("hangup"), "hangup 0");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,10)");
    EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    // A: action 16 with the video up; B: 24.
    EXPECT_EQ(OwnCallPublished(a), Join({kVoiceFirstCallerUp, VideoEnded(1, 10)}));
    EXPECT_EQ(OwnCallPublished(b), Join({VoiceFirstCalleeUp(), VideoEnded(2, 20)}));
  }
}

// A's telephone set dials B and B's set answers: B is offered video while its set rings, and the sets'
// call connecting attaches A.
void VoiceFirstTalking(qz::exchange::ControlClient& control, Side& a, Side& b) {
  ASSERT_TRUE(control.Set(kA, "lift"));
  ASSERT_TRUE(control.Set(kA, std::string("dial ") + kB));
  EXPECT_EQ(b.Report("OnCallOffered(2,"), std::string("OnCallOffered(2,Ann (") + kA + "),,,2)");
  ASSERT_TRUE(control.Set(kB, "lift"));
  a.WaitState(4);
}

// The voice-first call's line faults: the exchange cutting the line mid-video ends both (A by action
// 16, B by 24); B asking instead of A on a line that never trains ends A's accept at its connect
// time-out (action 13) and B's answer at its own (action 22).
TEST(TelephoneConnectionCalls, VoiceFirstLineFaults) {
  {
    SCOPED_TRACE("cut mid-video");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "a"};
    Side a("a", exchange.name(), kA, {"name=Ann", "voicefirst=1"});
    Side b("b", exchange.name(), kB, {"name=Bob", "voicefirst=1"});
    qz::exchange::ControlClient control(exchange.name());
    VoiceFirstTalking(control, a, b);
    EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
    EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
    EXPECT_EQ(a.Report("OnLineStatus(5"), "OnLineStatus(5)");
    EXPECT_EQ(b.Report("OnConnected("), "OnConnected(2)");
    a.WaitState(8);
    b.WaitState(12);
    WaitPublished(a);
    WaitPublished(b);
    ASSERT_TRUE(control.Cut(kA));
    EXPECT_EQ(a.Report("OnLineStatus(6"), "OnLineStatus(6)");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    EXPECT_EQ(OwnCallPublished(a), Join({kVoiceFirstCallerUp, VideoEnded(1, 20)}));
    EXPECT_EQ(OwnCallPublished(b), Join({VoiceFirstCalleeUp(), VideoEnded(2, 20)}));
  }
  {
    SCOPED_TRACE("B asks and the line never trains");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "b"};
    Side a("a", exchange.name(), kA, {"name=Ann", "voicefirst=1", "connect=3"});
    Side b("b", exchange.name(), kB, {"name=Bob", "voicefirst=1", "connect=3"});
    qz::exchange::ControlClient control(exchange.name());
    ASSERT_TRUE(control.NoCarrier(kA, true));
    ASSERT_TRUE(control.NoCarrier(kB, true));
    VoiceFirstTalking(control, a, b);
    // B's accept of its pending offer asks in the call; A is offered in call and accepts.
    EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
    EXPECT_EQ(a.Report("OnLineStatus(3"), "OnLineStatus(3)");
    EXPECT_EQ(a.Do("answervideo 1"), "answervideo 0");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    // A: actions 5 and 12, then 13 at its connect time-out.
    EXPECT_EQ(OwnCall(a), (Lines{"OnLineStatus(3)", "set CallState=9 conn", "set CallType=2 conn",
                                 "set RemoteEndpointVersion=0 conn", "set CallState=11 conn",
                                 "OnDisconnected(1,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}));
    // B: actions 25 and the caller identification, 21, then 22 at its connect time-out.
    EXPECT_EQ(OwnCall(b), (Lines{"OnCallOffered(0,(ring),,,2)", std::string("OnCallOffered(2,Ann (") + kA + "),,,2)",
                                 "set CallState=9 conn", "set CallType=2 conn", "set CallState=11 conn",
                                 "set RemoteEndpointVersion=0 conn", "OnDisconnected(2,20)",
                                 "set VideoEnding=0 conn", "set CallState=1 conn"}));
  }
}

// The voice-first call is the telephone sets' own: each set's earpiece hears the other's microphone
// while the connections stand by (A attached, B's video offer pending). Here the main dialog's attach
// comes first, while B's set still rings (action 1, "CallState" left as it was), and the sets' call
// connecting after it changes nothing. Putting the sets down ends the call at both connections with no
// disconnection report (A by action 3, B's offer withdrawn by 20).
TEST(TelephoneConnectionCalls, VoiceFirstTheSetsTalk) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Side a("a", exchange.name(), kA, {"name=Ann", "voicefirst=1"});
  Side b("b", exchange.name(), kB, {"name=Bob", "voicefirst=1"});
  qz::exchange::ControlClient control(exchange.name());
  ASSERT_TRUE(control.Set(kA, "tone 1000 -10"));
  ASSERT_TRUE(control.Set(kB, "tone 1500 -10"));
  ASSERT_TRUE(control.Set(kA, "lift"));
  ASSERT_TRUE(control.Set(kA, std::string("dial ") + kB));
  EXPECT_EQ(b.Report("OnCallOffered(2,"), std::string("OnCallOffered(2,Ann (") + kA + "),,,2)");
  EXPECT_EQ(a.Do("attach"), "attach 0");
  EXPECT_EQ(a.State(), 4);
  EXPECT_EQ(a.Prop("CallState"), 1);
  ASSERT_TRUE(control.Set(kB, "lift"));
  auto hears = [](double hz) {
    return [hz](const qz::exchange::SinkView& v) { return v.levelDb > -60 && std::abs(v.frequency - hz) <= hz * 0.01; };
  };
  EXPECT_NEAR(Loudspeaker(exchange.name(), kB, hears(1000), true).frequency, 1000, 10) << "Ann's set at Bob's";
  EXPECT_NEAR(Loudspeaker(exchange.name(), kA, hears(1500), true).frequency, 1500, 15) << "Bob's set at Ann's";
  EXPECT_EQ(b.State(), 10);
  ASSERT_TRUE(control.Set(kA, "down"));
  ASSERT_TRUE(control.Set(kB, "down"));
  EXPECT_EQ(b.Report("OnCallOffered(3,"), std::string("OnCallOffered(3,Ann (") + kA + "),,,2)");
  ExpectAtRest(a);
  ExpectAtRest(b);
  EXPECT_FALSE(a.Saw("log OnDisconnected"));
  EXPECT_FALSE(b.Saw("log OnDisconnected"));
  EXPECT_EQ(OwnCall(a), (Lines{"set CallState=1 conn"}));
  EXPECT_EQ(OwnCall(b), VoiceFirstWithdrawn());
}

// B's set lifted the moment its line rings: B's connection may take the call's first ring only after
// the sets' call has connected. Either the ring came first (the video offer pending) or B attached; a
// ring taken after that is no offer within the call, and A's call stays. The video A then asks for
// comes up either way, and the line cut ends both.
TEST(TelephoneConnectionCalls, VoiceFirstTheSetLiftedAsItRings) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  Side a("a", exchange.name(), kA, {"name=Ann", "voicefirst=1"});
  Side b("b", exchange.name(), kB, {"name=Bob", "voicefirst=1"});
  qz::exchange::ControlClient control(exchange.name());
  ASSERT_TRUE(control.Set(kA, "lift"));
  ASSERT_TRUE(control.Set(kA, std::string("dial ") + kB));
  auto rings = [&] {
    const auto status = control.Status();
    if (!status) return false;
    for (const auto& c : status->calls)
      if (c.callee == kB && c.calleeState == LINECALLSTATE_OFFERING) return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!rings() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(control.Set(kB, "lift"));
  a.WaitState(4);
  // Long enough for B's program to have taken the ring.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int bState = b.State();
  EXPECT_TRUE(bState == 4 || bState == 10) << bState;
  EXPECT_FALSE(b.Saw("log OnLineStatus(3)"));
  EXPECT_EQ(a.State(), 4);
  EXPECT_FALSE(a.Saw("log OnDisconnected"));

  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  if (bState == 10) {
    EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
  } else {
    EXPECT_EQ(b.Report("OnLineStatus(3"), "OnLineStatus(3)");
    EXPECT_EQ(b.Do("answervideo 1"), "answervideo 0");
  }
  EXPECT_EQ(a.Report("OnLineStatus(5"), "OnLineStatus(5)");
  a.WaitState(8);
  b.WaitState(bState == 10 ? 12 : 8);
  WaitPublished(a);
  WaitPublished(b);
  ASSERT_TRUE(control.Cut(kA));
  EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
  EXPECT_EQ(b.Report("OnDisconnected("), bState == 10 ? "OnDisconnected(2,20)" : "OnDisconnected(1,20)");
  ExpectAtRest(a);
  ExpectAtRest(b);
}

// A video call dialled to a busy line, and one nobody answers within A's connect time-out: either
// ends A's video placing (action 26) with reason 20.
TEST(TelephoneConnectionCalls, AVideoCallToABusyLineOrUnanswered) {
  const Lines placed = {"set CallState=7 conn", "set CallType=2 conn"};
  auto action26 = [](int reason) {
    return Lines{"set CallState=11 conn", "set RemoteEndpointVersion=0 conn",
                 "OnDisconnected(2," + std::to_string(reason) + ")", "set VideoEnding=0 conn", "set CallState=1 conn"};
  };
  {
    SCOPED_TRACE("busy");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "a"};
    Side a("a", exchange.name(), kA, {"name=Ann"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    ASSERT_TRUE(qz::exchange::ControlClient(exchange.name()).Set(kB, "lift"));
    EXPECT_EQ(a.Do(std::string("call ") + kB + " 2"), "call 0");
    // The busy report gives the call no reason of its own (unlike a voice call's busy line): it ends
    // by the line's no-carrier, reason 20.
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    EXPECT_EQ(OwnCall(a), Join({placed, action26(20)}));
    EXPECT_FALSE(b.Saw("log OnCallOffered"));
  }
  {
    SCOPED_TRACE("unanswered");
    qz::exchange::Exchange exchange{qz::exchange::UniqueName() + "b"};
    Side a("a", exchange.name(), kA, {"name=Ann", "connect=3"});
    Side b("b", exchange.name(), kB, {"name=Bob"});
    EXPECT_EQ(a.Do(std::string("call ") + kB + " 2"), "call 0");
    b.Report("OnCallOffered(2,");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    EXPECT_EQ(OwnCall(a), Join({placed, action26(20)}));
    // B's offer is withdrawn once its line goes idle.
    EXPECT_EQ(b.Report("OnCallOffered(3,"), std::string("OnCallOffered(3,Ann (") + kA + "),,,1)");
    ExpectAtRest(b);
  }
}

}  // namespace

QZTEST_CHILD_ROLE(telephone_connection_machine) { return RunTelephoneMachine(args); }
