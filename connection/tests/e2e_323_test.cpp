// Two H.323 connections calling each other between real processes, each a child under a root of its
// own over the real stand-ins: both sides' listener reports and store writes, in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "c323connection.h"
#include "child_machine.h"
#include "child_side.h"
#include "connection_child.h"
#include "connection_fakes.h"
#include "connection_store.h"
#include "machine_role.h"
#include "shellbase/property_store.h"
#include "test_env.h"
#include "user/user.h"

namespace {

using namespace conntest;

// Arguments: the address, then "name=<text>", "setup=<s>", "connect=<s>", "request=<s>" and the IP
// machine's own settings ("sm:..."), which are passed on.
int RunConnectionMachine(const std::vector<std::string>& args) {
  std::vector<std::string> machineArgs;
  std::string name = "Ann";
  int setup = 0, connect = 0, request = 0;
  for (const std::string& a : args) {
    if (a.rfind("name=", 0) == 0) name = a.substr(5);
    else if (a.rfind("setup=", 0) == 0) setup = std::stoi(a.substr(6));
    else if (a.rfind("connect=", 0) == 0) connect = std::stoi(a.substr(8));
    else if (a.rfind("request=", 0) == 0) request = std::stoi(a.substr(8));
    else machineArgs.push_back(a);
  }
  // The IP machine installs the program and the stand-ins; the connection makes its own call control.
  ipcalls::MachineHost host(machineArgs);
  host.cc().Release();
  if (CreateConnectionProperties() != 1) return 3;
  CPropertyStore& store = *GetConnectionStore();
  if (setup) store.SetInt(nullptr, connprop::kQ931SetupTimeOut, setup);
  if (connect) store.SetInt(nullptr, connprop::kConnectTimeOut, connect);
  if (request) store.SetInt(nullptr, connprop::kRequestTimeOut, request);
  store.SetInt(nullptr, connprop::kEnableAudioIndicators, 0);
  int result = 0;
  {
    ConnectionChild child;
    auto* conn = new C323Connection(child.listener.get());
    child.Attach(std::unique_ptr<CConnection>(conn));
    const int created =
        conn->CreateCallControl(name.c_str(), (name + "@example.org").c_str(), "", args[0].c_str(), FALSE, TRUE);
    qztest::PrintLine("ready " + std::to_string(created));
    ServeCommands(child, [&child](const std::string& line) {
      std::istringstream in(line);
      std::string cmd;
      in >> cmd;
      if (!RunConnectionCommand(child, cmd, in)) qztest::PrintLine(cmd + " unknown");
    });
  }
  DestroyConnectionProperties();
  return result;
}

// ---- the test's side ----

std::string Address(int net, int host) { return "127.26." + std::to_string(net) + "." + std::to_string(host); }

class Side : public qztest::ChildMachine {
 public:
  Side(const std::string& label, const std::string& address, std::vector<std::string> settings)
      : qztest::ChildMachine(label, {"connection_machine", label + "-" + address, Args(address, settings),
                                     [](const std::string& l) { return l.rfind("log ", 0) == 0; }}),
        address_(address) {
    EXPECT_EQ(Expect("ready"), "ready 0") << label;
  }
  const std::string& address() const { return address_; }
  // The listener's reports so far, in order.
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind("log On", 0) == 0 && l.rfind("log OnAudioLevel", 0) != 0) out.push_back(l.substr(4));
    return out;
  }
  // Every listener report and store write so far, in order.
  std::vector<std::string> Logs() const {
    std::vector<std::string> out;
    for (const std::string& l : Lines())
      if (l.rfind("log ", 0) == 0) out.push_back(l.substr(4));
    return out;
  }
  // Waits for the listener report that begins with `prefix`.
  std::string Report(const std::string& prefix) { return Expect("log " + prefix).substr(4); }
  int Prop(const std::string& name) {
    const std::string answer = Do("prop " + name);
    return std::stoi(qztest::Nth(answer, 2));
  }
  int State() { return std::stoi(qztest::Nth(Do("state"), 1)); }

 private:
  static std::vector<std::string> Args(const std::string& address, std::vector<std::string> settings) {
    settings.insert(settings.begin(), address);
    settings.push_back("sm:RingTimeoutMs=20000");
    settings.push_back("sm:ConnectTimeoutMs=3000");
    return settings;
  }
  std::string address_;
};

