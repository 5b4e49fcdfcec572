/*
 * Runs one endpoint of a call inside the child process: it installs the program into the process's
 * root, creates the call control and drives it from one message loop. A reader thread turns lines
 * of standard input into window messages, so commands, call events and deferred acknowledgements
 * run on the thread that dispatches. The window procedure hands them to the command and event
 * handlers, which reach the call control and the two video objects through one global driver
 * pointer. That pointer is set before the window is created and cleared after it is destroyed.
 * Results leave as printed lines.
 */
#include "machine_role.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "bindings.h"
#include "cfxcodes.h"
#include "child_side.h"
#include "fakebackends.h"
#include "h323comm/qzh323comm_api.h"
#include "installer.h"
#include "kernel/clock.h"
#include "mm/mmsystem.h"
#include "modules/modules.h"
#include "net/winsock.h"
#include "objecttoken.h"
#include "registry/registry.h"
#include "testregistry.h"
#include "testvideo.h"
#include "user/user.h"

namespace ipcalls {

namespace {

void Print(const std::string& line) { qztest::PrintLine(line); }

// In the Win32 numbering the WM_APP range ends below the values RegisterWindowMessage gives out,
// so a command cannot be taken for a call event.
constexpr UINT kCommandMessage = WM_APP + 1;
// What the local video object answers when asked for the rate it sends at.
constexpr DWORD kLocalBitRate = 300;

// No prefix and no padding (255 gives "ff"), the form the ns and ack commands read back with
// std::hex.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

struct Driver {
  CInternetCallControl* cc = nullptr;
  // "accept" takes offers, "decline" refuses those with a nonzero datum, and another value leaves
  // them unanswered.
  std::string answer = "accept";
  cfxtest::TestVideo* local = nullptr;
  cfxtest::TestVideo* remote = nullptr;
  UINT notify = 0;
  // Atomic, so the sink may count on a thread other than the one that prints the number.
  std::atomic<uint64_t> received{0};
  bool quit = false;
  bool print = true;  // events and the driver's own lines
  std::function<void(WPARAM, LPARAM)> observer;
};
// Does not own: it points into the current host's Parts and is null before and after that host's
// life.
Driver* gDriver = nullptr;

// GetModuleHandle does not load anything, so this gives null until the comm module has been loaded
// by other means; callers have to test the result.
template <class T>
T CommExport(const char* name) {
  HMODULE comm = GetModuleHandleA(cfxtest::FakeBackends::kCommFileName);
  return comm != nullptr ? reinterpret_cast<T>(GetProcAddress(comm, name)) : nullptr;
}

// Registered with a null context, the sink finds its counter through gDriver, so it must not run
// once the destructor has cleared that pointer.
void ReceiveSink(void*, H323STREAM, const void*, DWORD, DWORD, BOOL) { ++gDriver->received; }

// The event's line is printed before the reaction, so it precedes the result lines the reaction
// prints. The observer comes last and runs even when printing is off.
void OnEvent(WPARAM code, LPARAM datum) {
  Driver& d = *gDriver;
  auto say = [&d](const std::string& line) {
    if (d.print) Print(line);
  };
  say("event " + std::to_string(code) + " " + std::to_string(datum));
  switch (static_cast<int>(code)) {
    case CFX_CB_AUDIO_INCOMING:
    case CFX_CB_VIDEO_INCOMING:
      if (datum == 0) {
        // A video offer in an audio call.
        if (d.answer == "accept") {
          say("answervideo " + std::to_string(d.cc->AnswerCall(TRUE)));
        }
      } else if (d.answer == "accept" || d.answer == "decline") {
        // The comparison is the argument: "accept" answers with true, "decline" with false.
        say("answer " + std::to_string(d.cc->AnswerCall(d.answer == "accept")));
      }
      break;
    case CFX_CB_VIDEO_RX_CHANNEL_REQ:
      say("accept " +
          std::to_string(d.cc->AcceptChannel(reinterpret_cast<HWND>(static_cast<uintptr_t>(d.remote->Token())))));
      break;
    case CFX_CB_VIDEO_TX_CHANNEL_ACK:
    case CFX_CB_VIDEO_CONNECTED: {
      // Addresses print as eight hex digits and ports in decimal, so 0x7f000001 with port 5000
      // gives 7f000001:5000. With ten-digit ports the text reaches 118 characters, which the
      // buffer holds.
      const cfx::ChannelBlock s = d.cc->SendBlock(), r = d.cc->ReceiveBlock();
      char text[200];
      std::snprintf(text, sizeof text, "blocks send=%08x:%u>%08x:%u/%u recv=%08x:%u<%08x:%u/%u", s.localAddress,
                    s.localRtpPort, s.remoteAddress, s.remoteRtpPort, s.remoteRtcpPort, r.localAddress, r.localRtpPort,
                    r.remoteAddress, r.remoteRtpPort, r.remoteRtcpPort);
      say(text);
      break;
    }
    case CFX_CB_AUDIO_REMOTE_HANGUP:
    case CFX_CB_VIDEO_REMOTE_HANGUP:
    case CFX_CB_AUDIO_CALL_FAILED:
    case CFX_CB_VIDEO_CALL_FAILED:
    case CFX_CB_AUDIO_CALL_CANCELLED:
    case CFX_CB_VIDEO_CALL_CANCELLED:
    case CFX_CB_VIDEO_NOCARRIER:
    case CFX_CB_NETWORK_NOT_RESPONDING:
      say("hungup " + std::to_string(d.cc->HangupCall()));
      break;
    default:
      break;
  }
  if (d.observer) d.observer(code, datum);
}

// The first word picks the branch and further fields come from the same stream; a missing number
// stays 0 and a missing string empty. Except for "quit", each command prints one line; it begins
// with the command word, which is what the test's Do waits for.
void OnCommand(const std::string& line) {
  Driver& d = *gDriver;
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  CInternetCallControl& cc = *d.cc;
  if (cmd == "call") {
    std::string address, kind;
    in >> address >> kind;
    // The mode is set before the call starts. A kind other than "video", or none, means audio.
    cc.SetCallMode(kind == "video" ? kCallModeVideo : kCallModeAudio);
    Print("call " + std::to_string(cc.InitiateCall(address.c_str())));
  } else if (cmd == "hangup") {
    Print("hangup " + std::to_string(cc.HangupCall()));
  } else if (cmd == "info") {
    CRemoteInfo info;
    cc.GetRemoteInfo(&info);
    Print("info name=" + std::string(info.m_strName) + " address=" + std::string(info.m_strAddress));
  } else if (cmd == "mute") {
    Print("mute " + std::to_string(cc.MuteAudio(1)));
  } else if (cmd == "unmute") {
    Print("unmute " + std::to_string(cc.UnMuteAudio(0)));
  } else if (cmd == "measure") {
    const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
    // With the platform clock's time of the measurement, so the test can compare the count's growth
    // with the time that passed here.
    Print("measure samples=" + std::to_string(m.samples) + " freq=" + std::to_string(static_cast<int>(m.frequency)) +
          " peak=" + std::to_string(m.peak) + " ms=" + std::to_string(qz::Clock::MonotonicNs() / 1000000));
  } else if (cmd == "indicators") {
    // Zeroed first, so bytes the call leaves alone print as 0.
    BYTE b[kIndicatorBlockSize] = {};
    cc.GetVisualIndicators(b);
    Print("indicators send=" + std::to_string(b[8]) + " recv=" + std::to_string(b[12]) +
          " sendlevel=" + std::to_string(b[20]) + " recvlevel=" + std::to_string(b[24]));
  } else if (cmd == "wavebusy") {
    Print("wavebusy " + std::to_string(cc.IsWaveDeviceInUse()));
  } else if (cmd == "state") {
    char text[32];
    std::snprintf(text, sizeof text, "state %08x", cc.State());
    Print(text);
  } else if (cmd == "flow") {
    DWORD bps = 0;
    in >> bps;
    Print("flow " + std::to_string(cc.SetFlowControlRate(bps)));
  } else if (cmd == "ns" || cmd == "ack") {
    // As the video control sends it: through the control entry of the comm block. "ack" is the local
    // video object's own acknowledgement, reported as "acked <result>".
    uint32_t codeWord = 0, parameter = 0;
    in >> std::hex >> codeWord >> std::dec >> parameter;
    // The handle carries a token rather than a usable pointer; when it resolves to null the
    // command answers -1. The code word is read as hex and the parameter as decimal: "ns 1f 10"
    // gives 31 and 10.
    auto* comm = cfx::ResolveToken<cfx::CommBlock>(cfx::ParamToken(reinterpret_cast<uintptr_t>(cc.GetCommHandle())));
    const auto data = cfx::BuildProgramMessage(cc.SendBlock().channelNumber, codeWord, parameter);
    const cfx::T35Triple t = cfx::ProgramT35();
    // The record points into data, which therefore has to live until control returns.
    const cfx::ControlNonStandard r{1, 0, 0, t.country, 0, t.extension, 0, t.manufacturer, 0, 20, 0, data.data()};
    Print((cmd == "ns" ? "ns " : "acked ") + std::to_string(comm != nullptr ? comm->control(comm, 0, &r, 0) : -1));
  } else if (cmd == "misc" || cmd == "mode" || cmd == "moderesp") {
    // The video control's other requests, through the same entry.
    auto* comm = cfx::ResolveToken<cfx::CommBlock>(cfx::ParamToken(reinterpret_cast<uintptr_t>(cc.GetCommHandle())));
    // Stays -1 for all three commands when the comm block does not resolve.
    LONG r = -1;
    if (comm != nullptr && cmd == "misc") {
      uint16_t type = 0, value = 0;
      in >> type >> value;
      cfx::ControlMiscCommand m{cfx::kControlMiscCommand, 0, {}};
      const cfx::SmMiscCommand command{cc.SendBlock().channelNumber, type, value};
      std::memcpy(m.command, &command, sizeof command);
      r = comm->control(comm, cfx::kControlKindMessage, &m, 1);
    } else if (comm != nullptr && cmd == "mode") {
      // A QCIF picture entry and the second entry the program sends, after the block's first word.
      std::vector<uint8_t> block(4 + 4 + 2 * cfx::kModeEntrySize);
      // The entries start at byte 8 of the block, after its first word and the four bytes at
      // modes, and lie kModeEntrySize apart. The vector is zero-filled, so bytes not set below are
      // 0, and its size leaves no room for a third entry.
      uint8_t* modes = block.data() + 4;
      modes[0] = 2;
      uint8_t* e = modes + 4;
      e[4] = 2, e[8] = 4, e[14] = 2, e[18] = 0x80, e[19] = 0x02;
      e = modes + 4 + cfx::kModeEntrySize;
      e[4] = 3, e[8] = 12, e[12] = 1;
      // Takes the start of the block, including the first word that modes skips.
      const cfx::ControlRequestMode m{cfx::kControlRequestMode, 0, 0, block.data()};
      r = comm->control(comm, cfx::kControlKindRequestMode, &m, 0);
    } else if (comm != nullptr) {
      uint16_t answer = 0;
      in >> answer;
      const cfx::ControlModeResponse m{cfx::kControlModeResponse, 0, 0, answer};
      r = comm->control(comm, cfx::kControlKindModeResponse, &m, 0);
    }
    Print(cmd + " " + std::to_string(r));
  } else if (cmd == "sink") {
    auto reg = CommExport<H323RegisterReceiveSink_fn>(kH323RegisterReceiveSink);
    Print("sink " + std::to_string(reg != nullptr ? reg(cc.ReceiveBlock().stream, &ReceiveSink, nullptr) : -1));
  } else if (cmd == "send") {
    int n = 0;
    in >> n;
    auto send = CommExport<H323SendPayload_fn>(kH323SendPayload);
    int sent = 0;
    const uint8_t payload[100] = {1, 2, 3};
    for (int i = 0; i < n && send != nullptr; ++i) {
      // Timestamps step by 3000, so "send 3" uses 0, 3000 and 6000. Only packets whose send
      // returned 0 are counted, so the answer can be lower than the number asked for.
      sent += send(cc.SendBlock().stream, payload, sizeof payload, static_cast<DWORD>(i * 3000), TRUE) == 0 ? 1 : 0;
    }
    Print("send " + std::to_string(sent));
  } else if (cmd == "counters") {
    auto get = CommExport<H323GetStreamCounters_fn>(kH323GetStreamCounters);
    H323StreamCounters c{};
    // The other fields are zero already, so a missing export prints -1 with zero counts.
    c.size = sizeof c;
    const LONG r = get != nullptr ? get(cc.ReceiveBlock().stream, &c) : -1;
    Print("counters " + std::to_string(r) + " sink=" + std::to_string(d.received.load()) +
          " packets=" + std::to_string(c.packetsReceived) + " lost=" + std::to_string(c.lost) +
          " reports=" + std::to_string(c.reportsReceived));
  } else if (cmd == "requests") {
    // With nothing recorded the answer is the bare word, which Do accepts too.
    std::string text = "requests";
    for (const cfxtest::VideoRequest& r : d.local->Requests()) {
      text += " " + std::to_string(r.code) + ":" + std::to_string(r.a) + ":" + std::to_string(r.b) + ":" +
              std::to_string(r.c);
    }
    Print(text);
  } else if (cmd == "videoevents") {
    std::string text = "videoevents";
    for (const cfxtest::VideoEvent& e : d.remote->Events()) {
      text += " " + std::to_string(e.code) + ":" + std::to_string(e.a);
    }
    Print(text);
  } else if (cmd == "resources") {
    // The descriptor count includes the directory handle that the counting itself opens; it is in
    // every answer, so differences between two answers are unaffected.
    Print("resources threads=" + std::to_string(qztest::CountOwnEntries("task")) +
          " fds=" + std::to_string(qztest::CountOwnEntries("fd")));
  } else if (cmd == "breaksocket") {
    std::string peer;
    in >> peer;
    // Each TCP descriptor connected to the peer is replaced by one on /dev/null. The number stays
    // taken, so its holder gets failing socket calls instead of some newly opened file.
    Print("breaksocket " + std::to_string(qztest::BreakOwnConnectionsTo(peer)));
  } else if (cmd == "quit") {
    // RunMachine tests the flag before it fetches another message. No answer is printed, so the
    // test has to use Send here: Do would wait until its limit.
    d.quit = true;
    PostQuitMessage(0);
  } else {
    Print(cmd + " unknown");
  }
}

LRESULT DriverProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (gDriver != nullptr && msg == gDriver->notify) {
    OnEvent(wParam, lParam);
    return 0;
  }
  if (msg == kCommandMessage) {
    // The poster gave the string away in lParam; this owner frees it on every way out of the
    // handler.
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
    OnCommand(*line);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The first match wins, and the key must open the argument: "rate" does not match "maxrate=64000".
// An argument that ends at its "=" gives an empty string, not the fallback.
std::string Setting(const std::vector<std::string>& args, const std::string& key, const std::string& fallback) {
  for (const std::string& a : args) {
    if (a.rfind(key + "=", 0) == 0) {
      return a.substr(key.size() + 1);
    }
  }
  return fallback;
}

}  // namespace

// Members are destroyed in reverse order, so cc, declared last, goes first, while the video
// objects, driver and fakes still exist.
struct MachineHost::Parts {
  cfxtest::FakeBackends fakes;
  Driver driver;
  HWND window = nullptr;
  cfxtest::TestVideo local{"Local", true}, remote{"Remote", true};
  CInternetCallControl cc;
};

// The registry is filled before Parts constructs the call control, so settings are in place for
// whatever reads them at creation.
MachineHost::MachineHost(const std::vector<std::string>& args) {
  const std::string address = args.empty() ? "127.0.0.1" : args[0];
  installer::Source source;
  source.version = "3.3.0.17";
  source.systemModules = {QZ_MODULE_HALVOR, QZ_MODULE_QUENBY, QZ_MODULE_MORVEK, QZ_MODULE_COMM};
  std::vector<std::string> errors;
  installer::Install(source, errors);
  if (!installer::WriteCallRegistry(errors)) {
    for (const std::string& e : errors) {
      Print("install-error " + e);
    }
  }
  constexpr char kTermcaps[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";
  cfxtest::PutDword(qz::mm::kSoundCardKey, "MicToneFrequency",
                    static_cast<DWORD>(std::stoul(Setting(args, "tone", "1000"))));
  cfxtest::PutDword(qz::mm::kSoundCardKey, "MicToneLevel", 8000);
  // The stand-ins' own settings keys, by the setting's prefix.
  const std::pair<const char*, const char*> kStandInKeys[] = {{"sm:", "SOFTWARE\\Velor\\Halvor\\Stand-in"},
                                                              {"comm:", "SOFTWARE\\Velor\\H323Comm\\Stand-in"}};
  for (const std::string& a : args) {
    for (const auto& [prefix, key] : kStandInKeys) {
      const size_t eq = a.find('=');
      if (a.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
      // For "sm:Rate=64" the prefix has 3 characters and "=" is at 7, so the name is the 4
      // characters "Rate" and the value "64".
      const std::string name = a.substr(std::strlen(prefix), eq - std::strlen(prefix)), value = a.substr(eq + 1);
      // Digits alone become a number; an empty, signed or 0x value is stored as text.
      if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
        cfxtest::PutDword(key, name.c_str(), static_cast<DWORD>(std::stoul(value)));
      } else {
        cfxtest::PutText(key, name.c_str(), value);
      }
    }
  }
  if (const std::string v = Setting(args, "maxrate", ""); !v.empty()) {
    constexpr char kConnection[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\H323\\Connection";
    cfxtest::PutDword(kConnection, "OverrideMaxConnectRate", 1);
    cfxtest::PutDword(kConnection, "TxConnectRate", static_cast<DWORD>(std::stoul(v)));
    cfxtest::PutDword(kConnection, "RxConnectRate", static_cast<DWORD>(std::stoul(v)));
  }
  if (const std::string v = Setting(args, "version", ""); !v.empty()) {
    // Base 0 takes decimal, 0x hex and leading-zero octal, so "0x10" and "16" store the same
    // value.
    cfxtest::PutDword(kTermcaps, "Lcl_Velor_Version", static_cast<DWORD>(std::stoul(v, nullptr, 0)));
  }

  parts_ = new Parts;
  // Only the video control is the recording fake; the other modules load from their files.
  for (cfx::Backend b :
       {cfx::Backend::Comm, cfx::Backend::Halvor, cfx::Backend::Morvek, cfx::Backend::Quenby, cfx::Backend::Kesh}) {
    parts_->fakes.Remove(b);
  }
  WSADATA wsa{};
  WSAStartup(0x0101, &wsa);

  Driver& driver = parts_->driver;
  gDriver = &driver;
  driver.answer = Setting(args, "answer", "accept");
  // Registered before the window exists, so DriverProc can recognise the first event that arrives.
  driver.notify = RegisterWindowMessageA(kInternetCallControlMessage);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DriverProc;
  wc.lpszClassName = "IpCallDriver";
  RegisterClassA(&wc);
  parts_->window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  driver.local = &parts_->local;
  driver.remote = &parts_->remote;
  // As the video control does: a message that wants an acknowledgement is acknowledged through the
  // control entry, from the driver's thread rather than inside the session manager's callback.
  const HWND window = parts_->window;
  parts_->local.SetAnswer([window](const cfxtest::VideoRequest& r) {
    if (r.code == ZQV_CNTL_GET_BITRATE && r.a != 0) {
      *reinterpret_cast<DWORD*>(r.a) = kLocalBitRate;
    }
    if (r.code == ZQV_CNTL_COMM_CHAN_CALLBACK && r.a == 21 && (static_cast<uint32_t>(r.b) & cfx::kAckWanted) != 0) {
      // Keeps the bits inside kCodeMask and replaces the rest with kIsAck. The text then takes the
      // same path through OnCommand as an "ack" line from the test.
      const uint32_t word = (static_cast<uint32_t>(r.b) & cfx::kCodeMask) | cfx::kIsAck;
      const std::string line = "ack " + Hex(word) + " " + std::to_string(static_cast<uint32_t>(r.c));
      PostMessageA(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    }
    return 0;
  });
  CH323ChannelHandler::Instance().AddLocalVideo(&parts_->local);
  CH323ChannelHandler::Instance().AddRemoteVideo(&parts_->remote);
  cc_ = &parts_->cc;
  driver.cc = cc_;
  cc_->SetWindow(parts_->window);
  cc_->SetIPAddress(address.c_str());
  // The result is only kept here; RunMachine reports it in the ready line, where the test expects
  // 0.
  created_ = cc_->CreateWithFlags(kCreateHighBandwidth, "Ombrel\\3.3.0.X", "Velor");
  cc_->SetAliasName(Setting(args, "alias", "Ann").c_str());
}

// The call control is released first, while its window and video objects are still there. gDriver
// stays set through DestroyWindow, whose messages still pass through DriverProc.
MachineHost::~MachineHost() {
  cc_->Release();
  // The channel handler is a singleton that outlives this host, so it must let go of both objects
  // before parts_ is deleted.
  CH323ChannelHandler::Instance().RemoveVideo(&parts_->local);
  CH323ChannelHandler::Instance().RemoveVideo(&parts_->remote);
  DestroyWindow(parts_->window);
  WSACleanup();
  gDriver = nullptr;
  delete parts_;
}

HWND MachineHost::window() const { return parts_->window; }

// Replaces the previous observer; an empty function turns observing off. Not to be called from
// inside the observer, whose function object would be replaced while it runs.
void MachineHost::Observe(std::function<void(WPARAM, LPARAM)> observer, bool print) {
  parts_->driver.observer = std::move(observer);
  parts_->driver.print = print;
}

// The condition is tested before each message, so one that already holds dispatches nothing. Time
// is looked at only when the queue is empty, so a steady flow of messages can run past limitMs.
bool MachineHost::DispatchUntil(const std::function<bool()>& done, int limitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&msg);
    } else if (std::chrono::steady_clock::now() >= until) {
      return false;
    } else {
      // Sleeps 5 ms at most, so a condition that another thread makes true without posting a
      // message is noticed too.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
  return true;
}

int RunMachine(const std::vector<std::string>& args) {
  MachineHost host(args);
  CInternetCallControl& cc = host.cc();
  Print("ready " + std::to_string(host.created()) + " " +
        std::string(cc.State() & CALLCLASS_STATE_CREATED ? "created" : "-"));
  const HWND window = host.window();
  std::thread reader([window] {
    for (std::string line; std::getline(std::cin, line);) {
      PostMessageA(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
      // Without this return the thread would block in getline, and the join below would wait until
      // the test closed the pipe.
      if (line == "quit") {
        return;
      }
    }
    // Input that ends without "quit", as when the test process is gone, counts as a quit, so the
    // child does not linger.
    PostMessageA(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
  });
  MSG msg;
  while (!gDriver->quit && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageA(&msg);
  }
  // The reader must be finished before host is destroyed, because it posts to the host's window.
  reader.join();
  return 0;
}

}  // namespace ipcalls
