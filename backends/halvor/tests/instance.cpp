/*
 * Spawns a child process for a test and, inside that child, drives halvor.dll through commands
 * read from standard input. The child turns its arguments into registry values and resolver
 * entries, installs quenby.dll, binds the exports, and only then creates the session and starts
 * listening. From there control arrives two ways: RunCommand handles one input line at a time,
 * while Advise and SessionCallback are called by halvor.dll. Both sides report through Print, and
 * they share the call handles, which g_callLock guards. The loop ends on quit or at the end of
 * input, and the session is released on the way out.
 */
#include "instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "backendapi.h"
#include "base/winerror.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "loopback.h"
#include "modules/modules.h"
#include "mm/mmsystem.h"
#include "net/resolver.h"
#include "records.h"
#include "registry/registry.h"
#include "test_env.h"

namespace halvortest {

std::string Address(int net, int host) { return qztest::LoopbackAddress(qztest::LoopbackRange::Halvor, net, host); }

// ---- the parent's side ----

Instance::Instance(const std::string& label, const std::string& address, const std::vector<std::string>& settings)
    : qztest::ChildMachine(label, {"halvor_instance", label,
                                   [&] {
                                     // The address has to come first: the child takes args[0] as
                                     // its own address and reads everything after it as settings.
                                     std::vector<std::string> args = {address};
                                     args.insert(args.end(), settings.begin(), settings.end());
                                     return args;
                                   }(),
                                   [](const std::string& line) {
                                     // A prefix test: rfind with position 0 can match only at the
                                     // start, so an answer that merely contains one of these words
                                     // is not taken for a callback.
                                     return line.rfind("advise", 0) == 0 || line.rfind("session", 0) == 0;
                                   }}),
      address_(address) {
  // The counts in this line are the baseline that tests compare with after a release.
  ready_ = Expect("ready");
}

// ---- the child's side: one machine with its session manager ----

namespace {

void Print(const std::string& line) { qztest::PrintLine(line); }

// Filled by BindHalvor, which must succeed before anything calls through it.
HalvorApi g_sm;
SMSESSION g_session = nullptr;
// g_call is the handle most commands act on, g_offered the latest incoming call that Advise saw,
// and g_lastEnded the one given up by the last hangup, kept so that stale can try it again.
SMCALL g_call = nullptr, g_offered = nullptr, g_lastEnded = nullptr;
std::mutex g_callLock;
// Points into memory that belongs to halvor.dll. It is kept after a hangup so that the indicators
// command can read the block late.
const BYTE* g_indicators = nullptr;
int g_marker = 1;
DWORD g_releaseOn = 0;  // an advise message on which the callback itself releases the session

// Local values (Lcl_) are written under this key before the session exists, and the peer's values
// (Rem_) are read back from it.
constexpr char kTermcaps[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";

// Always eight digits, so tests can compare results as text: 0xB0002 comes out as 0x000B0002.
std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The cast keeps the bit pattern of a negative LONG, so a result with its top bit set prints with
// a first digit of 8 or more. Tests recognise refused calls by the prefix 0x8.
std::string Rc(LONG rc) { return Hex(static_cast<uint32_t>(rc)); }

// The caller must pass either null or a pointer to a whole address record, since the full byte
// array is copied out of it. Null gives "none", which is what a rejected channel's ack shows for
// rtp.
std::string Endpoint(const void* record) {
  if (record == nullptr) return "none";
  cfx::SmAddress a;
  std::memcpy(a.bytes, record, sizeof a.bytes);
  // AddressIpv4 yields host order while in_addr holds network order, hence the swap.
  in_addr ip{htonl(cfx::AddressIpv4(a))};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &ip, text, sizeof text);
  return std::string(text) + ":" + std::to_string(cfx::AddressPort(a));
}

// Gives "-1" when the key or the value is absent. That cannot be confused with a stored value,
// which Hex always starts with 0x.
std::string RemoteVersion() {
  HKEY key = nullptr;
  DWORD value = 0, size = sizeof value, type = 0;
  std::string out = "-1";
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTermcaps, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    if (RegQueryValueExA(key, "Rem_Velor_Version", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
        ERROR_SUCCESS) {
      out = Hex(value);
    }
    RegCloseKey(key);
  }
  return out;
}

// The peer's picture intervals as the program reads them, SQCIF/QCIF/CIF (-1 where none).
std::string RemoteIntervals() {
  std::string out;
  // Each picture size has a subkey of its own, so one missing size leaves the others readable. A
  // peer set up by InstallQuenby gives 3, then 3/2, then 3/2/-1, as it has no CIF entry.
  for (const char* entry : {"Rem_H263SQCIF_CAP", "Rem_H263QCIF_CAP", "Rem_H263CIF_CAP"}) {
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof value, type = 0;
    std::string one = "-1";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTermcaps) + "\\" + entry).c_str(), 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      if (RegQueryValueExA(key, "Rx_MPI", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS) {
        one = std::to_string(value);
      }
      RegCloseKey(key);
    }
    out += (out.empty() ? "" : "/") + one;
  }
  return out;
}