// A's voice call to B, answered.
void Connect(Side& a, Side& b, const std::string& aName) {
  EXPECT_EQ(a.Do("call " + b.address() + " 1"), "call 0");
  EXPECT_EQ(b.Report("OnCallOffered(0,"), "OnCallOffered(0," + aName + "," + a.address() + "," + aName + "@example.org,1)");
  EXPECT_EQ(a.Report("OnLineStatus("), "OnLineStatus(8)");
  EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
  EXPECT_EQ(a.Report("OnConnected("), "OnConnected(1)");
  EXPECT_EQ(b.Report("OnConnected("), "OnConnected(1)");
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(s->Prop("CallState"), 5) << s->label();
    EXPECT_EQ(s->Prop("CallType"), 1) << s->label();
  }
  EXPECT_EQ(a.Prop("RemoteRing"), 1);
}

using Lines = std::vector<std::string>;

const Lines kCreated = {"set 323StackInitialized=1 conn"};
// The caller's writes and reports up to the connected call: actions 1 and 7, the ring between.
const Lines kCallerConnected = {"set CallState=2 conn", "set CallType=1 conn", "set RemoteRing=1 conn",
                                "OnLineStatus(8)", "set RemoteEndpointLXQ=1 conn", "set RemoteEndpointVersion=4 conn",
                                "set CallState=5 conn", "OnConnected(1)"};
// The callee's: actions 2, 9 and 11.
Lines CalleeConnected(const std::string& caller) {
  return {"OnCallOffered(0,Ann," + caller + ",Ann@example.org,1)", "set CallState=4 conn", "set CallType=1 conn",
          "set RemoteEndpointLXQ=1 conn", "set RemoteEndpointVersion=4 conn", "set CallState=5 conn", "OnConnected(1)"};
}
// Action 12, with the hang-up request's own "VideoEnding" write when the user asked.
Lines Ended(int reason) {
  Lines l = {"set CallState=6 conn", "set RemoteRing=0 conn", "OnDisconnected(1," + std::to_string(reason) + ")",
             "set CallState=1 conn"};
  if (reason == 10) l.push_back("set VideoEnding=0 conn");
  return l;
}
Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
void WaitIdle(Side& s) {
  s.Until("state", [](const std::string& l) { return l == "state 0"; });
}

TEST(ConnectionCalls, AVoiceCallEndedByEitherSide) {
  for (bool callerEnds : {true, false}) {
    SCOPED_TRACE(callerEnds ? "the caller ends" : "the callee ends");
    const int net = callerEnds ? 1 : 2;
    Side a("a", Address(net, 1), {"name=Ann"});
    Side b("b", Address(net, 2), {"name=Bob"});
    Connect(a, b, "Ann");
    Side& ender = callerEnds ? a : b;
    Side& other = callerEnds ? b : a;
    EXPECT_EQ(ender.Do("hangup"), "hangup 0");
    EXPECT_EQ(ender.Report("OnDisconnected("), "OnDisconnected(1,10)");
    EXPECT_EQ(other.Report("OnDisconnected("), "OnDisconnected(1,20)");
    for (Side* s : {&a, &b}) {
      WaitIdle(*s);
      EXPECT_EQ(s->Prop("CallState"), 1) << s->label();
      EXPECT_EQ(s->Prop("RemoteRing"), 0) << s->label();
    }
    EXPECT_EQ(a.Logs(), Join({kCreated, kCallerConnected, Ended(callerEnds ? 10 : 20)}));
    EXPECT_EQ(b.Logs(), Join({kCreated, CalleeConnected(a.address()), Ended(callerEnds ? 20 : 10)}));
  }
}

TEST(ConnectionCalls, ARefusedCall) {
  Side a("a", Address(3, 1), {"name=Ann"});
  Side b("b", Address(3, 2), {"name=Bob"});
  EXPECT_EQ(a.Do("call " + b.address() + " 1"), "call 0");
  b.Report("OnCallOffered(0,");
  EXPECT_EQ(b.Do("answer 0 0"), "answer " + std::to_string(static_cast<long long>(E_FAIL)));
  b.Report("OnCallOffered(3,");
  a.Report("OnDisconnected(");
  WaitIdle(a);
  WaitIdle(b);
  // The caller hears the refusal as failure code 2; the callee withdraws its offer (action 8) and
  // reports no disconnection.
  EXPECT_EQ(a.Logs(), Join({kCreated,
                            {"set CallState=2 conn", "set CallType=1 conn", "set RemoteRing=1 conn", "OnLineStatus(8)"},
                            {"set CallState=6 conn", "set RemoteRing=0 conn", "OnDisconnected(1,24)",
                             "set CallState=1 conn"}}));
  const std::string offer = "Ann," + a.address() + ",Ann@example.org,1)";
  EXPECT_EQ(b.Logs(), Join({kCreated,
                            {"OnCallOffered(0," + offer, "set CallState=6 conn", "set RemoteRing=0 conn",
                             "set CallState=1 conn", "OnCallOffered(3," + offer}}));
}

void ExpectAtRest(Side& s);

