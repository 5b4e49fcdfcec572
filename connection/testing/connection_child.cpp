/*
 * Drives a connection from text commands on standard input and prints each result as a line. A
 * reader thread posts every line to a hidden window, whose procedure hands it to the caller's
 * function on the main thread. RunConnectionCommand carries out the common commands, and the
 * connection's own events are printed through the log. Serving goes on until the quit flag is set,
 * which end of input also brings about.
 */
#include "connection_child.h"

#include <iostream>
#include <thread>

#include "c323connection.h"
#include "c324connection.h"
#include "callcontrol/channel.h"
#include "callcontrol/h324channelhandler.h"
#include "callcontrol/internetcallcontrol.h"
#include "callcontrol/objecttoken.h"
#include "callcontrol/records.h"
#include "callcontrol/telephonycallcontrol.h"
#include "child_side.h"
#include "connection_store.h"
#include "shellbase/property_store.h"
#include "user/user.h"

namespace conntest {
namespace {

constexpr UINT kCommand = WM_APP + 7;

struct Served {
  const std::function<void(const std::string&)>* run;
};
// Set only while ServeCommands runs, since the window procedure has no other way to reach the
// caller's function.
Served* g_served = nullptr;

LRESULT CommandProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kCommand) {
    // The posted message owns its string; taking it here frees it even when nothing is being
    // served.
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
    if (g_served) (*g_served->run)(*line);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int StoredInt(WORD id) { return GetConnectionStore()->GetInt(id); }

// What the video handles name, each as "call" (the call's own channel, or for "CommHandle" the link
// or comm block the call's channels carry), "none" (0, or a value that resolves to nothing as the
// call control's kind of object) or "other"; "typed" when no handle also resolves as the other call
// kind's channel object, else "untyped".
std::string ResolveHandles(CConnection& conn, DWORD tx, DWORD rx, DWORD comm) {
  auto word = [](bool resolved, bool own) { return std::string(!resolved ? "none" : own ? "call" : "other"); };
  std::string out;
  bool typed = true;
  if (auto* ip = dynamic_cast<C323Connection*>(&conn); ip && ip->GetInternetCallControl()) {
    CInternetCallControl& cc = *ip->GetInternetCallControl();
    // Compares blocks by content, not by address. The test for channel number 0 keeps two unopened
    // blocks from passing as the same channel.
    auto same = [](const cfx::ChannelBlock* b, const cfx::ChannelBlock& own) {
      return b && own.channelNumber != 0 && b->channelNumber == own.channelNumber &&
             b->localRtpPort == own.localRtpPort && b->commBlock == own.commBlock;
    };
    const cfx::ChannelBlock* t = cfx::ResolveToken<cfx::ChannelBlock>(tx);
    const cfx::ChannelBlock* r = cfx::ResolveToken<cfx::ChannelBlock>(rx);
    const cfx::CommBlock* c = cfx::ResolveToken<cfx::CommBlock>(comm);
    // The comm block counts as the call's only if both channels carry it. If rx resolves to
    // nothing while the other two are good, the result is "call none other".
    out = word(t, same(t, cc.SendBlock())) + " " + word(r, same(r, cc.ReceiveBlock())) + " " +
          word(c, c && t && r && c == t->commBlock && c == r->commBlock);
    typed = !cfx::ResolveToken<CChannel>(tx) && !cfx::ResolveToken<CChannel>(rx);
  } else if (auto* tel = dynamic_cast<C324Connection*>(&conn); tel && tel->GetTelephonyCallControl()) {
    CTelephonyCallControl& cc = *tel->GetTelephonyCallControl();
    CChannel* t = cfx::ResolveToken<CChannel>(tx);
    CChannel* r = cfx::ResolveToken<CChannel>(rx);
    // Here the comm value is not a token but the call pointer held in the channel's information,
    // so it is compared as a number.
    auto carries = [comm](CChannel* ch) {
      const auto* h324 = dynamic_cast<CH324Channel*>(ch);
      const cfx::CommBlock* info = h324 ? h324->CallInformation() : nullptr;
      return info && reinterpret_cast<uintptr_t>(info->call) == comm;
    };
    // With nothing to resolve, any non-zero comm value counts as present and gives "call" or
    // "other", never "none".
    out = word(t, t && t == cc.SendChannel()) + " " + word(r, r && r == cc.ReceiveChannel()) + " " +
          word(comm != 0, comm != 0 && t && r && carries(t) && carries(r));
    typed = !cfx::ResolveToken<cfx::ChannelBlock>(tx) && !cfx::ResolveToken<cfx::ChannelBlock>(rx);
  } else {
    return "none none none typed";
  }
  return out + (typed ? " typed" : " untyped");
}

}  // namespace

ConnectionChild::ConnectionChild() {
  // Echoes each log line to the output as it is recorded, so events and command results appear in
  // the order they happened.
  log.echo = [](const std::string& line) { qztest::PrintLine("log " + line); };
  listener = std::make_unique<RecordingListener>(log);
}

ConnectionChild::~ConnectionChild() {
  // The recorder was given a raw pointer to the connection, so it goes first.
  recorder.reset();
  conn.reset();
}

void ConnectionChild::Attach(std::unique_ptr<CConnection> connection) {
  conn = std::move(connection);
  recorder = std::make_unique<StoreRecorder>(log, conn.get());
}

// Runs one command whose word has already been taken from the stream, leaving the arguments.
// Returns false for an unknown word, so that the caller can try its own commands.
bool RunConnectionCommand(ConnectionChild& c, const std::string& cmd, std::istringstream& in) {
  auto say = [&](long long r) { qztest::PrintLine(cmd + " " + std::to_string(r)); };
  if (cmd == "call") {
    std::string address;
    // A missing argument leaves its default in place: "call host" uses kind 1, and a plain
    // "answer" accepts without video.
    int kind = 1;
    in >> address >> kind;
    say(c.conn->MakeCall(address.c_str(), kind));
  } else if (cmd == "attach") {
    say(c.conn->MakeCall("", 1));
  } else if (cmd == "answer") {
    int accept = 1, asVideo = 0;
    in >> accept >> asVideo;
    say(c.conn->AnswerCall(accept, asVideo));
  } else if (cmd == "hangup") {
    say(c.conn->Hangup());
  } else if (cmd == "requestvideo") {
    say(c.conn->RequestVideo());
  } else if (cmd == "answervideo") {
    int accept = 1;
    in >> accept;
    say(c.conn->AnswerVideo(accept));
  } else if (cmd == "endvideo") {
    // Ending video takes two steps in this order; only the second one's result is printed.
    c.conn->BeginEndVideo();
    say(c.conn->EndVideo());
  } else if (cmd == "volume") {
    int v = 0;
    in >> v;
    say(c.conn->SetVolume(v));
  } else if (cmd == "mute") {
    int v = 0;
    in >> v;
    say(c.conn->SetMicMute(v));
  } else if (cmd == "digit") {
    std::string digit;
    in >> digit;
    // Only the first character is sent, so "digit 12" sends 1; with no argument it sends 0.
    say(c.conn->SendDigit(digit.empty() ? '0' : digit[0]));
  } else if (cmd == "state") {
    say(c.conn->GetState());
  } else if (cmd == "prop") {
    std::string name;
    in >> name;
    // Stays -1 when no row has the given name.
    int value = -1;
    for (const ConnectionPropertyRow& row : ConnectionPropertyRows())
      if (name == row.valueName) value = GetConnectionStore()->GetInt(row.id);
    qztest::PrintLine("prop " + name + " " + std::to_string(value));
  } else if (cmd == "channels") {
    // The stored handles, or the values given (tokens kept from earlier).
    DWORD tx = static_cast<DWORD>(StoredInt(connprop::kVidTxChanHandle));
    DWORD rx = static_cast<DWORD>(StoredInt(connprop::kVidRxChanHandle));
    DWORD comm = static_cast<DWORD>(StoredInt(connprop::kCommHandle));
    // Read as 64-bit so that handles above 2147483647 parse: 4294967295 becomes 0xFFFFFFFF.
    long long given[3];
    // All three values are needed; with fewer, the stored handles are used.
    if (in >> given[0] >> given[1] >> given[2]) {
      tx = static_cast<DWORD>(given[0]);
      rx = static_cast<DWORD>(given[1]);
      comm = static_cast<DWORD>(given[2]);
    }
    qztest::PrintLine("channels " + ResolveHandles(*c.conn, tx, rx, comm));
  } else if (cmd == "quit") {
    c.quit = true;
  } else {
    return false;
  }
  return true;
}

void ServeCommands(ConnectionChild& child, const std::function<void(const std::string&)>& run) {
  Served served{&run};
  g_served = &served;
  WNDCLASSA wc{};
  wc.lpfnWndProc = CommandProc;
  wc.lpszClassName = "ConnectionChildCommands";
  RegisterClassA(&wc);
  // Created on this thread, so posted commands are dispatched by the loop below and never run in
  // the middle of another message's handler unless that handler pumps messages.
  HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Read on a thread of its own; each line runs on this one, between the connection's own messages.
  std::thread reader([window] {
    for (std::string line; std::getline(std::cin, line);) {
      PostMessageA(window, kCommand, 0, reinterpret_cast<LPARAM>(new std::string(line)));
      // Stops after passing on "quit", so that the join below does not wait for more input.
      if (line == "quit") return;
    }
    // End of input is turned into a "quit", so the loop also ends when the parent closes the pipe.
    PostMessageA(window, kCommand, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
  });
  MSG msg;
  // The flag is tested after each dispatched message. GetMessageA gives 0 for WM_QUIT and -1 on an
  // error, and both end the loop.
  while (!child.quit && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // The reader posts to the window, so it must have finished before the window is destroyed.
  reader.join();
  DestroyWindow(window);
  // The pointer refers to a local variable and must not outlive this call.
  g_served = nullptr;
}

}  // namespace conntest