// Both numbers are a snapshot. Threads and sockets may take a moment to go, so tests ask
// repeatedly until the counts match the baseline.
std::string Counts() {
  return "threads=" + std::to_string(qztest::CountOwnEntries("task")) +
         " sockets=" + std::to_string(qztest::CountOwnEntries("fd", "socket:"));
}

// What record points to depends on the message, so each case reads it as its own type. Everything
// needed goes into the text before returning, and no pointer into the record is kept. A message
// without a case still prints its number, status, value and context.
void SessionCallback(void* context, DWORD message, DWORD status, DWORD_PTR value, DWORD_PTR, const void* record,
                     DWORD size) {
  std::string line = "session " + std::to_string(message) + " " + std::to_string(status) +
                     " v=" + std::to_string(value) + " ctx=" + std::to_string(reinterpret_cast<uintptr_t>(context));
  switch (message) {
    case cfx::kScOpenAck: {
      cfx::SmOpenAck a;
      std::memcpy(&a, record, sizeof a);
      // The block is printed as a number so that a test can match it with the one the open command
      // reported, showing that the opener's own pointer came back.
      line += " ch=" + std::to_string(a.channel) + " cause=" + std::to_string(a.cause) +
              " block=" + std::to_string(reinterpret_cast<uintptr_t>(a.channelBlock)) + " rtp=" + Endpoint(a.rtp) +
              " rtcp=" + Endpoint(a.rtcp);
      break;
    }
    case cfx::kScOpenRequest: {
      cfx::SmOpenRequest r;
      std::memcpy(&r, record, sizeof r);
      line += " ch=" + std::to_string(r.channel) + " media=" + std::to_string(r.mediaType) + " rtp=" + Endpoint(r.rtp) +
              " rtcp=" + Endpoint(r.rtcp) + " cap=" + std::to_string(r.capability[0]);
      break;
    }
    case cfx::kScChannelClosed:
    case cfx::kScCloseOurChannel:
      line += " ch=" + std::to_string(static_cast<const cfx::SmChannelRecord*>(record)->channel);
      break;
    case cfx::kScFlowControl: {
      const auto* f = static_cast<const cfx::SmFlowControl*>(record);
      line += " ch=" + std::to_string(f->channel) + " rate=" + std::to_string(f->bitRate);
      break;
    }
    case cfx::kScMiscCommand: {
      // Zeroed first and filled with no more than size bytes, so a shorter record leaves the
      // remaining fields at 0 and a longer one cannot overrun the struct. The printed size is the
      // one received.
      cfx::SmMiscCommand m{};
      std::memcpy(&m, record, std::min<size_t>(size, sizeof m));
      line += " size=" + std::to_string(size) + " type=" + std::to_string(m.type) + " value=" + std::to_string(m.value);
      break;
    }
    case cfx::kScModeRequest: {
      const auto* b = static_cast<const uint8_t*>(record);
      // The count is 16 bits, low byte first: bytes 2 and 0 give 2, bytes 2 and 1 give 258.
      line += " size=" + std::to_string(size) + " count=" + std::to_string(b[0] | b[1] << 8);
      break;
    }
    case cfx::kScModeResponse: {
      const auto* r = static_cast<const cfx::SmModeResponse*>(record);
      line += " answer=" + std::to_string(r->answer) + " accepted=" + std::to_string(r->accepted);
      break;
    }
    case cfx::kScNonStandard: {
      // If the data cannot be read as a program message, the line says own=0 and code=none but
      // still gives the length from the raw record. Word 3 is where the code passed to the ns
      // command comes out.
      auto m = cfx::ReadNonStandardIndication(record, size);
      const auto* ind = static_cast<const cfx::SmNonStandardIndication*>(record);
      line += " len=" + std::to_string(ind->dataLength) +
              " own=" + std::to_string(m && m->sender == cfx::ProgramT35()) +
              " code=" + (m ? Hex(m->words[3]) : std::string("none"));
      break;
    }
    default:
      break;
  }
  Print(line);
}