TEST(ConnectionCalls, ACallNobodyAnswersEndsAtTheCallersTimeOut) {
  // The ring gives A its connect time-out of 2 s; B's own offer would wait 30 s.
  Side a("a", Address(4, 1), {"name=Ann", "setup=2", "connect=2"});
  Side b("b", Address(4, 2), {"name=Bob", "request=30"});
  EXPECT_EQ(a.Do("call " + b.address() + " 1"), "call 0");
  b.Report("OnCallOffered(0,");
  EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
  // B's offer is withdrawn when A's call control gives the call up.
  EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3,Ann," + a.address() + ",Ann@example.org,1)");
  ExpectAtRest(a);
  ExpectAtRest(b);
  EXPECT_FALSE(b.Saw("log OnDisconnected"));
  // A: actions 1, the ring, and 6 by the countdown; B: 2 and 8, the withdrawal queued.
  const std::string offer = "Ann," + a.address() + ",Ann@example.org,1)";
  EXPECT_EQ(a.Logs(), Join({kCreated,
                            {"set CallState=2 conn", "set CallType=1 conn", "set RemoteRing=1 conn", "OnLineStatus(8)"},
                            Ended(20)}));
  EXPECT_EQ(b.Logs(), Join({kCreated, {"OnCallOffered(0," + offer, "set CallState=6 conn", "set RemoteRing=0 conn",
                                       "set CallState=1 conn", "OnCallOffered(3," + offer}}));
}

// The published video handles (a non-zero value with no sender, or "CommHandle" from the hidden
// window), taken out of the log: each end opens both channels, in an order the network chooses.
Lines Published(Lines& logs) {
  Lines published, rest;
  for (const std::string& l : logs) {
    const bool handle = l.rfind("set VidTxChanHandle=", 0) == 0 || l.rfind("set VidRxChanHandle=", 0) == 0 ||
                        l.rfind("set CommHandle=", 0) == 0;
    if (handle && l.find("=0 ") == std::string::npos) {
      published.push_back(l.substr(0, l.find('=')) + (l.substr(l.rfind(' ')) == " wnd" ? " wnd" : " -"));
    } else {
      rest.push_back(l);
    }
  }
  logs = rest;
  std::sort(published.begin(), published.end());
  return published;
}

// The link and both channels are published once the call control has reported them, which may be after
// the state has moved to video; a step taken before that would race their writes.
void WaitPublished(Side& s) {
  for (const std::string name : {"CommHandle", "VidTxChanHandle", "VidRxChanHandle"}) {
    const std::string unset = "prop " + name + " 0";
    EXPECT_NE(s.Until("prop " + name, [&](const std::string& l) { return l != unset; }), unset) << s.label();
  }
}

// Once published, the video handles name the call's own channel blocks and the comm block they share,
// each as its own kind of object. Once the video is down the store holds none (the blocks themselves
// live as long as the call control, and so do their tokens).
void ExpectChannelsOfTheCall(Side& s) {
  WaitPublished(s);
  EXPECT_EQ(s.Do("channels"), "channels call call call typed") << s.label();
}
void ExpectChannelsGone(Side& s) {
  const std::string channels = s.Do("channels");
  EXPECT_EQ(qztest::Nth(channels, 1) + " " + qztest::Nth(channels, 2), "none none") << s.label();
}

