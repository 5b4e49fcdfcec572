// zqv.dll, the video communication control: instances by handle, capture windows, the video streams
// of a call (sending the camera, receiving into a display-only window), the controls, the H.245
// requests through the comm block's control entry, stills, line quality and picture conversion
// (backends/README.md).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "backends/support/h324settings.h"
#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/records.h"
#include "recording.h"
#include "capture.h"
#include "comm_transport.h"
#include "h324_transport.h"
#include "core/convert.h"
#include "core/stream.h"
#include "core/transport.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "mm/vfw.h"
#include "modules/export.h"
#include "registry/registry.h"
#include "stills.h"
#include "streams.h"
#include "user/user.h"

// Declared ahead because the H.324 message handling below applies the peer's requests through the
// same entry the program calls.
QZ_EXPORT int zqvControl(ZQVHANDLE handle, int code, LPARAM v1, LPARAM v2, LPARAM v3, LPARAM v4);

namespace {

constexpr char kLineQualityName[] = "Video line quality indication ZQV";
constexpr char kChannelListenName[] = "Channel Open Indication Listen ZQV";
constexpr char kTermcapsKey[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";
constexpr uint32_t kDefaultRateUnit = 10;  // 19.8 kbit/s
// kStillsOnly and kStartPaused are read from the flags of zqvStartSendingVideoEx; kMirrored,
// kUpsideDown and kSnapshotButton are read from those of zqvRegisterHwndEx.
constexpr DWORD kStillsOnly = 0x1;
constexpr DWORD kStartPaused = 0x10;
constexpr DWORD kMirrored = 0x4;
constexpr DWORD kUpsideDown = 0x4000;
constexpr DWORD kSnapshotButton = 0x8000;
// Four-character codes are stored lowest byte first: 0x48 is H, 0x32 is 2, 0x36 is 6 and 0x33 is
// 3.
constexpr DWORD kFourccH263 = 0x33363248;  // "H263"
// The other names a peer's format choice may give the stream; it is H.263 all the same.
constexpr DWORD kFourccQlvc = 0x43564C51;  // "QLVC"
constexpr DWORD kFourccQlvr = 0x52564C51;  // "QLVR"

// One video object of the program, held by shared_ptr so that a call in progress outlives a
// release. Its mutex is not recursive and is taken again inside the callbacks given to
// SendStream::With, so code copies send out and unlocks before it calls With. Streams, too, are
// moved out under the lock and ended after it.
struct Instance {
  std::string settingsPath;
  std::string name;
  // Shared with the handlers of streams and windows, which can hold it longer than the instance
  // lives; zqvRelease empties it so that late events reach nobody.
  std::shared_ptr<zqv::CallbackGate> gate = std::make_shared<zqv::CallbackGate>();
  std::mutex mutex;  // everything below
  std::shared_ptr<zqv::CaptureWindow> capture;  // the instance's capture window (or one it took over)
  // False after ZQV_CNTL_ATTACH_AVICAP, when the window belongs to another instance and must not
  // be closed from here.
  bool ownsCapture = true;
  bool registered = false;
  // Kept so that ZQV_CNTL_MIRROR can change its own bit and pass the upside-down bit on unchanged.
  DWORD playFlags = 0;
  // Zero means that no size was given; CodedSizeOf then derives one from the capture format.
  int codedWidth = 0, codedHeight = 0;
  cfx::CommBlock* commBlock = nullptr;
  // On an H.324 call (from ZQV_CNTL_INIT_H324COMM to its shutdown): the streams go through the
  // modem's multiplex, named by the channel block's link token; there is no comm block then.
  bool h324 = false;
  // Sending.
  std::shared_ptr<zqv::SendStream> send;
  // A borrowed pointer to the program's block, dropped by TakeStreams together with the stream. It
  // stays null on an H.324 call, where the block has another layout.
  cfx::ChannelBlock* sendBlock = nullptr;
  uint32_t rateUnit = kDefaultRateUnit;
  // -1 until a start call or a control sets a value from 0 to 10000.
  int quality = -1;
  uint32_t targetMs = 0;
  bool paused = false;
  // Receiving.
  std::unique_ptr<zqv::ReceiveStream> receive;
  // Null while receiving over H.324, so a null here does not mean that no stream runs; receive
  // tells that.
  cfx::ChannelBlock* receiveBlock = nullptr;
  std::unique_ptr<zqv::StillSender> still;
  // Picture-size requests held back for a test, and what ends their wait early.
  std::vector<std::thread> held;
  HANDLE heldStop = nullptr;
  ~Instance() {
    // The event is manual-reset, so one signal wakes all held requests at once and the joins below
    // need not sit out their delays.
    if (heldStop) SetEvent(heldStop);
    for (std::thread& t : held) {
      // A held thread takes a reference through Find while it sends. If that is the last one, this
      // destructor runs on that very thread, which cannot join itself.
      if (t.get_id() == std::this_thread::get_id())
        t.detach();  // the held request let the instance go
      else if (t.joinable())
        t.join();
    }
    // Closed only after the joins, because the threads wait on this handle. A detached thread is
    // already past its wait.
    if (heldStop) CloseHandle(heldStop);
    still.reset();
    receive.reset();
    if (capture) {
      // The tap holds a reference to the send stream; clearing it stops the window from offering
      // frames and from keeping that stream alive.
      zqv::SetFrameTap(*capture, nullptr);
      if (ownsCapture) zqv::CloseCaptureWindow(*capture);
    }
  }
};

// Handles are never reused, so a released one names nothing.
struct Table {
  // Guards the whole table. CommOf takes it while an instance's mutex is held, so the order is
  // instance first, table second; taking an instance's mutex under this one could deadlock.
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<Instance>> instances;
  // Starts at 1, so a null handle matches no instance.
  uintptr_t next = 1;
  cfx::CommBlock* lastCommBlock = nullptr;  // the call's, for instances that were given none
  bool lastCallH324 = false;                // the kind of call communication last started for
};
Table& Instances() {
  // The loopback first, so that it is destroyed after the instances that may still hold streams.
  static Table& table = []() -> Table& {
    zqv::EnsureLoopback();
    static Table t;
    return t;
  }();
  return table;
}

// The returned reference keeps the instance alive for the caller's whole call, even when another
// thread releases the handle meanwhile. Null, unknown and released handles give nullptr.
std::shared_ptr<Instance> Find(ZQVHANDLE handle) {
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  auto it = t.instances.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.instances.end() ? nullptr : it->second;
}

// A snapshot, so that callers can lock instances and call into the program without holding the
// table's mutex. An instance released meanwhile may still be in it.
std::vector<std::shared_ptr<Instance>> AllInstances() {
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  std::vector<std::shared_ptr<Instance>> all;
  for (auto& [id, i] : t.instances) all.push_back(i);
  return all;
}

constexpr char kDisplayOnlyName[] = "Display only";
constexpr char kReceiveOnlyName[] = "Receive only";

// Copies at most size - 1 characters and terminates the result: "Display only" into 5 bytes
// becomes "Disp". A null or empty target is left alone.
void CopyCut(const char* text, LPSTR out, int size) {
  if (out == nullptr || size <= 0) return;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

template <class T>
bool WriteOut(LPARAM address, T value) {
  // T sets how many bytes are written at the caller's address, which is why callers spell it out:
  // WriteOut<DWORD> writes 4. A zero address is reported and nothing is written.
  if (address == 0) return false;
  std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
  return true;
}

// A missing key, a missing value, a value of another type and one longer than 4 bytes all read as
// 0, so callers cannot tell them from a stored 0.
DWORD TermcapValue(const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTermcapsKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

// The same value of the H.324 settings the program keeps (0 when missing).
DWORD H324SettingValue(const char* name) {
  const std::optional<std::string> path = backend::H324SettingsPath();
  HKEY k = nullptr;
  if (!path || RegOpenKeyExA(HKEY_LOCAL_MACHINE, path->c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

bool AnyCaptureDriver() {
  char name[80];
  // The upper bound is inclusive, as in zqvcapGetDriverDescription, so this finds just the drivers
  // that function can describe.
  for (WORD i = 0; i <= kMaxCaptureDriverIndex; ++i)
    if (capGetDriverDescriptionA(i, name, sizeof name, nullptr, 0)) return true;
  return false;
}

// ---- The H.245 requests, through the comm block's control entry ----

cfx::CommBlock* CommOf(Instance& i) {
  // Callers hold i.mutex. The fallback serves instances that never got ZQV_CNTL_INIT_H323COMM, or
  // lost their block in a shutdown.
  if (i.commBlock != nullptr) return i.commBlock;
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  return t.lastCommBlock;
}

// The caller holds i.mutex. The sending channel is preferred when both run; 0 stands for neither,
// which is also the answer on H.324 as both blocks are null there.
uint32_t ChannelOf(Instance& i) {
  if (i.sendBlock != nullptr) return i.sendBlock->channelNumber;
  if (i.receiveBlock != nullptr) return i.receiveBlock->channelNumber;
  return 0;
}

// Gives -1 when there is no comm block or no entry in it, so callers need one test: a result of 0
// or more is success.
LONG Request(cfx::CommBlock* comm, DWORD kind, const void* record, DWORD_PTR value) {
  if (comm == nullptr || comm->control == nullptr) return -1;
  return comm->control(comm, kind, record, value);
}

// On an H.324 call the same requests go as the video control's own records on the multiplex's control
// channel, and the far end's video control answers them itself (the program has no session there).
enum H324Record : uint8_t {
  kH324Message = 1,       // channel, code word, parameter: 32-bit words
  kH324ModeRequest = 2,   // the mode data as a mode request carries it
  kH324ModeResponse = 3,  // 1 accepted, 2 rejected
};

// An instance between its streams (a still session stops the camera's sending before it asks) speaks
// on the call communication last started for, as it does with the comm block over H.323.
bool OnH324Call(Instance& i) {
  {
    // Takes the instance's mutex itself, so callers must not hold it. The instance's own H.324
    // mode is asked first, then its own comm block, and only an instance with neither goes by the
    // last call.
    std::lock_guard lock(i.mutex);
    if (i.h324) return true;
    if (i.commBlock != nullptr) return false;
  }
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  return t.lastCallH324;
}

// Looks at the instance's own mode alone, without OnH324Call's fallback to the last call.
bool InH324Mode(Instance& i) {
  std::lock_guard lock(i.mutex);
  return i.h324;
}

// A record is the kind byte followed by the body: a message of three words has 12 body bytes and
// makes a 13-byte record, the size OnH324Record checks for.
bool SendH324(H324Record kind, const void* body, size_t size) {
  std::vector<uint8_t> record(1 + size);
  record[0] = kind;
  if (size != 0) std::memcpy(record.data() + 1, body, size);
  return zqv::SendH324Control(record.data(), record.size());
}

bool SendH324Message(uint32_t codeWord, uint32_t parameter) {
  // The channel word is 0, as the receiving side reads just the second and third words.
  const uint32_t words[3] = {0, codeWord, parameter};
  return SendH324(kH324Message, words, sizeof words);
}

// The program's own message (five words) to the peer: the result of the control entry.
int SendProgramMessage(Instance& i, uint32_t codeWord, uint32_t parameter) {
  if (OnH324Call(i)) return SendH324Message(codeWord, parameter) ? ZQV_ERR_OK : ZQV_ERR_COMM_CANT_SEND_CUSTOM_PDU;
  cfx::CommBlock* comm;
  uint32_t channel;
  {
    // Held only while the two values are read. The request runs unlocked, since a control entry
    // that called back into this control would otherwise block on the same mutex.
    std::lock_guard lock(i.mutex);
    comm = CommOf(i);
    channel = ChannelOf(i);
  }
  if (comm == nullptr) return ZQV_ERR_COMM_UNINITIALIZED;
  const auto data = cfx::BuildProgramMessage(channel, codeWord, parameter);
  const cfx::T35Triple t35 = cfx::ProgramT35();
  cfx::ControlNonStandard r{};
  r.first = cfx::kControlNonStandard;
  r.t35Country = t35.country;
  r.t35Extension = t35.extension;
  r.manufacturer = t35.manufacturer;
  r.length = static_cast<uint16_t>(data.size());
  // The record points into data and does not own it, so data has to outlive the Request call
  // below.
  r.data = data.data();
  return Request(comm, cfx::kControlKindMessage, &r, 0) >= 0 ? ZQV_ERR_OK : ZQV_ERR_COMM_CANT_SEND_CUSTOM_PDU;
}

// The channel number goes twice: inside the command record, and as the value passed beside it. The
// result is dropped; a failed request leaves the picture as it is.
void AskFastUpdate(cfx::CommBlock* comm, uint32_t channel) {
  cfx::ControlMiscCommand r{};
  r.first = cfx::kControlMiscCommand;
  const cfx::SmMiscCommand command{channel, cfx::kMiscFastPictureUpdate, 0};
  std::memcpy(r.command, &command, sizeof command);
  Request(comm, cfx::kControlKindMessage, &r, channel);
}

// The answer is 1 for accepted and 2 for rejected on both kinds of call. Without a comm block
// Request gives -1, which comes out as ZQV_ERR_COMM_COMMAND.
int AnswerModeRequest(Instance& i, bool accept) {
  if (OnH324Call(i)) {
    const uint8_t answer = accept ? 1 : 2;
    return SendH324(kH324ModeResponse, &answer, 1) ? ZQV_ERR_OK : ZQV_ERR_COMM_COMMAND;
  }
  cfx::CommBlock* comm;
  {
    std::lock_guard lock(i.mutex);
    comm = CommOf(i);
  }
  cfx::ControlModeResponse r{};
  r.first = cfx::kControlModeResponse;
  r.answer = accept ? 1 : 2;
  return Request(comm, cfx::kControlKindModeResponse, &r, 0) >= 0 ? ZQV_ERR_OK : ZQV_ERR_COMM_COMMAND;
}

// H.263 source formats the mode request can name: resolution 1 SQCIF, 2 QCIF, 3 CIF.
int ModeResolution(int w, int h) {
  // Both sides must match exactly; 320x240 gives 0, and RequestPictureSize then sends the
  // program's own message instead.
  if (w == 128 && h == 96) return 1;
  if (w == 176 && h == 144) return 2;
  if (w == 352 && h == 288) return 3;
  return 0;
}

int RequestModeOfSize(Instance& i, int resolution) {
  cfx::CommBlock* comm;
  uint32_t bitRate;
  {
    std::lock_guard lock(i.mutex);
    comm = CommOf(i);
    // The request is about what the peer sends, so the limit is that of the receiving channel; it
    // is 0 when there is no such block, as on H.324.
    bitRate = i.receiveBlock != nullptr ? i.receiveBlock->maxBitRate : 0;
  }
  // A word, then the mode data: the count and two entries (the H.263 picture and the second kind).
  std::vector<uint8_t> block(4 + cfx::kModeEntriesOffset + 2 * cfx::kModeEntrySize, 0);
  // Skips the leading word. The comm block's record gets the whole block, while the H.324 record
  // carries the mode data from here on.
  uint8_t* modes = block.data() + 4;
  auto put16 = [](uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); };
  put16(modes, 2);
  uint8_t* picture = modes + cfx::kModeEntriesOffset;
  put16(picture + 4, 2);
  put16(picture + 8, 4);
  put16(picture + 14, static_cast<uint16_t>(resolution));
  // The field has 16 bits, so the rate is capped first: 70000 becomes 65535, where a bare cast
  // would leave 4464.
  put16(picture + 18, static_cast<uint16_t>(std::min<uint32_t>(bitRate, 0xFFFF)));
  uint8_t* second = picture + cfx::kModeEntrySize;
  put16(second + 4, 3);
  put16(second + 8, 12);
  put16(second + 12, 1);
  if (OnH324Call(i)) {
    return SendH324(kH324ModeRequest, modes, cfx::kModeEntriesOffset + 2 * cfx::kModeEntrySize) ? ZQV_ERR_OK
                                                                                                 : ZQV_ERR_COMM_COMMAND;
  }
  cfx::ControlRequestMode r{};
  r.first = cfx::kControlRequestMode;
  r.block = block.data();
  return Request(comm, cfx::kControlKindRequestMode, &r, 0) >= 0 ? ZQV_ERR_OK : ZQV_ERR_COMM_COMMAND;
}

// ---- Streams ----

void ReportLineQuality(const zqv::LineQuality& q) {
  // The report goes to instances by their name, whichever instance the stream belongs to.
  // AllInstances gives a copy, so the program may call back into the control from its handler.
  for (auto& i : AllInstances())
    if (i->name == kLineQualityName) i->gate->Call(ZQV_CB_VIDEO_LINE_QUALITY, q.percent, q.jitterMs);
}

// The line's data channel opened or closed: a = 0, b = 1 name it (the program's channel test).
void ReportDataChannel(bool open) {
  for (auto& i : AllInstances())
    if (i->name == kChannelListenName)
      i->gate->Call(open ? ZQV_CB_OPEN_CHANNEL_INDICATION : ZQV_CB_CLOSE_CHANNEL_INDICATION, 0, 1);
}

// Moves the instance's streams out under its lock; they end when the caller drops them.
struct Streams {
  // Members are destroyed in reverse order, so the still sender goes first and the send stream it
  // works on goes last.
  std::shared_ptr<zqv::SendStream> send;
  std::unique_ptr<zqv::ReceiveStream> receive;
  std::unique_ptr<zqv::StillSender> still;
};
// The streams must end outside the lock: a still sender's message handler goes through
// SendProgramMessage, which takes i.mutex, so waiting for it here could deadlock. Asking for a
// stream that does not run gives a null pointer.
Streams TakeStreams(Instance& i, bool sending, bool receiving) {
  Streams s;
  std::lock_guard lock(i.mutex);
  if (sending) {
    // The tap holds its own reference to the stream; unless it is cleared, the window would go on
    // feeding the stream after the caller dropped it.
    if (i.capture) zqv::SetFrameTap(*i.capture, nullptr);
    s.send = std::move(i.send);
    s.still = std::move(i.still);
    i.sendBlock = nullptr;
  }
  if (receiving) {
    s.receive = std::move(i.receive);
    i.receiveBlock = nullptr;
  }
  return s;
}

// Runs from the display window's hook, with the channel block passed as an LPARAM. It replaces a
// running receive stream, and any failure after that point leaves the instance without one.
bool StartReceiving(const std::weak_ptr<Instance>& weak, LPARAM channel) {
  auto i = weak.lock();
  if (!i) return false;
  Streams old = TakeStreams(*i, false, true);
  // Ended before the new transport is made, so that the old and the new stream do not run side by
  // side on the channel.
  old.receive.reset();
  auto* block = reinterpret_cast<cfx::ChannelBlock*>(channel);
  std::shared_ptr<zqv::CaptureWindow> capture;
  cfx::CommBlock* comm;
  {
    std::lock_guard lock(i->mutex);
    capture = i->capture;
    comm = CommOf(*i);
  }
  if (!capture) return false;
  bool h324;
  {
    std::lock_guard lock(i->mutex);
    h324 = i->h324;
  }
  // The leading true asks for a receiving transport; zqvStartSendingVideoEx passes false.
  zqv::TransportRequest request{true, h324 ? nullptr : block, comm, i->settingsPath};
  if (h324) {
    // The block is the H.324 one: it names the link, and holds nothing of an H.323 channel.
    request.h324Link = zqv::H324LinkOf(reinterpret_cast<void*>(channel));
    if (request.h324Link == 0) return false;
    // From here on a null block stands for H.324: the channel number becomes 0 and no receiveBlock
    // is stored.
    block = nullptr;
  }
  auto transport = zqv::MakeTransport(request);
  if (!transport) return false;
  zqv::MediaTransport* const path = transport.get();  // lives as long as the stream's thread
  std::shared_ptr<zqv::PictureLog> log;
  if (zqv::RecordingWanted(i->settingsPath)) log = std::make_shared<zqv::PictureLog>(i->name);
  const BITMAPINFOHEADER format = zqv::FormatOf(*capture);
  const uint32_t channelNumber = block != nullptr ? block->channelNumber : 0;
  std::shared_ptr<zqv::CallbackGate> gate = i->gate;
  zqv::ReceiveHandlers handlers;
  // The handler holds the gate and the window but not the instance. The instance owns the stream,
  // so a strong reference back would keep both alive for good. comm is a plain pointer, which is
  // why Shutdown ends the streams before it forgets the block.
  handlers.onPackets = [gate, capture, comm, channelNumber, log, path](const zqv::ReceiveEvents& e,
                                                                       const zqv::I420Frame& f) {
    if (e.waitingForKeyFrame) gate->Call(ZQV_CB_INCOMING_VIDEO_WAITING_FOR_KEYFRAME, 0, 0);
    // The transport gets the first chance to ask for a key frame. Only if it declines, and a comm
    // block exists, does the request go out as a control message.
    if (e.askFastUpdate && !path->AskKeyFrame() && comm != nullptr) AskFastUpdate(comm, channelNumber);
    // The picture is shown before the key frame is reported, so a program that reacts to the
    // report finds it in the window.
    if (e.shown) {
      zqv::ShowPicture(*capture, f);
      if (log) log->Add(f);
    }
    if (e.gotKeyFrame) gate->Call(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0, 0);
    if (e.resolutionChanged) {
      // The size is packed with the height in the high half: 352x288 is 288 << 16 | 352, or
      // 0x01200160.
      gate->Call(ZQV_CB_INCOMING_VIDEO_RESOLUTION_CHANGE, static_cast<LPARAM>(uint32_t(f.height) << 16 | uint32_t(f.width)),
                 0);
    }
  };
  handlers.onLineQuality = ReportLineQuality;
  handlers.onEnd = [capture] { zqv::ReportCaptureEnd(*capture); };
  // A top-down bitmap has a negative biHeight, so its magnitude is taken.
  auto stream = std::make_unique<zqv::ReceiveStream>(std::move(transport), std::move(handlers), format.biWidth,
                                                     std::abs(format.biHeight));
  if (!stream->Running()) return false;
  std::lock_guard lock(i->mutex);
  // The stream runs before it is stored here. Its handlers may thus fire early, which is harmless
  // because they do not look at the instance's receive field.
  i->receive = std::move(stream);
  i->receiveBlock = block;
  return true;
}

bool StopReceiving(const std::weak_ptr<Instance>& weak) {
  auto i = weak.lock();
  // The temporary Streams is destroyed at the end of this expression, so the receive stream has
  // ended when the function returns. The result is false when none was running.
  return i && TakeStreams(*i, false, true).receive != nullptr;
}

// Hooks a display-only window to the instance's receive stream.
void HookDisplay(const std::shared_ptr<Instance>& i, zqv::CaptureWindow& capture) {
  // A strong reference would close a ring of instance, window and hook, and none of them would be
  // freed. Once the instance is gone the hooks return false.
  std::weak_ptr<Instance> weak = i;
  zqv::SetDisplayHooks(capture, {[weak](LPARAM channel) { return StartReceiving(weak, channel); },
                                 [weak] { return StopReceiving(weak); }});
}

// The caller holds i.mutex. All four settings are passed each time, so it does not matter which
// one changed. The picture size is not among them; SetSize is called separately.
void ApplySettings(Instance& i, zqv::VideoSender& s) {
  s.SetBitRateUnit(i.rateUnit);
  s.SetQuality(i.quality);
  s.SetTargetMsPerFrame(i.targetMs);
  s.SetPaused(i.paused);
}

// Applies a setting to the instance and, while it sends, to its sender.
template <class F>
void Setting(Instance& i, F&& f) {
  std::shared_ptr<zqv::SendStream> send;
  {
    std::lock_guard lock(i.mutex);
    f(i);
    send = i.send;
  }
  if (send) {
    // The change is stored first and pushed afterwards. The values are read again from the
    // instance under its lock, so when two threads change settings at once, the sender ends up
    // with the latest of both whichever push comes last.
    send->With([&](zqv::VideoSender& s) {
      std::lock_guard lock(i.mutex);
      ApplySettings(i, s);
    });
  }
}

// The caller holds i.mutex. Gives false, and no usable size, when no size was registered and there
// is no window or its format is too small.
bool CodedSizeOf(Instance& i, int& w, int& h) {
  if (i.codedWidth > 0 && i.codedHeight > 0) {
    w = i.codedWidth;
    h = i.codedHeight;
    return true;
  }
  if (!i.capture) return false;
  const BITMAPINFOHEADER f = zqv::FormatOf(*i.capture);
  // Clearing the low two bits rounds down to a multiple of 4: a 163x122 format is coded as
  // 160x120.
  w = f.biWidth & ~3;
  h = std::abs(f.biHeight) & ~3;
  return w > 0 && h > 0;
}

// A size the sender codes and a copy of this program decodes.
bool Codable(int w, int h) { return w >= 16 && h >= 16 && w <= zqv::kMaxDecodeWidth && h <= zqv::kMaxDecodeHeight; }

// The size is stored even while nothing is sent, so that a later start uses it. A running sender
// needs the extra SetSize, because Setting pushes only the values of ApplySettings.
void Resize(Instance& i, int w, int h) {
  Setting(i, [&](Instance& in) {
    in.codedWidth = w;
    in.codedHeight = h;
  });
  std::shared_ptr<zqv::SendStream> send;
  {
    std::lock_guard lock(i.mutex);
    send = i.send;
  }
  if (send) send->With([&](zqv::VideoSender& s) { s.SetSize(w, h); });
}

int Shutdown(Instance& i, bool all) {
  {
    // The inner block destroys the streams at its end, before the comm block is forgotten. With
    // all false the block is kept, so the instance can start new streams on the same call.
    Streams s = TakeStreams(i, true, true);
  }
  if (all) {
    std::lock_guard lock(i.mutex);
    i.commBlock = nullptr;
  }
  return ZQV_ERR_OK;
}

ZQVHANDLE HandleOf(const Instance& instance);

// `send` run `delayMs` later on a thread of the instance's, unless the instance is released first.
int SendLater(Instance& i, uint32_t delayMs, std::function<int(Instance&)> send) {
  // HandleOf takes the table's mutex, so it runs before i.mutex is taken. It gives null for an
  // instance that has been released.
  const ZQVHANDLE handle = HandleOf(i);
  std::lock_guard lock(i.mutex);
  if (!i.heldStop) i.heldStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!handle || !i.heldStop) return ZQV_ERR_CREATE;
  // The thread gets the handle, not a reference, which would keep a released instance alive until
  // the delay was over. Finished threads stay in the list until the destructor joins them.
  i.held.emplace_back([handle, stop = i.heldStop, delayMs, send = std::move(send)] {
    // A timeout means that the delay has passed. Any other result means that the instance is going
    // away, or that the wait failed, and nothing is sent.
    if (WaitForSingleObject(stop, delayMs) != WAIT_TIMEOUT) return;
    if (auto in = Find(handle)) send(*in);
  });
  return ZQV_ERR_OK;
}

// The request for the peer's picture size: a mode request for the sizes it can name, else the
// program's own message.
int RequestPictureSize(Instance& i, int w, int h) {
  // 352x288 goes as a mode request with resolution 3; 320x240 goes as message 15 with 240 << 16 |
  // 320, or 0x00F00140.
  if (const int resolution = ModeResolution(w, h)) return RequestModeOfSize(i, resolution);
  return SendProgramMessage(i, 15, static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
}

// Kind 21 is a message from the peer, with a its code word and b its parameter. Kind 34 is a mode
// request, with a the size flags. OnH324Record comes in here with kind 34 too.
int CommChannelCallback(Instance& i, LPARAM kind, LPARAM a, LPARAM b) {
  if (kind == 21) {
    const auto codeWord = static_cast<uint32_t>(a);
    if ((codeWord & cfx::kIsAck) != 0) return ZQV_ERR_OK;  // an acknowledgement is not acknowledged
    // The acknowledgement repeats the message's code and parameter, with kIsAck in place of the
    // other flag bits.
    return SendProgramMessage(i, (codeWord & cfx::kCodeMask) | cfx::kIsAck, static_cast<uint32_t>(b));
  }
  if (kind == 34) {
    // The peer's mode request, accepted by the call control: the size it names.
    const auto flags = static_cast<uint32_t>(a);
    // The lowest set bit wins, which is the largest size: flags 6 give 176x144. Without a known
    // bit the size is 0 and the request is refused.
    const int w = (flags & 1) ? 352 : (flags & 2) ? 176 : (flags & 4) ? 128 : 0;
    const int h = (flags & 1) ? 288 : (flags & 2) ? 144 : (flags & 4) ? 96 : 0;
    if (w == 0) {
      AnswerModeRequest(i, false);
      return ZQV_ERR_RESOLUTION_NOT_SUPPORTED;
    }
    // The size is changed before the answer goes out, so the sender has switched by the time the
    // peer hears that its request was accepted.
    Resize(i, w, h);
    return AnswerModeRequest(i, true);
  }
  return ZQV_ERR_INVALID_PARAM;
}

int FormatRequest(Instance& i, LPARAM record, bool accept) {
  if (record == 0) return ZQV_ERR_INVALID_PARAM;
  // Copied by memcpy, since the address is a plain LPARAM. Of the four words the size in the first
  // and the third are used.
  uint32_t r[4];
  std::memcpy(r, reinterpret_cast<const void*>(record), sizeof r);
  if (r[0] == 0 && r[2] == 0) {
    // The call control's zeroed record: a mode request it refused.
    return accept ? ZQV_ERR_INVALID_PARAM : AnswerModeRequest(i, false);
  }
  // The size is packed as height over width: 0x00F00140 gives w 320 and h 240.
  const int w = static_cast<int>(r[0] & 0xFFFF), h = static_cast<int>(r[0] >> 16);
  if (!accept) return SendProgramMessage(i, 19, r[0]);
  // Sizes the coder cannot take are refused toward the peer as well as the caller: 320x240 passes,
  // while 322x240 is answered with message 19.
  if (!Codable(w, h) || (w % 4) != 0 || (h % 4) != 0) {
    SendProgramMessage(i, 19, r[0]);
    return ZQV_ERR_RESOLUTION_NOT_SUPPORTED;
  }
  Resize(i, w, h);
  return SendProgramMessage(i, 18, r[0]);
}

// The still-exchange controls: each one message to the peer.
int StillMessage(Instance& i, uint32_t code, LPARAM parameter, LPARAM wantAck) {
  // Only the exact value 1 asks for an acknowledgement; other nonzero values do not.
  return SendProgramMessage(i, code | (wantAck == 1 ? cfx::kAckWanted : 0), static_cast<uint32_t>(parameter));
}

int Query(LPARAM out, DWORD value) { return WriteOut<DWORD>(out, value) ? ZQV_ERR_OK : ZQV_ERR_INVALID_PARAM; }

// ---- The far end's records on an H.324 call, as the program's session handling does over H.323 ----

std::vector<std::shared_ptr<Instance>> H324Instances() {
  std::vector<std::shared_ptr<Instance>> out;
  for (auto& i : AllInstances())
    if (InH324Mode(*i)) out.push_back(i);
  return out;
}

// Every video object on the call hears it, as the program relays to its video lists.
void RelayH324(int code, LPARAM a) {
  for (auto& i : H324Instances()) i->gate->Call(code, a, 0);
}

// The instance that sends this end's camera (the local video object), if any.
std::shared_ptr<Instance> H324Sender() {
  for (auto& i : H324Instances()) {
    // Each instance is locked by itself and released before the next one. The table is ordered by
    // handle, so the oldest sending instance is found first.
    std::lock_guard lock(i->mutex);
    if (i->send) return i;
  }
  return nullptr;
}

// The still and format codes relayed to the video objects; 0 for the others.
int RelayedStillCode(uint32_t code) {
  // The position is the message code: 1 gives ZQV_CB_TX_TO_RX_STILL_QUERY and 9 gives
  // ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING. Entries must stay in this order, as both ends of the
  // call use the numbers.
  static constexpr int kCodes[] = {ZQV_CB_TX_TO_RX_VIDEO_CLOSE_CHAN,      ZQV_CB_TX_TO_RX_STILL_QUERY,
                                   ZQV_CB_RX_TO_TX_STILL_QUERY_RESP,      ZQV_CB_TX_TO_RX_STILL_SHUTDOWN,
                                   ZQV_CB_RX_TO_TX_STILL_SHUTDOWN,        ZQV_CB_TX_TO_RX_STILL_BEGIN_RECEIVING,
                                   ZQV_CB_TX_TO_RX_STILL_PROGRESS,        ZQV_CB_RX_TO_TX_STILL_ABORT,
                                   ZQV_CB_TX_TO_RX_STILL_ABORT,           ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING};
  return code < std::size(kCodes) ? kCodes[code] : 0;
}

// The controls the peer's requests 10-14 make of the sender here.
int SenderRequest(uint32_t code) {
  // The counterpart of the ZQV_CNTL_REQUEST controls: ZQV_CNTL_REQUEST_QUALITY sends 12 at one
  // end, which becomes ZQV_CNTL_SET_QUALITY at the other.
  switch (code) {
    case 10: return ZQV_CNTL_SET_QUALITY_FRAMERATE;
    case 11: return ZQV_CNTL_SET_FRAMERATE;
    case 12: return ZQV_CNTL_SET_QUALITY;
    case 13: return ZQV_CNTL_SET_PB_FRAMES;
    case 14: return ZQV_CNTL_SET_FRAMERATE_ADJ;
    default: return -1;
  }
}

// Searches by address, as an instance does not know its own handle. Takes the table's mutex, so
// callers must not hold it.
ZQVHANDLE HandleOf(const Instance& instance) {
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  for (auto& [id, i] : t.instances)
    if (i.get() == &instance) return reinterpret_cast<ZQVHANDLE>(id);
  return nullptr;
}

// Sorts a message by its code: 0 to 9 are relayed to the video objects, 10 to 14 change this end's
// sender, 15 asks for a picture size, and 18 and 19 answer such a request. Other codes are passed
// over.
void OnH324Message(uint32_t codeWord, uint32_t parameter) {
  const auto ack = [&](uint32_t code) { SendH324Message((code & cfx::kCodeMask) | cfx::kIsAck, parameter); };
  if ((codeWord & cfx::kIsAck) != 0) return;  // an acknowledgement is not acknowledged
  if ((codeWord & cfx::kAckWanted) != 0) ack(codeWord);
  const uint32_t code = codeWord & cfx::kCodeMask;
  const auto p = static_cast<LPARAM>(parameter);
  if (code == 1 || code == 8 || code == 16 || code == 17) ack(code);
  if (const int relayed = RelayedStillCode(code); relayed != 0) {
    if (code == 9) {
      // The still's end came on the control channel; its last packets are shown before it is told.
      for (auto& i : H324Instances()) {
        std::lock_guard lock(i->mutex);
        if (i->receive) i->receive->WaitTaken(2000);
      }
    }
    RelayH324(relayed, p);
    return;
  }
  if (const int request = SenderRequest(code); request >= 0) {
    // Going through zqvControl puts the peer's value under the same range checks as the program's
    // own, so a quality of 12000 is refused. If the sender was released meanwhile, its handle is
    // null and the call does nothing.
    if (auto sender = H324Sender()) zqvControl(HandleOf(*sender), request, p, 0, 0, 0);
    return;
  }
  if (code == 15) {
    // The record outlives the callback: a ring of them, as the program keeps for H.323.
    static std::array<std::array<uint32_t, 4>, 8> records;
    static std::atomic<size_t> next{0};
    // The counter picks the slot, so simultaneous requests get different ones. The ninth request
    // reuses the first slot, which bounds how long the program may keep a record.
    std::array<uint32_t, 4>& r = records[next.fetch_add(1) % records.size()];
    // FormatRequest takes the size from word 0 and treats a record with words 0 and 2 both zero as
    // a refused mode request; the 1 in word 2 keeps this record apart from that case.
    r = {parameter, parameter, 1, 0};
    RelayH324(ZQV_CB_REQUEST_FORMAT_CHANGE, reinterpret_cast<LPARAM>(r.data()));
  } else if (code == 18) {
    RelayH324(ZQV_CB_FORMAT_REQUEST_ACCEPTED, 0);
  } else if (code == 19) {
    RelayH324(ZQV_CB_FORMAT_REQUEST_REJECTED, 0);
  }
  // Flow control (20, 21) has no place on a modem line: the line's rate caps the video.
}

// Handles one record from the far end. At least a kind byte and one body byte are required, and
// records of a wrong length are dropped without an answer.
void OnH324Record(const uint8_t* record, size_t size) {
  if (record == nullptr || size < 2) return;
  const uint8_t* body = record + 1;
  const size_t n = size - 1;
  switch (record[0]) {
    case kH324Message: {
      if (n != 12) return;
      uint32_t words[3];
      std::memcpy(words, body, sizeof words);
      OnH324Message(words[1], words[2]);
      return;
    }
    case kH324ModeRequest: {
      const cfx::ModeDecision d = cfx::EvaluateModeRequest(body, n);
      auto sender = H324Sender();
      // With no sender there is no instance for AnswerModeRequest, so the refusal, value 2, is
      // sent directly and the peer is not left waiting.
      if (!sender) {
        const uint8_t refused = 2;
        SendH324(kH324ModeResponse, &refused, 1);
        return;
      }
      if (!d.accepted) {
        AnswerModeRequest(*sender, false);
        return;
      }
      // An accepted request takes the same path as one over H.323: the sender is resized and the
      // acceptance is sent from there.
      CommChannelCallback(*sender, 34, static_cast<LPARAM>(d.sizeFlags), static_cast<LPARAM>(d.bitRate));
      return;
    }
    case kH324ModeResponse:
      // The body must be the single byte 1 or 2; a different value is ignored instead of being
      // read as a refusal.
      if (n != 1 || (body[0] != 1 && body[0] != 2)) return;
      RelayH324(body[0] == 1 ? ZQV_CB_FORMAT_REQUEST_ACCEPTED : ZQV_CB_FORMAT_REQUEST_REJECTED, 0);
      return;
    default:
      return;  // a kind of a later version
  }
}

}  // namespace

QZ_EXPORT ZQVHANDLE zqvCreate(LPCSTR settingsPath, LPCSTR instanceName) {
  // A function-local static runs once, even if two threads create instances together. The factory
  // and the control handler are thus in place before the first instance can start a stream.
  static const bool once = [] {
    zqv::SetDefaultTransportFactory(zqv::MakeDefaultTransport);
    zqv::SetH324ControlHandler(OnH324Record);
    return true;
  }();
  (void)once;
  auto instance = std::make_shared<Instance>();
  instance->settingsPath = settingsPath != nullptr ? settingsPath : "";
  instance->name = instanceName != nullptr ? instanceName : "";
  // Only the telephone call control listens for the data channel, with kesh20.dll loaded already.
  if (instance->name == kChannelListenName) zqv::WatchH324DataChannel(ReportDataChannel);
  Table& t = Instances();
  // Locked only for the insertion; the instance is built and named before any other thread can
  // find it.
  std::lock_guard lock(t.mutex);
  const uintptr_t id = t.next++;
  t.instances.emplace(id, std::move(instance));
  return reinterpret_cast<ZQVHANDLE>(id);
}

// The handle stops working at once, while the object lives on until calls already inside it have
// let go of their references.
QZ_EXPORT int zqvRelease(ZQVHANDLE handle) {
  std::shared_ptr<Instance> instance;
  {
    Table& t = Instances();
    std::lock_guard lock(t.mutex);
    auto it = t.instances.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.instances.end()) return ZQV_ERR_INVALID_PARAM;
    // Moved out, so that the destructor cannot run under the table's lock. It joins the held
    // threads, and these call Find, which needs that lock.
    instance = std::move(it->second);
    t.instances.erase(it);
  }
  // The gate is emptied before the streams end, so events raised by their ending are not sent to
  // the program's object.
  instance->gate->Set(nullptr, nullptr);
  Shutdown(*instance, true);
  bool was;
  {
    std::lock_guard lock(instance->mutex);
    // The exchange makes sure the hold on the link is given back once, even if
    // ZQV_CNTL_SHUTDOWN_H324COMM has already done so.
    was = std::exchange(instance->h324, false);
  }
  if (was) zqv::HoldH324Link(false);
  return ZQV_ERR_OK;  // the rest goes with the last reference
}

QZ_EXPORT int zqvRegisterCallback(ZQVHANDLE handle, ZqvCallbackFn function, void* object) {
  auto instance = Find(handle);
  if (!instance) return ZQV_ERR_INVALID_PARAM;
  instance->gate->Set(function, object);
  return ZQV_ERR_OK;
}

// Ties the program's settings to the capture window the instance already has; a window other than
// that one is refused. Calling it again replaces the earlier flags and size.
QZ_EXPORT int zqvRegisterHwndEx(ZQVHANDLE handle, HWND window, DWORD flags, DWORD width, DWORD height, DWORD,
                                DWORD) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  if (window == nullptr || !IsWindow(window) || width > zqv::kMaxDimension || height > zqv::kMaxDimension) {
    return ZQV_ERR_INVALID_PARAM;
  }
  std::shared_ptr<zqv::CaptureWindow> capture;
  {
    std::lock_guard lock(i->mutex);
    capture = i->capture;
    if (!capture || zqv::WindowOf(*capture) != window) return ZQV_ERR_INVALID_PARAM;
    i->registered = true;
    i->playFlags = flags;
    // Zero is allowed, and is what zqvRegisterHwnd passes; CodedSizeOf then falls back to the
    // capture format.
    i->codedWidth = static_cast<int>(width);
    i->codedHeight = static_cast<int>(height);
  }
  zqv::SetDisplayFlags(*capture, (flags & kMirrored) != 0, (flags & kUpsideDown) != 0);
  // Driver -1 is the display-only window. It gets the hooks that start and stop receiving.
  if (zqv::DriverOf(*capture) == -1) {
    HookDisplay(i, *capture);
  } else {
    // A camera's window plays once its first picture is up; the program waits for that report.
    zqv::OnNextPicture(*capture, [gate = i->gate] { gate->Call(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0, 0); });
  }
  if ((flags & kSnapshotButton) != 0) {
    // The button's picture goes to the program on the capture thread; the record lives for the call.
    zqv::ArmSnapshotButton(*capture, [gate = i->gate](const BITMAPINFOHEADER& header, const uint8_t* bits) {
      // Both the record and the header it points to live only during this call, so the program has
      // to copy what it wants to keep.
      const VfxFotrelSnapshot shot{sizeof header, &header, bits};
      gate->Call(ZQV_CB_FOTREL_SNAPSHOT, 0, reinterpret_cast<LPARAM>(&shot));
    });
  } else {
    // Disarmed explicitly, as an earlier registration of the same window may have armed it.
    zqv::ArmSnapshotButton(*capture, nullptr);
  }
  return ZQV_ERR_OK;
}

QZ_EXPORT int zqvRegisterHwnd(ZQVHANDLE handle, HWND window, DWORD flags, DWORD display, DWORD fourcc) {
  return zqvRegisterHwndEx(handle, window, flags, 0, 0, display, fourcc);
}

QZ_EXPORT int zqvUnRegisterHwnd(ZQVHANDLE handle) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  // The returned Streams is dropped at once, which ends the receive stream before the lock below
  // is taken. Sending is not touched.
  TakeStreams(*i, false, true);
  std::lock_guard lock(i->mutex);
  if (i->capture) {
    // Empty hooks keep the window from starting a new receive stream for an instance that is no
    // longer registered.
    zqv::SetDisplayHooks(*i->capture, {});
    zqv::ArmSnapshotButton(*i->capture, nullptr);
    zqv::OnNextPicture(*i->capture, nullptr);
  }
  i->registered = false;
  return ZQV_ERR_OK;
}

// Starts sending in three stages: checks and settings under the lock, transport and stream outside
// it, and the frame tap last. Settings stored in the first stage stay with the instance even if a
// later one fails.
QZ_EXPORT int zqvStartSendingVideoEx(ZQVHANDLE handle, DWORD flags, DWORD fourcc, DWORD bitRate,
                                     DWORD qualityAndPeriod, DWORD, DWORD, LPARAM channel, DWORD, DWORD) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  if (fourcc != kFourccH263 && fourcc != kFourccQlvc && fourcc != kFourccQlvr) return ZQV_ERR_COMPRESS_FORMAT;
  auto* block = reinterpret_cast<cfx::ChannelBlock*>(channel);
  std::shared_ptr<zqv::CaptureWindow> capture;
  cfx::CommBlock* comm;
  int w = 0, h = 0;
  uint32_t h324Link = 0;
  {
    std::lock_guard lock(i->mutex);
    // A running stream is not replaced; the program has to stop it first.
    if (i->send) return ZQV_ERR_STATE;
    if (i->h324) {
      // The H.324 block names the link and holds nothing of an H.323 channel.
      h324Link = zqv::H324LinkOf(block);
      if (h324Link == 0) return ZQV_ERR_COMM_UNINITIALIZED;
      block = nullptr;
    }
    capture = i->capture;
    // A camera or the receive-only source; a display-only window has nothing to send.
    const int driver = capture ? zqv::DriverOf(*capture) : -100;
    // -2 is the receive-only source and 0 or more a camera. -1 is a display-only window, and -100
    // stands for no window at all.
    if (driver < -2 || driver == -1 || !CodedSizeOf(*i, w, h)) return ZQV_ERR_STATE;
    comm = CommOf(*i);
    // The rate comes from the call, else from the channel's limit, else it stays what an earlier
    // start or ZQV_CNTL_SET_BITRATE left.
    if (bitRate != 0) {
      i->rateUnit = bitRate;
    } else if (block != nullptr && block->maxBitRate != 0) {
      i->rateUnit = block->maxBitRate;
    }
    // The quality is in the high half and the milliseconds per frame in the low half: 0x138800C8
    // means 5000 and 200. A quality of 0 keeps the earlier one, and larger values are capped at
    // 10000.
    const int minimumQuality = static_cast<int>(qualityAndPeriod >> 16);
    if (minimumQuality > 0) i->quality = std::min(minimumQuality, 10000);
    i->targetMs = qualityAndPeriod & 0xFFFF;
    // A stills-only stream starts paused too: camera video is held back while the stream is there
    // for zqvSendStill to use.
    i->paused = (flags & (kStillsOnly | kStartPaused)) != 0;
  }
  if (!Codable(w, h)) return ZQV_ERR_RESOLUTION_NOT_SUPPORTED;
  zqv::TransportRequest request{false, block, comm, i->settingsPath};
  request.h324Link = h324Link;
  auto transport = zqv::MakeTransport(request);
  if (!transport) return h324Link != 0 ? ZQV_ERR_COMM_UNINITIALIZED : ZQV_ERR_COMM_INTERNAL;
  // The recorder wraps the transport, so it has to be put around it before the stream takes the
  // transport over.
  if (zqv::RecordingWanted(i->settingsPath)) transport = zqv::RecordSent(std::move(transport), i->name);
  // Shared, because the instance, the window's tap and a still sender each hold the stream.
  auto stream = std::make_shared<zqv::SendStream>(std::move(transport));
  if (!stream->Running()) return ZQV_ERR_CREATE;
  stream->With([&](zqv::VideoSender& s) {
    // The instance's lock is taken inside With, the same order as in Setting; the other way round
    // the two could deadlock.
    std::lock_guard lock(i->mutex);
    s.SetSize(w, h);
    s.SetFramePeriod(zqv::PeriodOf(*capture));
    ApplySettings(*i, s);
  });
  {
    std::lock_guard lock(i->mutex);
    i->send = stream;
    i->sendBlock = block;
  }
  // Set last, so that the first frame offered meets a sender with its size, period and settings in
  // place. The tap keeps the stream alive until TakeStreams clears it.
  zqv::SetFrameTap(*capture, [stream](const zqv::I420Frame& f, uint64_t ms) { stream->Offer(f, ms); });
  return ZQV_ERR_OK;
}

QZ_EXPORT int zqvStopSendingVideo(ZQVHANDLE handle) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  TakeStreams(*i, true, false);
  return ZQV_ERR_OK;
}