// The session-wide callback. The last two arguments change meaning with the message: for a call
// request and for remote capabilities they are a pointer and its size, for a failed call extra is
// the reason code.
void Advise(DWORD message, SMCALL call, LPARAM datum, LPARAM extra) {
  std::string line = "advise " + std::to_string(message);
  switch (message) {
    case cfx::kSmCallRequest: {
      auto info = cfx::ReadCallerRecord(reinterpret_cast<const void*>(datum), static_cast<size_t>(extra));
      {
        // The handle is stored before the line is printed, so a test that reads "advise 1" and
        // replies with answer or decline finds it in place.
        std::lock_guard lock(g_callLock);
        g_offered = call;
      }
      if (info) {
        line += " name=" + info->name + " ip=" + info->ipAddress;
        if (info->data) line += " email=" + info->data->email + " video=" + std::to_string(info->data->videoCall);
      }
      break;
    }
    case cfx::kSmCallFailed:
      line += " " + Hex(static_cast<uint32_t>(extra));
      break;
    case cfx::kSmRemoteCapabilities: {
      auto caps = cfx::ReadRemoteCapabilities(reinterpret_cast<const void*>(datum), static_cast<size_t>(extra));
      if (caps) {
        line += " count=" + std::to_string(caps->table ? caps->table->size() : 0);
        if (caps->table && !caps->table->empty()) {
          uint32_t maxBitrate = 0;  // the record's maximum bit rate: the peer's marker
          // The same number that the peer's InstallQuenby wrote as MaxBitrate. Both of its entries
          // carry it, so looking at the first is enough.
          std::memcpy(&maxBitrate, (*caps->table)[0].bytes + 28, sizeof maxBitrate);
          line += " marker=" + std::to_string(maxBitrate);
        }
        if (caps->address) line += " addr=" + Endpoint(caps->address->bytes);
      }
      // Read inside the callback on purpose: the line shows what the registry held at that moment,
      // which lets tests check that the peer's values are there before the program is told.
      line += " rem=" + RemoteVersion() + " mpi=" + RemoteIntervals();
      break;
    }
    case cfx::kSmCallConnected:
      line += " rem=" + RemoteVersion();
      break;
    default:
      break;
  }
  line += " call=" + std::to_string(reinterpret_cast<uintptr_t>(call));
  Print(line);
  // Comes after the advise line is printed, so the event itself is reported even though the
  // session goes away within its own callback.
  if (message == g_releaseOn) Print("released " + Rc(g_sm.smRelease(g_session)));
}