TEST(ConnectionCalls, VideoAddedToAVoiceCallAndTakenOut) {
  Side a("a", Address(5, 1), {"name=Ann"});
  Side b("b", Address(5, 2), {"name=Bob"});
  Connect(a, b, "Ann");
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(3)");
  EXPECT_EQ(b.Do("answervideo 1"), "answervideo 0");
  EXPECT_EQ(a.Report("OnLineStatus("), "OnLineStatus(5)");
  EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(5)");
  for (Side* s : {&a, &b}) {
    s->Until("state", [](const std::string& l) { return l == "state 8"; });
    EXPECT_EQ(s->Prop("CallState"), 10) << s->label();
    s->Until("prop CommHandle", [](const std::string& l) { return l != "prop CommHandle 0"; });
  }
  ExpectChannelsOfTheCall(a);
  ExpectChannelsOfTheCall(b);
  EXPECT_EQ(a.Do("endvideo"), "endvideo 0");
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(s->Report("OnLineStatus("), "OnLineStatus(6)") << s->label();
    EXPECT_EQ(s->Report("OnLineStatus("), "OnLineStatus(7)") << s->label();
    s->Until("state", [](const std::string& l) { return l == "state 4"; });
  }
  ExpectChannelsGone(a);
  ExpectChannelsGone(b);
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  for (Side* s : {&a, &b}) WaitIdle(*s);

  const Lines published = {"set CommHandle wnd", "set VidRxChanHandle -", "set VidTxChanHandle -"};
  // Actions 25 (the video out, back to voice) at both ends.
  const Lines videoOut = {"set CallState=11 conn",   "set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn",
                          "set CommHandle=0 conn",   "OnLineStatus(6)",            "set VideoEnding=0 conn",
                          "set CallState=5 conn"};
  Lines aLogs = a.Logs(), bLogs = b.Logs();
  EXPECT_EQ(Published(aLogs), published);
  EXPECT_EQ(Published(bLogs), published);
  // A: actions 13 and 17, the user's end of video (25 between its two "VideoEnding" writes).
  EXPECT_EQ(aLogs, Join({kCreated, kCallerConnected,
                         {"set CallState=7 conn", "set CallType=1 conn", "set AudioOperationMode=0 -",
                          "set CallState=10 conn", "OnLineStatus(5)", "set VideoEnding=1 conn"},
                         videoOut, {"set VideoEnding=0 conn", "OnLineStatus(7)"}, Ended(10)}));
  // B: actions 14, 20 and 23, then back to voice when the peer took the video down.
  EXPECT_EQ(bLogs, Join({kCreated, CalleeConnected(a.address()),
                         {"OnLineStatus(3)", "set CallState=9 conn", "set AudioOperationMode=0 -",
                          "set CallState=10 conn", "OnLineStatus(5)"},
                         videoOut, {"OnLineStatus(7)"}, Ended(20)}));
}


// A's request for video that ends back in voice (actions 13 and 16), and B's offer declined (14, 19).
const Lines kAskedBackToVoice = {"set CallState=7 conn",   "set CallType=1 conn", "set CallState=11 conn",
                                 "OnLineStatus(6)",        "set VideoEnding=0 conn", "set CallState=5 conn",
                                 "OnLineStatus(7)"};
const Lines kOfferDeclined = {"OnLineStatus(3)", "OnLineStatus(4)", "set CallState=5 conn"};
// The video's handles cleared as it ends.
const Lines kHandlesCleared = {"set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn"};
// A video call's end with the video up (action 32, or 24 with the voice call's kind).
Lines VideoCallEnded(int kind, int reason) {
  Lines l = Join({{"set CallState=11 conn", "set RemoteRing=0 conn", "set RemoteEndpointVersion=0 conn"},
                  kHandlesCleared,
                  {"OnLineStatus(6)", "OnDisconnected(" + std::to_string(kind) + "," + std::to_string(reason) + ")",
                   "set VideoEnding=0 conn", "set CallState=1 conn"}});
  if (reason == 10) l.push_back("set VideoEnding=0 conn");
  return l;
}

// Video added by A and up at both ends.
void VideoUp(Side& a, Side& b) {
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(3)");
  EXPECT_EQ(b.Do("answervideo 1"), "answervideo 0");
  EXPECT_EQ(a.Report("OnLineStatus("), "OnLineStatus(5)");
  EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(5)");
  for (Side* s : {&a, &b}) {
    s->Until("state", [](const std::string& l) { return l == "state 8"; });
    WaitPublished(*s);
  }
}

void ExpectAtRest(Side& s) {
  WaitIdle(s);
  EXPECT_EQ(s.Prop("CallState"), 1) << s.label();
  EXPECT_EQ(s.Prop("VidTxChanHandle"), 0) << s.label();
  EXPECT_EQ(s.Prop("VidRxChanHandle"), 0) << s.label();
  EXPECT_EQ(s.Prop("CommHandle"), 0) << s.label();
  EXPECT_EQ(s.Prop("VideoEnding"), 0) << s.label();
}

TEST(ConnectionCalls, AHangUpWithVideoUp) {
  Side a("a", Address(7, 1), {"name=Ann"});
  Side b("b", Address(7, 2), {"name=Bob"});
  Connect(a, b, "Ann");
  VideoUp(a, b);
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  // Action 24 at A: the video's end, then the call's.
  EXPECT_EQ(a.Report("OnLineStatus(6"), "OnLineStatus(6)");
  EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,10)");
  EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
  ExpectAtRest(a);
  ExpectAtRest(b);
  EXPECT_EQ(a.Prop("RemoteEndpointVersion"), 0);
  const Lines published = {"set CommHandle wnd", "set VidRxChanHandle -", "set VidTxChanHandle -"};
  Lines aLogs = a.Logs(), bLogs = b.Logs();
  EXPECT_EQ(Published(aLogs), published);
  EXPECT_EQ(Published(bLogs), published);
  // A: actions 13, 17 and 24; B: 14, 20 and 23, back to voice as the video ends (25), then 12.
  EXPECT_EQ(aLogs, Join({kCreated, kCallerConnected,
                         {"set CallState=7 conn", "set CallType=1 conn", "set AudioOperationMode=0 -",
                          "set CallState=10 conn", "OnLineStatus(5)"},
                         VideoCallEnded(1, 10)}));
  EXPECT_EQ(bLogs, Join({kCreated, CalleeConnected(a.address()),
                         {"OnLineStatus(3)", "set CallState=9 conn", "set AudioOperationMode=0 -",
                          "set CallState=10 conn", "OnLineStatus(5)", "set CallState=11 conn"},
                         kHandlesCleared, {"OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"},
                         Ended(20)}));
}