// Passes the size the instance should code to a running sender. With nothing being sent it still
// checks the size, and succeeds.
QZ_EXPORT int zqvResizeVideo(ZQVHANDLE handle) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  std::shared_ptr<zqv::SendStream> send;
  int w = 0, h = 0;
  {
    std::lock_guard lock(i->mutex);
    if (!CodedSizeOf(*i, w, h)) return ZQV_ERR_STATE;
    send = i->send;
  }
  if (!Codable(w, h)) return ZQV_ERR_RESOLUTION_NOT_SUPPORTED;
  if (send) send->With([&](zqv::VideoSender& s) { s.SetSize(w, h); });
  return ZQV_ERR_OK;
}

QZ_EXPORT int zqvControl(ZQVHANDLE handle, int code, LPARAM v1, LPARAM v2, LPARAM v3, LPARAM v4) {
  // ip holds a reference for the whole call, so i stays valid even if another thread releases the
  // handle.
  auto ip = Find(handle);
  if (!ip) return ZQV_ERR_INVALID_PARAM;
  Instance& i = *ip;
  switch (code) {
    case ZQV_CNTL_CONVERT_BITMAP:
      if (v1 == 0) return ZQV_ERR_INVALID_PARAM;
      return zqv::ConvertBitmap(*reinterpret_cast<VfxConvertRecord*>(v1), static_cast<DWORD>(v2));
    case ZQV_CNTL_QUERY_RECV_ONLY:
      return Query(v1, AnyCaptureDriver() ? 0 : 1);
    case ZQV_CNTL_INIT_H323COMM: {
      auto* comm = reinterpret_cast<cfx::CommBlock*>(v1);
      {
        std::lock_guard lock(i.mutex);
        i.commBlock = comm;
      }
      // A null block clears the instance's own pointer but leaves the table's, so CommOf still
      // finds the last call's block.
      if (comm != nullptr) {
        Table& t = Instances();
        std::lock_guard lock(t.mutex);
        t.lastCommBlock = comm;
        t.lastCallH324 = false;
      }
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_SHUTDOWN_H323COMM:
      return Shutdown(i, true);
    case ZQV_CNTL_SHUTDOWN_VIDEO_CHAN:
      return Shutdown(i, false);
    case ZQV_CNTL_PRE_SHUTDOWN_COMM:
      // Ends the streams of all instances, not just the one named by the handle. Their comm blocks
      // stay.
      for (auto& other : AllInstances()) Shutdown(*other, false);
      return ZQV_ERR_OK;
    case ZQV_CNTL_INIT_H324COMM: {
      // The channel object is the program's; the link comes with its channel block when a stream starts.
      bool was;
      {
        std::lock_guard lock(i.mutex);
        was = std::exchange(i.h324, true);
        i.commBlock = nullptr;
      }
      // Only the change from off to on takes a hold, and only the change back gives it up, so
      // repeated calls keep the two in balance.
      if (!was) zqv::HoldH324Link(true);
      Table& t = Instances();
      std::lock_guard lock(t.mutex);
      t.lastCallH324 = true;
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_SHUTDOWN_H324COMM: {
      // The streams end before the hold on the link is dropped, since they send and receive
      // through it.
      Shutdown(i, true);
      bool was;
      {
        std::lock_guard lock(i.mutex);
        was = std::exchange(i.h324, false);
      }
      if (was) zqv::HoldH324Link(false);
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_SET_BITRATE:
      if (v1 <= 0 || v1 > 0xFFFF) return ZQV_ERR_INVALID_PARAM;
      Setting(i, [&](Instance& in) { in.rateUnit = static_cast<uint32_t>(v1); });
      return ZQV_ERR_OK;
    case ZQV_CNTL_GET_BITRATE: {
      std::lock_guard lock(i.mutex);
      return Query(v1, i.rateUnit);
    }
    case ZQV_CNTL_SET_INCOMING_BITRATE:
      return v1 >= 0 ? ZQV_ERR_OK : ZQV_ERR_INVALID_PARAM;
    case ZQV_CNTL_SET_QUALITY:
      if (v1 < 0 || v1 > 10000) return ZQV_ERR_INVALID_PARAM;
      Setting(i, [&](Instance& in) { in.quality = static_cast<int>(v1); });
      return ZQV_ERR_OK;
    // Despite the names the value is milliseconds per frame, not frames per second: 100 means ten
    // frames a second.
    case ZQV_CNTL_SET_FRAMERATE:
    case ZQV_CNTL_SET_MAX_FRAMERATE:
      if (v1 < 0 || v1 > 10000) return ZQV_ERR_INVALID_PARAM;
      Setting(i, [&](Instance& in) { in.targetMs = static_cast<uint32_t>(v1); });
      return ZQV_ERR_OK;
    case ZQV_CNTL_SET_QUALITY_FRAMERATE: {
      // Quality in the high half, milliseconds in the low half: 0x0FA00064 sets 4000 and 100.
      // Unlike in the start call, a quality of 0 is stored here.
      const int quality = static_cast<int>((v1 >> 16) & 0xFFFF);
      const auto ms = static_cast<uint32_t>(v1 & 0xFFFF);
      if (quality > 10000) return ZQV_ERR_INVALID_PARAM;
      Setting(i, [&](Instance& in) {
        in.quality = quality;
        in.targetMs = ms;
      });
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_SET_PB_FRAMES:
    case ZQV_CNTL_SET_FRAMERATE_ADJ:
      return ZQV_ERR_OK;  // the coder has no PB frames and adjusts its rate itself
    case ZQV_CNTL_KEYFRAME_REQUESTED: {
      std::shared_ptr<zqv::SendStream> send;
      {
        std::lock_guard lock(i.mutex);
        send = i.send;
      }
      // Runs after the lock is released, on a copied reference, so the stream cannot vanish if
      // another thread stops sending meanwhile.
      if (send) send->With([](zqv::VideoSender& s) { s.RequestKeyFrame(); });
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_PAUSE_SENDING:
      Setting(i, [&](Instance& in) { in.paused = v1 != 0; });
      return ZQV_ERR_OK;
    case ZQV_CNTL_MIRROR: {
      std::lock_guard lock(i.mutex);
      // The bit is stored even without a window, and the upside-down bit is passed on as
      // registered, since SetDisplayFlags takes both together.
      i.playFlags = v1 != 0 ? (i.playFlags | kMirrored) : (i.playFlags & ~kMirrored);
      if (i.capture) zqv::SetDisplayFlags(*i.capture, v1 != 0, (i.playFlags & kUpsideDown) != 0);
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_RESIZE_VIDEO:
    case ZQV_CNTL_RESIZE_VIDEO_WINDOW:
      return ZQV_ERR_OK;  // the window scales the picture to its client area as it paints
    case ZQV_CNTL_GET_ENCODE_OPTION:
      // Option 12: the coder changes its size while it sends.
      return v1 == 12 ? Query(v2, 1) : ZQV_ERR_INVALID_PARAM;
    case ZQV_CNTL_CAN_DISPLAY_PICTURE_SIZE:
      return Query(v1, Codable(static_cast<int>(v2), static_cast<int>(v3)) ? 1 : 0);
    case ZQV_CNTL_CAN_REQUEST_PICTURE_SIZE:
      // Stricter than the display query by the multiple of 4, which FormatRequest at the far end
      // insists on: 322x240 can be displayed but not requested.
      return Query(v1, Codable(static_cast<int>(v2), static_cast<int>(v3)) && v2 % 4 == 0 && v3 % 4 == 0 ? 1 : 0);
    case ZQV_CNTL_GET_SUGGESTED_DISPLAY_SIZE: {
      if (v1 == 0 || v2 == 0) return ZQV_ERR_INVALID_PARAM;
      int w = 0, h = 0;
      {
        std::lock_guard lock(i.mutex);
        // w stays 0 when there is no receive stream or it has shown nothing; the caller's two
        // values are then left unwritten.
        if (i.receive) i.receive->PictureSize(w, h);
      }
      if (w == 0) return ZQV_ERR_OK;  // nothing shown yet: the size asked stands
      WriteOut<int>(v1, w);
      WriteOut<int>(v2, h);
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_GET_CAPTURE_XY: {
      if (v1 == 0 || v2 == 0) return ZQV_ERR_INVALID_PARAM;
      int w = 0, h = 0;
      std::lock_guard lock(i.mutex);
      if (i.receive) i.receive->PictureSize(w, h);
      // Before a first received picture the window's own format is reported; without a window both
      // values are 0.
      if (w == 0 && i.capture) {
        const BITMAPINFOHEADER f = zqv::FormatOf(*i.capture);
        w = f.biWidth;
        h = std::abs(f.biHeight);
      }
      WriteOut<int>(v1, w);
      WriteOut<int>(v2, h);
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_REQUEST_PICTURE_SIZE: {
      const int w = static_cast<int>(v1), h = static_cast<int>(v2);
      if (!Codable(w, h)) return ZQV_ERR_RESOLUTION_NOT_SUPPORTED;
      // With a delay set, the result says only that the request was scheduled; the outcome of the
      // later send is not reported.
      if (const uint32_t delay = zqv::SizeRequestDelayMs(i.settingsPath); delay != 0)
        return SendLater(i, delay, [w, h](Instance& in) { return RequestPictureSize(in, w, h); });
      return RequestPictureSize(i, w, h);
    }
    case ZQV_CNTL_ACCEPT_FORMAT_REQUEST:
      return FormatRequest(i, v1, true);
    case ZQV_CNTL_REJECT_FORMAT_REQUEST:
      return FormatRequest(i, v1, false);
    case ZQV_CNTL_COMM_CHAN_CALLBACK:
      return CommChannelCallback(i, v1, v2, v3);
    // Requests for the peer's sender, as the program's messages 10-14.
    case ZQV_CNTL_REQUEST_QUALITY_FRAMERATE:
      return SendProgramMessage(i, 10, static_cast<uint32_t>(v1));
    case ZQV_CNTL_REQUEST_FRAMERATE:
      return SendProgramMessage(i, 11, static_cast<uint32_t>(v1));
    case ZQV_CNTL_REQUEST_QUALITY:
      if (v1 < 0 || v1 > 10000) return ZQV_ERR_INVALID_PARAM;
      return SendProgramMessage(i, 12, static_cast<uint32_t>(v1));
    case ZQV_CNTL_REQUEST_PB_FRAMES:
      return SendProgramMessage(i, 13, static_cast<uint32_t>(v1));
    case ZQV_CNTL_REQUEST_FRAMERATE_ADJ:
      return SendProgramMessage(i, 14, static_cast<uint32_t>(v1));
    // The still exchange.
    case ZQV_CNTL_STILL_QUERY:
      if (v1 < 0 || v1 >= STILL_COUNT) return ZQV_ERR_INVALID_PARAM;
      return StillMessage(i, 1, v1, v2);
    case ZQV_CNTL_STILL_QUERY_RESP:
      if (v1 < 0 || v1 >= STILL_COUNT) return ZQV_ERR_INVALID_PARAM;
      return StillMessage(i, 2, v1, v2);
    case ZQV_CNTL_STILL_SHUTDOWN_SENDER:
      return StillMessage(i, 3, v1, v2);
    case ZQV_CNTL_STILL_SHUTDOWN_RECEIVER:
      return StillMessage(i, 4, v1, v2);
    case ZQV_CNTL_STILL_ABORT_RECEIVING:
      return StillMessage(i, 7, v1, v2);
    case ZQV_CNTL_STILL_ABORT_SENDING: {
      std::unique_ptr<zqv::StillSender> still;
      {
        std::lock_guard lock(i.mutex);
        still = std::move(i.still);
      }
      // The still sender is ended first and outside the lock, because its message handler needs
      // i.mutex. Only then is the abort sent, so no further still message follows it from that
      // sender.
      still.reset();
      return StillMessage(i, 8, v1, v2);
    }
    case ZQV_CNTL_ATTACH_AVICAP: {
      auto source = Find(reinterpret_cast<ZQVHANDLE>(v1));
      if (!source || source.get() == &i) return ZQV_ERR_INVALID_PARAM;
      std::shared_ptr<zqv::CaptureWindow> capture;
      {
        // The two instances are locked one after the other, not together; otherwise two of them
        // attaching to each other at the same time could deadlock.
        std::lock_guard lock(source->mutex);
        capture = source->capture;
      }
      if (!capture) return ZQV_ERR_STATE;
      std::shared_ptr<zqv::CaptureWindow> old;
      bool ownedOld;
      {
        std::lock_guard lock(i.mutex);
        ownedOld = i.ownsCapture;
        old = std::exchange(i.capture, capture);
        i.ownsCapture = false;
      }
      // The earlier window is closed only if this instance made it, and not if it is the very
      // window just attached.
      if (old && ownedOld && old != capture) zqv::CloseCaptureWindow(*old);
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_GET_REM_VELOR_VERSION: {
      if (v1 == 0 || v2 == 0) return ZQV_ERR_INVALID_PARAM;
      // The peer's version as its call gave it: the session's over H.323, the multiplex's over H.324.
      const DWORD version =
          OnH324Call(i) ? H324SettingValue("Rem_Velor_Version") : TermcapValue("Rem_Velor_Version");
      WriteOut<DWORD>(v1, cfx::VersionMajor(version));
      WriteOut<DWORD>(v2, cfx::VersionMinor(version));
      return ZQV_ERR_OK;
    }
    case ZQV_CNTL_QUERY_IS_GENUINE_VELOR:
      return Query(v1, TermcapValue("Lcl_Cpu_Genuine_Velor") != 0 ? 1 : 0);
    case ZQV_CNTL_QUERY_IS_SVQ:
      return Query(v1, TermcapValue("Lcl_Cpu_SVQ") != 0 ? 1 : 0);
    case ZQV_CNTL_QUERY_HAS_LXQ:
      return Query(v1, TermcapValue("Lcl_Cpu_LXQ") != 0 ? 1 : 0);
    case ZQV_CNTL_QUERY_IS_LUMARO:
    case ZQV_CNTL_QUERY_IS_QUORRA2:
      // All three values have to fit: family 6 with model 3 gives 1, with model 2 gives 0. Missing
      // values read as 0 and so give 0.
      return Query(v1, TermcapValue("Lcl_Cpu_Genuine_Velor") != 0 && TermcapValue("Lcl_Cpu_Family") == 6 &&
                               TermcapValue("Lcl_Cpu_Model") >= 3
                           ? 1
                           : 0);
    case ZQV_CNTL_QUERY_CPU_SPEED:
      return Query(v1, 0);  // not measured
    default:
      (void)v4;
      return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD;
  }
}

QZ_EXPORT BOOL zqvcapGetDriverDescription(ZQVHANDLE handle, int index, LPSTR name, int nameSize, LPSTR version,
                                          int versionSize) {
  if (!Find(handle)) return FALSE;
  // Only the low 16 bits count, so -1 arrives as 0xFFFF and -2 as 0xFFFE, the two sources that are
  // not capture drivers.
  const int low = index & 0xFFFF;
  if (low == 0xFFFF || low == 0xFFFE) {
    CopyCut(low == 0xFFFF ? kDisplayOnlyName : kReceiveOnlyName, name, nameSize);
    CopyCut("", version, versionSize);
    return TRUE;
  }
  if (low > kMaxCaptureDriverIndex) return FALSE;
  return capGetDriverDescriptionA(static_cast<WORD>(low), name, nameSize, version, versionSize);
}

QZ_EXPORT HWND zqvcapCreateCaptureWindow(ZQVHANDLE handle, LPCSTR name, DWORD style, int x, int y, int width,
                                         int height, HWND parent, int id) {
  auto instance = Find(handle);
  if (!instance) return nullptr;
  // Created before anything of the instance is touched, so a failure leaves the old window and its
  // streams as they were.
  auto capture = zqv::CreateCaptureWindow(name, style, x, y, width, height, parent, id);
  if (!capture) return nullptr;
  // The streams worked with the old window, so they are taken from the instance before it is
  // replaced. They end when this function returns, outside the lock.
  Streams streams = TakeStreams(*instance, true, true);
  std::shared_ptr<zqv::CaptureWindow> old;
  bool ownedOld;
  {
    std::lock_guard lock(instance->mutex);
    ownedOld = instance->ownsCapture;
    old = std::exchange(instance->capture, capture);
    instance->ownsCapture = true;
    instance->registered = false;
  }
  if (old && ownedOld) zqv::CloseCaptureWindow(*old);
  return zqv::WindowOf(*capture);
}

QZ_EXPORT LRESULT zqvAvicap(ZQVHANDLE handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto instance = Find(handle);
  if (!instance) return 0;
  std::shared_ptr<zqv::CaptureWindow> capture;
  {
    std::lock_guard lock(instance->mutex);
    capture = instance->capture;
  }
  // Called without the lock, because the display hooks set on this window lock the same mutex.
  return capture ? zqv::CaptureMessage(*capture, message, wParam, lParam) : 0;
}

QZ_EXPORT int zqvGrabFrame(ZQVHANDLE handle, LPARAM header, LPARAM bits, LPARAM size, LPARAM timeoutMs, LPARAM mode,
                           DWORD) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  if (header == 0 || bits == 0 || size <= 0) return ZQV_ERR_INVALID_PARAM;
  std::shared_ptr<zqv::CaptureWindow> capture;
  {
    std::lock_guard lock(i->mutex);
    capture = i->capture;
  }
  if (!capture) return ZQV_ERR_STATE;
  // A negative timeout becomes 0 and one above a minute is cut to 60000, so the caller cannot wait
  // forever. Of mode only the lowest bit is used.
  return zqv::GrabPicture(*capture, reinterpret_cast<BITMAPINFOHEADER*>(header), reinterpret_cast<uint8_t*>(bits),
                          static_cast<size_t>(size), static_cast<DWORD>(std::clamp<LPARAM>(timeoutMs, 0, 60000)),
                          (mode & 1) != 0);
}

QZ_EXPORT int zqvDrawFrame(ZQVHANDLE handle, LPARAM, LPARAM header, LPARAM bits, LPARAM, DWORD fourcc) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  std::shared_ptr<zqv::CaptureWindow> capture;
  {
    std::lock_guard lock(i->mutex);
    capture = i->capture;
  }
  if (!capture) return ZQV_ERR_STATE;
  zqv::RgbImage picture;
  // The picture is read and checked before it reaches the window, so a bad header or format leaves
  // the shown picture unchanged.
  const int r = zqv::ReadPicture(reinterpret_cast<const BITMAPINFOHEADER*>(header),
                                 reinterpret_cast<const uint8_t*>(bits), fourcc, picture);
  if (r != ZQV_ERR_OK) return r;
  zqv::ShowRgb(*capture, picture);
  return ZQV_ERR_OK;
}

QZ_EXPORT int zqvSendStill(ZQVHANDLE handle, LPARAM header, LPARAM bits) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  zqv::RgbImage picture;
  const int r = zqv::ReadPicture(reinterpret_cast<const BITMAPINFOHEADER*>(header),
                                 reinterpret_cast<const uint8_t*>(bits), 0, picture);
  // Checked before the running still is touched, so an unreadable picture does not interrupt it.
  if (r != ZQV_ERR_OK) return r;
  std::shared_ptr<zqv::SendStream> send;
  std::unique_ptr<zqv::StillSender> old;
  {
    std::lock_guard lock(i->mutex);
    send = i->send;
    old = std::move(i->still);
  }
  // The earlier still ends before a new one starts, and outside the lock, since its message
  // handler takes i->mutex. It has ended even if the call then fails for want of a send stream.
  old.reset();
  if (!send) return ZQV_ERR_STATE;
  // The instance owns the still sender, so its handler holds the instance weakly; a strong
  // reference would keep both alive.
  std::weak_ptr<Instance> weak = i;
  zqv::StillHandlers handlers;
  handlers.message = [weak](uint32_t code, uint32_t parameter) {
    if (auto in = weak.lock()) SendProgramMessage(*in, code, parameter);
  };
  handlers.callback = [gate = i->gate](int code, LPARAM a) { gate->Call(code, a, 0); };
  // The still sender shares the send stream, so stopping the camera on another thread cannot
  // destroy the stream while the still uses it.
  auto still = std::make_unique<zqv::StillSender>(send, std::move(picture), std::move(handlers));
  if (!still->Running()) return ZQV_ERR_CREATE;
  std::lock_guard lock(i->mutex);
  i->still = std::move(still);
  return ZQV_ERR_OK;
}

QZ_EXPORT int zqvStopStill(ZQVHANDLE handle) {
  auto i = Find(handle);
  if (!i) return ZQV_ERR_INVALID_PARAM;
  std::unique_ptr<zqv::StillSender> still;
  {
    std::lock_guard lock(i->mutex);
    // Moved to a local declared outside the locked block, so the still sender ends at the return,
    // when the mutex is free for its handler.
    still = std::move(i->still);
  }
  return ZQV_ERR_OK;
}

// Exported for the binding, never called by the program.
QZ_EXPORT int zqvLineMakeCall(ZQVHANDLE, LPCSTR) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvLineAnswerCall(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvLineDrop(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvGetLastCommError(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvGetVideoMode(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }

// Every export has the type of the binding's list.
#define QZ_ZQV_SAME_TYPE(name, result, params) static_assert(std::is_same_v<decltype(&name), ZqvApi::name##_fn>);
// Expands to one check for each function in the list, so a changed signature fails to compile here
// instead of breaking callers that load the function by name.
QZ_ZQV_REQUIRED(QZ_ZQV_SAME_TYPE)
#undef QZ_ZQV_SAME_TYPE