// Answers from the host: settings alone, so a name lookup never depends on a real name server.
// Addresses are held in network order.
class MapResolver : public qz::net::Resolver {
 public:
  std::map<std::string, uint32_t> names;
  bool HostName(std::string& name) override {
    name = "machine";
    return true;
  }
  // Returns 0 on success, otherwise a Winsock error code. A name that is not in the map is how
  // tests get an unreachable host.
  int Resolve(const std::string& name, std::string& canonical, std::vector<uint32_t>& addresses) override {
    auto it = names.find(name);
    if (it == names.end()) return 11001;  // WSAHOST_NOT_FOUND
    canonical = name;
    addresses = {it->second};
    return 0;
  }
};

// RegCreateKeyExA opens the key if it exists already, so repeated calls add values side by side
// under one key.
void SetDword(const char* keyPath, const std::string& name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void SetText(const char* keyPath, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  // The size of a REG_SZ value includes the closing NUL: "H263" is stored as 5 bytes.
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// The capability store is the real quenby.dll, put in the system folder as the set-up puts it, over
// two H.263 entries of the machine's own whose maximum bit rate is the machine's marker: SQCIF at every
// third picture, QCIF at every second.
bool InstallQuenby(int marker) {
  // CreateDirectoryA makes one level at a time, so the parent comes first. A folder that exists
  // already makes the call fail, which does no harm here.
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  CreateDirectoryA(qz::kSystemFolder, nullptr);
  const std::string target = std::string(qz::kSystemFolder) + "\\quenby.dll";
  // FALSE lets the copy replace an existing file. A failed copy ends the child with "ready
  // failed=quenby".
  if (!CopyFileA(qz::ToWindowsPath(QZ_QUENBY).c_str(), target.c_str(), FALSE)) return false;
  constexpr char kService[] = "VelorNetrelVideoH2631.0Src";
  const std::string velor = "SOFTWARE\\Velor\\QZRMS\\";
  SetText((velor + "MEDIATYPES\\VIDEO\\H323\\" + kService).c_str(), "", "");
  const std::string captable = velor + "Services\\" + kService + "\\captable";
  struct Entry {
    const char* name;
    const char* size;
    DWORD interval;
  };
  const Entry entries[] = {{"H263 SQCIF", "SqcifMPI", 3}, {"H263 QCIF", "QcifMPI", 2}};
  SetDword(captable.c_str(), "NumEntries", static_cast<DWORD>(std::size(entries)));
  // The captable only names its entries; the details sit under CodecCapabilities by that name. So
  // Entry0 holds "H263 SQCIF", and the key of that name gets SqcifMPI 3 and the marker as
  // MaxBitrate.
  for (size_t i = 0; i < std::size(entries); ++i) {
    SetText(captable.c_str(), "Entry" + std::to_string(i), entries[i].name);
    const std::string entry = velor + "CodecCapabilities\\" + entries[i].name;
    SetText(entry.c_str(), "CapabilityType", "H263");
    SetDword(entry.c_str(), entries[i].size, entries[i].interval);
    SetDword(entry.c_str(), "MaxBitrate", static_cast<DWORD>(marker));
  }
  return true;
}

// The module is never unloaded, because the pointers in g_sm stay in use until the process ends.
bool BindHalvor() {
  HMODULE m = LoadLibraryA(qz::ToWindowsPath(QZ_HALVOR).c_str());
  if (m == nullptr) return false;
  bool ok = true;
// The one name serves as struct field, as function type with _fn added, and, through #name, as the
// export to look up. Required and optional exports pass through the same test, so one missing from
// either list makes the result false.
#define HALVOR_BIND(name, result, params)                                       \
  g_sm.name = reinterpret_cast<HalvorApi::name##_fn>(GetProcAddress(m, #name)); \
  ok = ok && g_sm.name != nullptr;
  QZ_HALVOR_REQUIRED(HALVOR_BIND)
  QZ_HALVOR_OPTIONAL(HALVOR_BIND)
#undef HALVOR_BIND
  return ok;
}

// Returns a copy, so the lock is not held during the API call that uses it. The result is null
// before the first call and after a hangup.
SMCALL Current() {
  std::lock_guard lock(g_callLock);
  return g_call;
}

uint32_t Ipv4(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

// Returns 1 for quit and 0 for everything else. An unknown verb prints nothing, so a test waiting
// for its answer would get none. Numbers left out of a command stay at their initial 0.
int RunCommand(const std::string& line, const std::string& ownAddress, const std::string& callerName) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  // Static because the blocks point at one another and some addresses outlive the command:
  // channelBlock, for one, is handed back in the open ack, long after open has returned.
  static cfx::CallData callData;
  static cfx::SmNonStandardParam parameter;
  static cfx::SmAddress destination;
  static cfx::SmCallSetupBlock setup;
  static cfx::SmAcceptBlock accept;
  static uint8_t channelBlock[56];
  static std::vector<uint8_t> modes;
  // Shows up as ctx=81 in every session line, proof that the context arrives unchanged.
  const auto context = reinterpret_cast<void*>(uintptr_t{0x51});
  if (verb == "call") {
    std::string where, kind;
    in >> where >> kind;
    // Stays 0 when the command names no port, which leaves the choice to halvor.dll and its
    // SignallingPort setting.
    uint16_t port = 0;
    if (const size_t colon = where.find(':'); colon != std::string::npos) {
      // The port is read before the text is cut at the colon, as the cut removes it.
      port = static_cast<uint16_t>(std::atoi(where.c_str() + colon + 1));
      where.resize(colon);
    }
    // The last argument is true unless the word "video" was given, so a plain call shows up as
    // video=0 at the callee.
    callData = cfx::BuildCallData("ann@example.org", "ils.example.org", kind != "video");
    const cfx::T35Triple t35 = cfx::ProgramT35();
    // Holds a pointer into callData, so callData must not be rebuilt between this line and
    // smMakeCall.
    parameter = {callData.data(), static_cast<uint32_t>(callData.size()), t35.country, t35.extension, t35.manufacturer};
    cfx::MakeTextAddress(where, port, &destination);
    setup = {};
    setup.destination = &destination;
    setup.callingName = callerName.c_str();
    setup.nonStandard = &parameter;
    const LONG rc = g_sm.smMakeCall(g_session, &setup);
    // Only a call that was placed replaces g_call and gets a session callback; after a failure the
    // earlier handle stays.
    if (rc == 0) {
      std::lock_guard lock(g_callLock);
      g_call = setup.call;
      g_sm.scRegisterSessCallback(g_call, context, SessionCallback);
    }
    Print("call " + Rc(rc) + " call=" + std::to_string(reinterpret_cast<uintptr_t>(setup.call)));
  } else if (verb == "answer" || verb == "decline") {
    std::string option;
    DWORD reason = 0;
    if (verb == "decline")
      in >> reason;
    else
      in >> option;
    SMCALL offered;
    {
      std::lock_guard lock(g_callLock);
      // Copied out so that the lock is free again while smAcceptCall runs.
      offered = g_offered;
    }
    accept = {};
    // One function serves both verbs: the fourth argument says whether to take the call, and
    // reason matters to the caller only on a decline. With 0 the caller hears that it was
    // declined, with 19 that nobody answered.
    const LONG rc = g_sm.smAcceptCall(g_session, offered, &accept, verb == "answer", reason);
    if (rc == 0) {  // the program keeps the block's handle either way
      std::lock_guard lock(g_callLock);
      g_call = accept.call;
      // With nocb the callback is left for the register command, so a test can check that session
      // messages wait until then.
      if (verb == "answer" && option != "nocb") g_sm.scRegisterSessCallback(g_call, context, SessionCallback);
    }
    Print(verb + " " + Rc(rc));
  } else if (verb == "register") {
    Print("register " + Rc(g_sm.scRegisterSessCallback(Current(), context, SessionCallback)));
  } else if (verb == "hangup") {
    SMCALL call = Current();
    // Has to come before the hangup, since the ended call's handle no longer leads to the block.
    g_sm.scGetVisualIndicatorPointer(call, &g_indicators);
    const LONG rc = g_sm.smHangupCall(g_session, call, 1);
    // Taken only once smHangupCall has returned, so an Advise that needs the lock meanwhile is not
    // held up.
    std::lock_guard lock(g_callLock);
    g_lastEnded = call;
    g_call = nullptr;
    Print("hangup " + Rc(rc));
  } else if (verb == "open") {
    // Only the first byte is set, to 7, and the peer prints it back as cap=7.
    uint8_t capability[cfx::kCapabilityRecordSize] = {7};
    // Only the RTCP address is given. The peer reports rtp one port lower, at 5000.
    const cfx::SmAddress rtcp = cfx::MakeIpv4Address(Ipv4(ownAddress), 5001);
    DWORD channel = 0;
    const LONG rc =
        g_sm.scH245OpenChannel(Current(), Current(), &channel, 2, 0, 1, capability, &rtcp, 0, 100, channelBlock);
    Print("open " + Rc(rc) + " ch=" + std::to_string(channel) +
          " block=" + std::to_string(reinterpret_cast<uintptr_t>(channelBlock)));
  } else if (verb == "accept") {
    DWORD channel = 0;
    in >> channel;
    const cfx::SmAddress rtp = cfx::MakeIpv4Address(Ipv4(ownAddress), 6000);
    const cfx::SmAddress rtcp = cfx::MakeIpv4Address(Ipv4(ownAddress), 6001);
    Print("accept " + Rc(g_sm.scH245AcceptChannel(Current(), channel, &rtp, &rtcp, 100)));
  } else if (verb == "reject") {
    DWORD channel = 0, cause = 0;
    in >> channel >> cause;
    Print("reject " + Rc(g_sm.scH245RejectChannel(Current(), channel, cause)));
  } else if (verb == "close") {
    DWORD channel = 0;
    in >> channel;
    Print("close " + Rc(g_sm.scH245CloseChannel(Current(), channel)));
  } else if (verb == "flow") {
    DWORD channel = 0, rate = 0;
    in >> channel >> rate;
    Print("flow " + Rc(g_sm.scH245FlowControl(Current(), channel, rate)));
  } else if (verb == "misc") {
    uint32_t type = 0, value = 0;
    in >> type >> value;
    // Type and value are cut to 16 bits, so 65536 would be sent as 0.
    const cfx::SmMiscCommand command{0, static_cast<uint16_t>(type), static_cast<uint16_t>(value)};
    Print("misc " + Rc(g_sm.scH245MiscellaneousCommand(Current(), Current(), 0, &command, sizeof command)));
  } else if (verb == "mode") {
    size_t count = 0;
    in >> count;
    // Zeroing the buffer also clears the high byte of the count, so setting modes[0] is enough for
    // counts up to 255. Two entries make 220 bytes; 17 is used to see the request refused.
    modes.assign(cfx::kModeEntriesOffset + count * cfx::kModeEntrySize, 0);
    modes[0] = static_cast<uint8_t>(count);
    Print("mode " +
          Rc(g_sm.scH245RequestMode(Current(), Current(), 1, modes.data(), static_cast<DWORD>(modes.size()))));
  } else if (verb == "moderesp") {
    DWORD answer = 0;
    in >> answer;
    Print("moderesp " + Rc(g_sm.scH245RequestModeResponse(Current(), Current(), answer)));
  } else if (verb == "ns") {
    uint32_t code = 0;
    in >> std::hex >> code;
    const auto data = cfx::BuildProgramMessage(1, code, 7);
    const cfx::T35Triple t35 = cfx::ProgramT35();
    const cfx::SmNonStandardParam p{data.data(), static_cast<uint32_t>(data.size()), t35.country, t35.extension,
                                    t35.manufacturer};
    Print("ns " + Rc(g_sm.scH245SendNonStandardMessage(Current(), Current(), 2, &p)));
  } else if (verb == "stale") {
    SMCALL old;
    {
      std::lock_guard lock(g_callLock);
      old = g_lastEnded;
    }
    DWORD volume = 0, channel = 0;
    const BYTE* block = nullptr;
    // A handle value that halvor.dll did not give out, used once as a call and once as a session.
    // All the calls below are expected to return an error.
    const auto forged = reinterpret_cast<SMCALL>(uintptr_t{0x7777});
    Print("stale hangup=" + Rc(g_sm.smHangupCall(g_session, old, 1)) +
          " volume=" + Rc(g_sm.scGetAudioVolume(old, &volume)) + " open=" +
          Rc(g_sm.scH245OpenChannel(old, old, &channel, 2, 0, 1, channelBlock, channelBlock, 0, 1, nullptr)) +
          " indicator=" + Rc(g_sm.scGetVisualIndicatorPointer(old, &block)) +
          " forged=" + Rc(g_sm.scSetAudioVolume(forged, 1)) +
          " session=" + Rc(g_sm.smStopListen(reinterpret_cast<SMSESSION>(uintptr_t{0x7777}), 0)));
  } else if (verb == "indicators") {
    // The live call's block, else the one kept from the last call.
    const BYTE* block = nullptr;
    // On failure the pointer saved by hangup stays in place, which is what makes the late read
    // possible.
    if (g_sm.scGetVisualIndicatorPointer(Current(), &block) == 0) g_indicators = block;
    uint32_t sum = 0;
    // A sum of 0 means that all 52 bytes are zero or that there is no block; held tells the two
    // apart.
    for (int i = 0; g_indicators != nullptr && i < 52; ++i) sum += g_indicators[i];
    auto word = [](size_t at) {
      return g_indicators == nullptr ? 0u : *reinterpret_cast<const uint32_t*>(g_indicators + at);
    };
    Print("indicators held=" + std::to_string(g_indicators != nullptr) + " sum=" + std::to_string(sum) +
          " sending=" + std::to_string(word(8)) + " receiving=" + std::to_string(word(12)) +
          " sendLevel=" + std::to_string(word(20)) + " receiveLevel=" + std::to_string(word(24)));
  } else if (verb == "devices") {
    // As the program's IsWaveDeviceInUse asks.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    HWAVEIN waveIn = nullptr;
    HWAVEOUT out = nullptr;
    // Opening the device is the test: any error counts as used. A device that opens is closed at
    // once, or the probe itself would keep the card from a call.
    const bool inFree = waveInOpen(&waveIn, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
    if (inFree) waveInClose(waveIn);
    const bool outFree = waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
    if (outFree) waveOutClose(out);
    Print("devices in=" + std::string(inFree ? "free" : "used") + " out=" + (outFree ? "free" : "used"));
  } else if (verb == "measure") {
    const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
    // Adding 0.5 rounds to the nearest whole number, so 1249.7 is printed as 1250 instead of 1249.
    Print("measure samples=" + std::to_string(m.samples) + " peak=" + std::to_string(m.peak) +
          " frequency=" + std::to_string(static_cast<int>(m.frequency + 0.5)));
  } else if (verb == "mute" || verb == "unmute") {
    Print(verb + " " + Rc(verb == "mute" ? g_sm.scMuteAudio(Current(), 1) : g_sm.scUnMuteAudio(Current(), 1)));
  } else if (verb == "volume") {
    DWORD volume = 0;
    in >> volume;
    Print("volume " + Rc(g_sm.scSetAudioVolume(Current(), volume)));
  } else if (verb == "listen") {
    cfx::SmAddress addresses[2];
    // Goes in as the room in the array and comes back as the number of addresses filled in.
    DWORD count = 2;
    const LONG rc = g_sm.smGetListenAddrs(g_session, addresses, &count);
    Print("listen " + Rc(rc) + " count=" + std::to_string(count) +
          " at=" + (count > 0 ? Endpoint(addresses[0].bytes) : ""));
  } else if (verb == "rem") {
    Print("rem " + RemoteVersion() + " mpi=" + RemoteIntervals());
  } else if (verb == "breaksocket") {
    std::string peer;
    in >> peer;
    Print("breaksocket " + std::to_string(qztest::BreakOwnConnectionsTo(peer)));
  } else if (verb == "counts") {
    Print("counts " + Counts());
  } else if (verb == "release") {
    const LONG rc = g_sm.smRelease(g_session);
    // g_session keeps its old value on purpose: the second release must report an error, not
    // succeed again. The counts and the registry value are read after both.
    const LONG again = g_sm.smRelease(g_session);
    Print("release " + Rc(rc) + " again=" + Rc(again) + " " + Counts() + " rem=" + RemoteVersion());
  } else if (verb == "quit") {
    return 1;
  }
  return 0;
}

}  // namespace

// The exit code is 2 without an address, 3 if the set-up fails, otherwise 0. Settings are applied
// before the session is created, so that it starts with them in place.
QZTEST_CHILD_ROLE(halvor_instance) {
  if (args.empty()) return 2;
  const std::string ownAddress = args[0];
  std::string callerName = "Ann";
  auto resolver = std::make_shared<MapResolver>();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const size_t eq = a.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first equals sign and keeps the value as it is, blanks included, which the
    // codec name test relies on.
    const std::string name = a.substr(0, eq), value = a.substr(eq + 1);
    if (name == "marker") {
      g_marker = std::atoi(value.c_str());
    } else if (name == "releaseOn") {
      g_releaseOn = static_cast<DWORD>(std::atoi(value.c_str()));
    } else if (name == "name") {
      callerName = value;
    } else if (name.rfind("host:", 0) == 0) {
      // Drops the five characters of "host:". Ipv4 gives host order, and the swap stores the
      // network order that MapResolver hands out.
      resolver->names[name.substr(5)] = htonl(Ipv4(value));
    } else if (name.rfind("card:", 0) == 0) {
      SetDword(qz::mm::kSoundCardKey, name.substr(5), static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0)));
    } else if (name.rfind("Lcl_", 0) == 0) {
      // Base 0 accepts both decimal and 0x forms, as in 0x000B0002. The Lcl_ prefix stays part of
      // the value's name.
      SetDword(kTermcaps, name, static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0)));
    } else if (name == "AudioCodecs") {
      // Needs its own branch ahead of the last one, which would turn the codec names into the
      // number 0.
      SetText("SOFTWARE\\Velor\\Halvor\\Stand-in", name, value);
    } else {
      SetDword("SOFTWARE\\Velor\\Halvor\\Stand-in", name, static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0)));
    }
  }
  qz::net::SetResolver(resolver);
  if (!InstallQuenby(g_marker)) {
    Print("ready failed=quenby");
    return 3;
  }
  if (!BindHalvor()) {
    Print("ready failed=bind");
    return 3;
  }
  // Taken before smCreate, so it leaves out whatever the session starts.
  const std::string before = Counts();
  g_session = g_sm.smCreate();
  // Set before listening starts, so that the first incoming call already finds a callback.
  g_sm.smSetSessionAdvise(g_session, Advise);
  g_sm.smSetUserName(g_session, callerName.c_str());
  const cfx::SmAddress listen = cfx::MakeIpv4Address(Ipv4(ownAddress), 0);
  const LONG rc = g_sm.smStartListen(g_session, &listen);
  Print("ready " + Rc(rc) + " " + before);
  // Also ends when the parent closes the pipe, so a child whose test is over still reaches the
  // release below.
  for (std::string line; std::getline(std::cin, line);) {
    if (RunCommand(line, ownAddress, callerName) != 0) break;
  }
  // As the program's own Release does: a call in progress ends and the sound card is let go before
  // the process does.
  g_sm.smRelease(g_session);
  return 0;
}

}  // namespace halvortest