TEST(ConnectionCalls, TheCallerHangsUpWhileTheCalleeRings) {
  Side a("a", Address(8, 1), {"name=Ann"});
  Side b("b", Address(8, 2), {"name=Bob"});
  EXPECT_EQ(a.Do("call " + b.address() + " 1"), "call 0");
  b.Report("OnCallOffered(0,");
  a.Report("OnLineStatus(8");
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,10)");
  EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3,Ann," + a.address() + ",Ann@example.org,1)");
  ExpectAtRest(a);
  ExpectAtRest(b);
  EXPECT_FALSE(b.Saw("log OnDisconnected"));
  // A: actions 1 and 6; B: 2 and 8, the withdrawal queued.
  const std::string offer = "Ann," + a.address() + ",Ann@example.org,1)";
  EXPECT_EQ(a.Logs(), Join({kCreated,
                            {"set CallState=2 conn", "set CallType=1 conn", "set RemoteRing=1 conn", "OnLineStatus(8)"},
                            Ended(10)}));
  EXPECT_EQ(b.Logs(), Join({kCreated, {"OnCallOffered(0," + offer, "set CallState=6 conn", "set RemoteRing=0 conn",
                                       "set CallState=1 conn", "OnCallOffered(3," + offer}}));
}

TEST(ConnectionCalls, AVideoCallPlacedDirectly) {
  for (bool callerEnds : {true, false}) {
    SCOPED_TRACE(callerEnds ? "the caller ends" : "the callee ends");
    const int net = callerEnds ? 9 : 10;
    Side a("a", Address(net, 1), {"name=Ann"});
    Side b("b", Address(net, 2), {"name=Bob"});
    EXPECT_EQ(a.Do("call " + b.address() + " 2"), "call 0");
    EXPECT_EQ(b.Report("OnCallOffered(0,"), "OnCallOffered(0,Ann," + a.address() + ",Ann@example.org,2)");
    EXPECT_EQ(b.Do("answer 1 0"), "answer 0");
    EXPECT_EQ(a.Report("OnConnected("), "OnConnected(2)");
    EXPECT_EQ(b.Report("OnConnected("), "OnConnected(2)");
    for (Side* s : {&a, &b}) {
      s->Until("state", [](const std::string& l) { return l == "state 12"; });
      EXPECT_EQ(s->Prop("CallState"), 10) << s->label();
      EXPECT_EQ(s->Prop("CallType"), 1) << s->label();
      ExpectChannelsOfTheCall(*s);
    }
    Side& ender = callerEnds ? a : b;
    Side& other = callerEnds ? b : a;
    EXPECT_EQ(ender.Do("hangup"), "hangup 0");
    EXPECT_EQ(ender.Report("OnDisconnected("), "OnDisconnected(2,10)");
    EXPECT_EQ(other.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    // A: actions 4, 27 and 32; B: 5, 29, 31 and 32.
    const Lines published = {"set CommHandle wnd", "set VidRxChanHandle -", "set VidTxChanHandle -"};
    Lines aLogs = a.Logs(), bLogs = b.Logs();
    EXPECT_EQ(Published(aLogs), published);
    EXPECT_EQ(Published(bLogs), published);
    const Lines connected = {"set AudioOperationMode=0 -", "set RemoteEndpointLXQ=1 conn",
                             "set RemoteEndpointVersion=4 conn", "set CallState=10 conn", "OnConnected(2)"};
    EXPECT_EQ(aLogs, Join({kCreated, {"set CallState=7 conn", "set CallType=1 conn"}, connected,
                           VideoCallEnded(2, callerEnds ? 10 : 20)}));
    EXPECT_EQ(bLogs, Join({kCreated,
                           {"OnCallOffered(0,Ann," + a.address() + ",Ann@example.org,2)", "set CallState=9 conn",
                            "set CallType=1 conn"},
                           connected, VideoCallEnded(2, callerEnds ? 20 : 10)}));
  }
}

TEST(ConnectionCalls, AnAddressWhereNothingListens) {
  Side a("a", Address(11, 1), {"name=Ann"});
  EXPECT_EQ(a.Do("call " + Address(11, 9) + " 1"), "call 0");
  EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,25)");
  ExpectAtRest(a);
  EXPECT_EQ(a.Logs(), Join({kCreated, {"set CallState=2 conn", "set CallType=1 conn", "set CallState=6 conn",
                                       "set RemoteRing=0 conn", "OnDisconnected(1,25)", "set CallState=1 conn"}}));
}

// Calls B cannot take: B busy in a call with a third instance (A (1, 21), and B never hears of it), and
// B with no audio coder in common (A (1, 100)). A gives up by action 6 each time.
TEST(ConnectionCalls, BBusyWithAThirdInstanceAndNoCommonAudio) {
  auto gaveUp = [](int reason) {
    return Lines{"set CallState=2 conn", "set CallType=1 conn", "set CallState=6 conn", "set RemoteRing=0 conn",
                 "OnDisconnected(1," + std::to_string(reason) + ")", "set CallState=1 conn"};
  };
  {
    SCOPED_TRACE("busy");
    Side a("a", Address(14, 1), {"name=Ann"});
    Side b("b", Address(14, 2), {"name=Bob"});
    Side c("c", Address(14, 3), {"name=Cid"});
    Connect(c, b, "Cid");
    EXPECT_EQ(a.Do("call " + b.address() + " 1"), "call 0");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,21)");
    ExpectAtRest(a);
    EXPECT_EQ(a.Logs(), Join({kCreated, gaveUp(21)}));
    EXPECT_EQ(b.Count("log OnCallOffered("), 1);
    EXPECT_EQ(b.State(), 4);
    EXPECT_EQ(c.Do("hangup"), "hangup 0");
    EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
  }
  {
    SCOPED_TRACE("no common audio");
    Side a("a", Address(14, 4), {"name=Ann"});
    Side b("b", Address(14, 5), {"name=Bob", "sm:AudioCodecs=XXXX"});
    EXPECT_EQ(a.Do("call " + b.address() + " 1"), "call 0");
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,100)");
    ExpectAtRest(a);
    EXPECT_EQ(a.Logs(), Join({kCreated, gaveUp(100)}));
    EXPECT_FALSE(b.Saw("log OnCallOffered("));
  }
}

// A's request for video that B declines (line status 4 at B), or leaves unanswered: with B's request
// time-out the shorter, B declines it all the same; with A's connect time-out the shorter, A gives up,
// and B's pending offer goes with the video's end. A goes back to voice (6, 7) and the call goes on.
TEST(ConnectionCalls, VideoDeclinedOrNotAnsweredLeavesTheVoiceCall) {
  struct Row {
    const char* name;
    int net;
    bool declines;
    const char* connect;
    const char* request;
  };
  for (const Row& row : {Row{"declined", 6, true, "connect=30", "request=30"},
                         Row{"B's request time-out", 15, false, "connect=30", "request=2"},
                         Row{"A's connect time-out", 20, false, "connect=2", "request=30"}}) {
    SCOPED_TRACE(row.name);
    Side a("a", Address(row.net, 1), {"name=Ann", row.connect});
    Side b("b", Address(row.net, 2), {"name=Bob", row.request});
    Connect(a, b, "Ann");
    EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
    EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(3)");
    if (row.declines) {
      EXPECT_EQ(b.Do("answervideo 0"), "answervideo 0");
    }
    EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(4)");
    EXPECT_EQ(a.Report("OnLineStatus(6"), "OnLineStatus(6)");
    EXPECT_EQ(a.Report("OnLineStatus(7"), "OnLineStatus(7)");
    for (Side* s : {&a, &b}) {
      s->Until("state", [](const std::string& l) { return l == "state 4"; });
      EXPECT_EQ(s->Prop("CallState"), 5) << s->label();
    }
    EXPECT_EQ(a.Do("hangup"), "hangup 0");
    EXPECT_EQ(b.Report("OnDisconnected("), "OnDisconnected(1,20)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    // A: actions 13 and 16; B: 14 and 19 (its answer, its own time-out, or the video's end from A's).
    EXPECT_EQ(a.Logs(), Join({kCreated, kCallerConnected, kAskedBackToVoice, Ended(10)}));
    EXPECT_EQ(b.Logs(), Join({kCreated, CalleeConnected(a.address()), kOfferDeclined, Ended(20)}));
  }
}

// A asks for video and hangs up while B's offer is pending: A ends the call (action 15). B sees either
// its call end with the offer pending (action 18: the offer withdrawn, no disconnection report), or,
// when the video's end reaches it before the call's, the offer cancelled (19) and then the call's end.
TEST(ConnectionCalls, AHangUpWhileAskingForVideo) {
  Side a("a", Address(12, 1), {"name=Ann"});
  Side b("b", Address(12, 2), {"name=Bob"});
  Connect(a, b, "Ann");
  EXPECT_EQ(a.Do("requestvideo"), "requestvideo 0");
  EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(3)");
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,10)");
  ExpectAtRest(a);
  ExpectAtRest(b);
  Lines after;
  bool offered = false;
  for (const std::string& l : b.Reports()) {
    if (offered) after.push_back(l);
    offered = offered || l == "OnLineStatus(3)";
  }
  const Lines pending = {"OnCallOffered(3,Ann," + a.address() + ",Ann@example.org,1)"};
  const Lines cancelled = {"OnLineStatus(4)", "OnDisconnected(1,20)"};
  EXPECT_TRUE(after == pending || after == cancelled) << ::testing::PrintToString(after);
}

// Calls left unanswered: B's offer of a voice or a video call ends at B's request time-out (action 8
// or 28: withdrawn, no disconnection report at B), and A hears it as failure code 3 (reason 22); a
// video call also ends at A's own connect time-out (action 26 by the countdown, reason 20), and B's
// offer is withdrawn. Only the voice call's placing hears the ring.
TEST(ConnectionCalls, OffersLeftUnansweredEndAtEitherSidesTimeOut) {
  struct Row {
    int kind;
    bool calleeTimesOut;
    int net;
  };
  for (const Row& row : {Row{1, true, 16}, Row{2, true, 17}, Row{2, false, 18}}) {
    SCOPED_TRACE("kind " + std::to_string(row.kind) + (row.calleeTimesOut ? ", B times out" : ", A times out"));
    const std::string kind = std::to_string(row.kind);
    Side a("a", Address(row.net, 1),
           row.calleeTimesOut ? std::vector<std::string>{"name=Ann", "setup=30", "connect=30"}
                              : std::vector<std::string>{"name=Ann", "setup=2", "connect=2"});
    Side b("b", Address(row.net, 2), {"name=Bob", row.calleeTimesOut ? "request=2" : "request=30"});
    EXPECT_EQ(a.Do("call " + b.address() + " " + kind), "call 0");
    const std::string offer = "Ann," + a.address() + ",Ann@example.org," + kind + ")";
    EXPECT_EQ(b.Report("OnCallOffered(0,"), "OnCallOffered(0," + offer);
    EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3," + offer);
    const std::string ended = "OnDisconnected(" + kind + "," + (row.calleeTimesOut ? "22)" : "20)");
    EXPECT_EQ(a.Report("OnDisconnected("), ended);
    ExpectAtRest(a);
    ExpectAtRest(b);
    EXPECT_FALSE(b.Saw("log OnDisconnected"));
    const Lines placing = row.kind == 1 ? Lines{"set CallState=2 conn", "set CallType=1 conn", "set RemoteRing=1 conn",
                                                "OnLineStatus(8)"}
                                        : Lines{"set CallState=7 conn", "set CallType=1 conn"};
    const Lines aGaveUp = row.kind == 1 ? Lines{"set CallState=6 conn", "set RemoteRing=0 conn", ended,
                                                "set CallState=1 conn"}
                                        : Lines{"set CallState=11 conn", "set RemoteRing=0 conn",
                                                "set RemoteEndpointVersion=0 conn", ended, "set VideoEnding=0 conn",
                                                "set CallState=1 conn"};
    EXPECT_EQ(a.Logs(), Join({kCreated, placing, aGaveUp}));
    const Lines bWithdrawn =
        row.kind == 1 ? Lines{"set CallState=6 conn", "set RemoteRing=0 conn", "set CallState=1 conn"}
                      : Lines{"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "set RemoteRing=0 conn",
                              "set VideoEnding=0 conn", "set CallState=1 conn"};
    EXPECT_EQ(b.Logs(), Join({kCreated, {"OnCallOffered(0," + offer}, bWithdrawn, {"OnCallOffered(3," + offer}}));
  }
}

// Keep-alives far apart, so only the end of the killed peer's connection can explain the survivor's end.
constexpr char kNoKeepAlives[] = "sm:KeepAliveIntervalMs=60000";

// A video call placed directly that never connects, or loses its peer: B declines (action 28 at B,
// the offer withdrawn; A gives up by 26 with the refusal's reason), and B killed in the video call
// (A ends it by 32, reason 20).
TEST(ConnectionCalls, AVideoCallPlacedDirectlyDeclinedOrItsPeerKilled) {
  {
    SCOPED_TRACE("declined");
    Side a("a", Address(19, 1), {"name=Ann"});
    Side b("b", Address(19, 2), {"name=Bob"});
    EXPECT_EQ(a.Do("call " + b.address() + " 2"), "call 0");
    const std::string offer = "Ann," + a.address() + ",Ann@example.org,2)";
    EXPECT_EQ(b.Report("OnCallOffered(0,"), "OnCallOffered(0," + offer);
    EXPECT_EQ(b.Do("answer 0 0"), "answer " + std::to_string(static_cast<long long>(E_FAIL)));
    EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3," + offer);
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(2,24)");
    ExpectAtRest(a);
    ExpectAtRest(b);
    EXPECT_FALSE(b.Saw("log OnDisconnected"));
    EXPECT_EQ(a.Logs(), Join({kCreated, {"set CallState=7 conn", "set CallType=1 conn", "set CallState=11 conn",
                                         "set RemoteRing=0 conn", "set RemoteEndpointVersion=0 conn",
                                         "OnDisconnected(2,24)", "set VideoEnding=0 conn", "set CallState=1 conn"}}));
    EXPECT_EQ(b.Logs(), Join({kCreated, {"OnCallOffered(0," + offer, "set RemoteEndpointVersion=0 conn",
                                         "set CallState=11 conn", "set RemoteRing=0 conn", "set VideoEnding=0 conn",
                                         "set CallState=1 conn", "OnCallOffered(3," + offer}}));
  }
  {
    SCOPED_TRACE("the peer killed");
    Side a("a", Address(19, 3), {"name=Ann", kNoKeepAlives});
    auto b = std::make_unique<Side>("b", Address(19, 4), std::vector<std::string>{"name=Bob", kNoKeepAlives});
    EXPECT_EQ(a.Do("call " + b->address() + " 2"), "call 0");
    b->Report("OnCallOffered(0,");
    EXPECT_EQ(b->Do("answer 1 0"), "answer 0");
    EXPECT_EQ(a.Report("OnConnected("), "OnConnected(2)");
    a.Until("state", [](const std::string& l) { return l == "state 12"; });
    WaitPublished(a);
    b->Signal(SIGKILL);
    b.reset();
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(2,20)");
    ExpectAtRest(a);
    Lines aLogs = a.Logs();
    Published(aLogs);
    EXPECT_EQ(aLogs, Join({kCreated, {"set CallState=7 conn", "set CallType=1 conn", "set AudioOperationMode=0 -",
                                      "set RemoteEndpointLXQ=1 conn", "set RemoteEndpointVersion=4 conn",
                                      "set CallState=10 conn", "OnConnected(2)"},
                           VideoCallEnded(2, 20)}));
  }
}

// A peer killed in the voice call: the survivor ends it (1, 20). Killed while its request for video is
// offered at B: B's call ends with the offer pending (action 18: the offer withdrawn, no disconnection
// report).
TEST(ConnectionCalls, ThePeerKilled) {
  {
    SCOPED_TRACE("in the voice call");
    Side a("a", Address(13, 1), {"name=Ann", kNoKeepAlives});
    auto b = std::make_unique<Side>("b", Address(13, 2), std::vector<std::string>{"name=Bob", kNoKeepAlives});
    Connect(a, *b, "Ann");
    b->Signal(SIGKILL);
    b.reset();
    EXPECT_EQ(a.Report("OnDisconnected("), "OnDisconnected(1,20)");
    ExpectAtRest(a);
    EXPECT_EQ(a.Logs(), Join({kCreated, kCallerConnected, Ended(20)}));
  }
  {
    SCOPED_TRACE("while its video request is offered");
    auto a = std::make_unique<Side>("a", Address(13, 3), std::vector<std::string>{"name=Ann", kNoKeepAlives});
    Side b("b", Address(13, 4), {"name=Bob", kNoKeepAlives});
    Connect(*a, b, "Ann");
    const std::string caller = a->address();
    EXPECT_EQ(a->Do("requestvideo"), "requestvideo 0");
    EXPECT_EQ(b.Report("OnLineStatus("), "OnLineStatus(3)");
    a->Signal(SIGKILL);
    a.reset();
    const std::string offer = "Ann," + caller + ",Ann@example.org,1)";
    EXPECT_EQ(b.Report("OnCallOffered(3,"), "OnCallOffered(3," + offer);
    ExpectAtRest(b);
    EXPECT_FALSE(b.Saw("log OnDisconnected"));
    EXPECT_EQ(b.Logs(), Join({kCreated, CalleeConnected(caller),
                              {"OnLineStatus(3)", "set RemoteEndpointVersion=0 conn", "set CallState=11 conn",
                               "set RemoteRing=0 conn", "set VideoEnding=0 conn", "set CallState=1 conn",
                               "OnCallOffered(3," + offer}}));
  }
}

}  // namespace

QZTEST_CHILD_ROLE(connection_machine) { return RunConnectionMachine(args); }
