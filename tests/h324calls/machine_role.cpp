// One copy of the program on a machine of its own (the process's root), on the test's telephone
// exchange: installed by the installer, with the H.324 call control over kesh20.dll, quenby.dll and
// morvek.dll loaded from their files (only the video control is the recording fake). A small driver
// places and answers the telephone call on the machine's modem through TAPI, as the modem line does,
// and drives the call control as the telephone connection would.
//
// Arguments: the exchange's name, the modem's number, then "VideoAnswerSeconds=", "KeepAliveMs=",
// "MissedKeepAlives=" for kesh20's settings, "lxq=" for the machine's own "Lcl_Cpu_LXQ" and "tone=" for
// its microphone's tone, "video=1" for the real video control with a camera (the synthetic one, QCIF)
// sending on the send channel of each video connection and a remote object receiving on its receive
// channel, as the video windows do.
// Commands, one a line, each answered "<command> <result> ...": "dial <number>", "dialdata <number>"
// (a passthrough call), "answer" (the offered call, in voice), "drop", "calltype <flags>", "video
// [number]" (InitiateCall), "accept", "decline", "hangup", "status", "measure" (the loudspeaker),
// "speaker" (the call on the modem's speakerphone), "gate <0|1>" (the microphone held silent, then let through), "listen" (watch the loudspeaker
// afresh), "stamps" (when the let-through microphone's first sample was taken and the loudspeaker's
// first loud one played, on the monotonic clock both processes share; 0 while none),
// "bearer" (the driver's line toggles the call to data mode and back), "mute", "unmute", "volume <0-255>", "indicators", "resources", "modemtype <0|1>", "hook <0|1>"
// (HookSwitchControl), "recordings" (the video control's recording folder), "grab <frame period>" (the remote
// object's picture: its frame number and its luma PSNR against that camera frame; the period defaults
// to this machine's camera's), "linecounters" (the
// multiplex's counters of the video connection's link, with the time), "camera", "stillstart",
// "stillsend", "stillstop", "stillcheck [frame period]" (a still sent as the snapshot panel does, the
// far end keeping and saving it; "stillcheck" reads the saved file back), "requestsize <w> <h>" (the
// remote object's picture-size request), "t120 <0|1>" (the call control's EnableT120), "confstart"
// (a data-conferencing manager of the installed stand-in, a conference and its call on the telephone
// call's data channel; a call that rings there is accepted), "confsend <bytes>" (a file of that size
// sent to the conference), "confgot" (the size and FNV-1a hash of what arrived, or "none"),
// "confstop", "quit". The data conference's lines are "conf state <conference state>" and
// "conf call <call state>". The video objects' events are the lines "video
// <local|remote|still> <code> <a>", and the still receiver's "stillreceiving", "stillgot", "stillended". Every
// call-control event is the line "event <code> <datum>", and each telephone call state of the
// driver's line "line <state hex>".
#include "machine_role.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "capregistry.h"
#include "backends/kesh/kesh_video.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "kernel/clock.h"
#include "kernel/drivemap.h"
#include "core/h263codec.h"
#include "core/stream.h"
#include "localvideo.h"
#include "picturefile.h"
#include "recording.h"
#include "stills.h"
#include "modules/modules.h"
#include "remotevideo.h"
#include "zqv_test_util.h"
#include "cfxcodes.h"
#include "com/com.h"
#include "com/connpt.h"
#include "com/inproc.h"
#include "com/nm.h"
#include "kernel/files.h"
#include "child_side.h"
#include "fakebackends.h"
#include "h323channelhandler.h"
#include "installer.h"
#include "mm/mmsystem.h"
#include "registry/registry.h"
#include "tapi/tapi.h"
#include "telephonycallcontrol.h"
#include "testregistry.h"
#include "user/user.h"

namespace h324calls {
namespace {

void Print(const std::string& line) { qztest::PrintLine(line); }

// ---- The data conference over the line ----

constexpr char kSendPath[] = "C:\\confsend.bin";
constexpr char kReceiveFolder[] = "C:\\confrecv";

DWORD Advise(IUnknown* source, REFIID iid, IUnknown* sink) {
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  if (SUCCEEDED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    if (SUCCEEDED(container->FindConnectionPoint(iid, &point))) {
      point->Advise(sink, &cookie);
      point->Release();
    }
    container->Release();
  }
  return cookie;
}

class CallWatch : public qz::com::Object<INmCallNotify> {
 public:
  HRESULT NmUI(int) override { return S_OK; }
  HRESULT StateChanged(int state) override {
    Print("conf call " + std::to_string(state));
    return S_OK;
  }
  HRESULT Failed(ULONG) override { return S_OK; }
  HRESULT Accepted(INmConference*) override { return S_OK; }
};

class ConfWatch : public qz::com::Object<INmConferenceNotify> {
 public:
  HRESULT NmUI(int) override { return S_OK; }
  HRESULT StateChanged(int state) override {
    Print("conf state " + std::to_string(state));
    return S_OK;
  }
  HRESULT MemberChanged(int, IUnknown*) override { return S_OK; }
  HRESULT ChannelChanged(int notify, INmChannel* channel) override {
    IID iid{};
    channel->GetInterface(&iid);
    if (iid != INmChannelFt::kIid) return S_OK;
    if (files != nullptr) files->Release();
    files = nullptr;
    if (notify == NM_CHANNEL_ADDED) channel->QueryInterface(INmChannelFt::kIid, reinterpret_cast<void**>(&files));
    return S_OK;
  }
  INmChannelFt* files = nullptr;
};

// The calls that ring: only the line's far end can call on its channel.
class ManagerWatch : public qz::com::Object<INmManagerNotify> {
 public:
  HRESULT NmUI(int) override { return S_OK; }
  HRESULT ConferenceCreated(INmConference*) override { return S_OK; }
  HRESULT CallCreated(INmCall* call) override {
    Advise(call, INmCallNotify::kIid, calls);
    call->Accept();
    return S_OK;
  }
  CallWatch* calls = nullptr;
};

struct DataConference {
  INmManager* manager = nullptr;
  INmConference* conference = nullptr;
  INmCall* call = nullptr;
  ManagerWatch* managerWatch = new ManagerWatch;
  ConfWatch* confWatch = new ConfWatch;
  CallWatch* callWatch = new CallWatch;
  HRESULT Start() {
    managerWatch->calls = callWatch;
    HRESULT hr = CoCreateInstance(CLSID_NmManager, nullptr, CLSCTX_INPROC_SERVER, INmManager::kIid,
                                  reinterpret_cast<void**>(&manager));
    if (FAILED(hr)) return hr;
    Advise(manager, INmManagerNotify::kIid, managerWatch);
    ULONG options = 0, caps = 0x31;
    if (FAILED(hr = manager->Initialize(&options, &caps))) return hr;
    if (FAILED(hr = manager->CreateConference(&conference, "Data", nullptr, 0x31))) return hr;
    Advise(conference, INmConferenceNotify::kIid, confWatch);
    if (FAILED(hr = manager->CreateCall(&call, NM_CALL_T120, NM_ADDR_PORT, "COM8", conference))) return hr;
    Advise(call, INmCallNotify::kIid, callWatch);
    return S_OK;
  }
  ~DataConference() {
    for (IUnknown* u : std::initializer_list<IUnknown*>{confWatch->files, call, conference, manager})
      if (u != nullptr) u->Release();
    confWatch->files = nullptr;
    managerWatch->Release();
    confWatch->Release();
    callWatch->Release();
  }
};
std::unique_ptr<DataConference> gConference;

void PutUserText(const char* path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyA(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS) return;
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

uint64_t Fnv(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}
std::string FileBytes(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 29 + i / 251);
  return b;
}

std::string ConfCommand(const std::string& cmd, const std::string& arg) {
  if (cmd == "confstart") {
    gConference = std::make_unique<DataConference>();
    return "confstart " + std::to_string(gConference->Start());
  }
  if (cmd == "confsend") {
    const std::string bytes = FileBytes(std::stoul(arg));
    { std::ofstream(qz::ToHostPath(kSendPath), std::ios::binary) << bytes; }
    INmChannelFt* files = gConference ? gConference->confWatch->files : nullptr;
    IUnknown* transfer = nullptr;
    const HRESULT hr = files != nullptr ? files->SendFile(&transfer, nullptr, kSendPath, 0) : E_FAIL;
    if (transfer != nullptr) transfer->Release();
    return "confsend " + std::to_string(hr) + " fnv=" + std::to_string(Fnv(bytes));
  }
  if (cmd == "confgot") {
    std::ifstream in(qz::ToHostPath(std::string(kReceiveFolder) + "\\confsend.bin"), std::ios::binary);
    if (!in) return "confgot none";
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    return "confgot size=" + std::to_string(bytes.size()) + " fnv=" + std::to_string(Fnv(bytes));
  }
  gConference.reset();
  CoFreeUnusedLibraries();
  return "confstop 0";
}

// The two ends of an audio delay, seen at the sound card. The card moves each block once its last
// sample is due, so a sample k places before a block's end was due that long before the hook runs.
struct DelayProbe {
  std::atomic<bool> open{true}, listening{false};
  std::atomic<int64_t> openedNs{0}, heardNs{0};
};
DelayProbe gProbe;
constexpr int kHeardLevel = 2000;  // the tone comes at 8000

void ProbeHook(void*, qz::mm::WaveDirection direction, int16_t* samples, size_t count) {
  if (count == 0) return;
  const int64_t end = qz::Clock::MonotonicNs();
  auto dueNs = [&](size_t k) {
    return end - static_cast<int64_t>(count - 1 - k) * 1'000'000'000 / qz::mm::kCardSampleRate;
  };
  if (direction == qz::mm::WaveDirection::Capture) {
    if (!gProbe.open) {
      std::fill(samples, samples + count, int16_t{0});
    } else if (gProbe.openedNs == 0) {
      gProbe.openedNs = dueNs(0);
    }
    return;
  }
  if (!gProbe.listening || gProbe.heardNs != 0) return;
  for (size_t k = 0; k < count; ++k) {
    if (std::abs(static_cast<int>(samples[k])) >= kHeardLevel) {
      gProbe.heardNs = dueNs(k);
      return;
    }
  }
}

constexpr UINT kCommandMessage = WM_APP + 1;
constexpr char kTelephony[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in";
constexpr char kKeshSettings[] = "SOFTWARE\\Velor\\Kesh\\Stand-in";

constexpr DWORD kRemoteFlags = 0x80000;
constexpr int kWidth = 176, kHeight = 144;

struct Driver {
  CTelephonyCallControl cc;
  bool video = false;  // the real video control drives a camera and a remote picture
  CLocalWnd local;
  CRemoteWnd remote;
  CStillLocalWnd stillSender;
  CStillRemoteWnd stillReceiver;
  HWND localNotify = nullptr, remoteNotify = nullptr;
  HWND stillNotify = nullptr;  // both still objects' events
  HWND stillParent = nullptr;  // where a still session shows its picture
  LPARAM sendChannel = 0, receiveChannel = 0;
  UINT notify = 0;
  UINT videoMessage = 0;
  HWND window = nullptr;
  HLINEAPP app = nullptr;
  HLINE line = nullptr;
  HCALL call = nullptr;  // the driver's telephone call
  HPHONEAPP phoneApp = nullptr;
  HPHONE phone = nullptr;  // the modem's phone device, opened by "speaker"
  bool quit = false;
};
Driver* gDriver = nullptr;

void OnLine(DWORD device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  if (message != LINE_CALLSTATE || gDriver == nullptr) return;
  const HCALL call = reinterpret_cast<HCALL>(static_cast<uintptr_t>(device));
  if (p1 == LINECALLSTATE_OFFERING) gDriver->call = call;
  if (call != gDriver->call) return;
  char text[32];
  std::snprintf(text, sizeof text, "line %lx", static_cast<unsigned long>(p1));
  Print(text);
  if (p1 == LINECALLSTATE_IDLE) {
    lineDeallocateCall(call);
    gDriver->call = nullptr;
  }
}

LONG Dial(const std::string& number, bool data) {
  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwBearerMode = data ? LINEBEARERMODE_PASSTHROUGH : LINEBEARERMODE_VOICE;
  params.dwMediaMode = data ? LINEMEDIAMODE_DATAMODEM : LINEMEDIAMODE_INTERACTIVEVOICE;
  HCALL call = nullptr;
  const LONG r = lineMakeCall(gDriver->line, &call, ("T" + number).c_str(), 0, &params);
  if (r > 0) gDriver->call = call;
  return r > 0 ? 0 : r;
}

std::string Grab(DWORD periodUs);
std::string LineCounters();
std::string CheckStill(DWORD periodUs);

void OnCommand(const std::string& text) {
  Driver& d = *gDriver;
  std::istringstream in(text);
  std::string cmd, arg;
  in >> cmd;
  in >> arg;
  if (cmd == "hangup" && d.video) {
    // As the video windows do before the call control ends the video.
    d.local.StopSending();
    d.remote.StopPlaying();
  }
  if (cmd == "dial" || cmd == "dialdata") {
    Print(cmd + " " + std::to_string(Dial(arg, cmd == "dialdata")));
  } else if (cmd == "answer") {
    Print("answer " + std::to_string(d.call != nullptr && lineAnswer(d.call, nullptr, 0) > 0 ? 0 : -1));
  } else if (cmd == "speaker") {
    // The call on the modem's speakerphone, as the telephone connection puts a voice call there.
    if (d.phone == nullptr) {
      DWORD phones = 0;
      if (phoneInitialize(&d.phoneApp, nullptr, [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {},
                          "driver", &phones) != 0 ||
          phones == 0 || phoneOpen(d.phoneApp, 0, &d.phone, TAPI_VERSION_1_4, 0, 0, PHONEPRIVILEGE_OWNER) != 0) {
        d.phone = nullptr;
      }
    }
    const LONG r = d.phone != nullptr
                       ? phoneSetHookSwitch(d.phone, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER)
                       : -1;
    Print("speaker " + std::to_string(r > 0 ? 0 : -1));
  } else if (cmd == "drop") {
    Print("drop " + std::to_string(d.call != nullptr && lineDrop(d.call, nullptr, 0) > 0 ? 0 : -1));
  } else if (cmd == "bearer") {
    // The voice application's decline on a switch modem: the call's bearer mode toggled.
    const bool ok = d.call != nullptr && lineSetCallParams(d.call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr) > 0 &&
                    lineSetCallParams(d.call, LINEBEARERMODE_VOICE, 0, 0, nullptr) > 0;
    Print(std::string("bearer ") + (ok ? "0" : "-1"));
  } else if (cmd == "calltype") {
    Print("calltype " + std::to_string(d.cc.SetCallType(static_cast<DWORD>(std::stoul(arg)))));
  } else if (cmd == "video") {
    Print("video " + std::to_string(d.cc.InitiateCall(arg.c_str())));
  } else if (cmd == "accept" || cmd == "decline") {
    Print(cmd + " " + std::to_string(d.cc.AnswerCall(cmd == "accept")));
  } else if (cmd == "hangup") {
    Print("hangup " + std::to_string(d.cc.HangupCall()));
  } else if (cmd == "status") {
    DWORD speed = 0;
    d.cc.GetLineSpeed(&speed);
    Print("status connected=" + std::to_string(d.cc.IsConnected()) + " voice=" +
          std::to_string(d.cc.IsCallConnected()) + " speed=" + std::to_string(speed) +
          " version=" + std::to_string(d.cc.GetRemoteVelorVersion(nullptr)) +
          " lxq=" + std::to_string(CRegistry::RemoteHasLXQ()) +
          " channels=" + std::to_string(d.cc.SendChannel() != nullptr) + std::to_string(d.cc.ReceiveChannel() != nullptr));
  } else if (cmd == "measure") {
    const qz::mm::PlaybackMeasurement m = qz::mm::MeasurePlayback();
    Print("measure freq=" + std::to_string(static_cast<int>(m.frequency)) + " peak=" + std::to_string(m.peak));
  } else if (cmd == "mute") {
    Print("mute " + std::to_string(d.cc.MuteAudio(1)));
  } else if (cmd == "unmute") {
    Print("unmute " + std::to_string(d.cc.UnMuteAudio(0)));
  } else if (cmd == "volume") {
    Print("volume " + std::to_string(d.cc.SetAudioVolume(std::stoi(arg))));
  } else if (cmd == "gate" || cmd == "listen") {
    if (cmd == "gate") {
      gProbe.open = false;  // the stamp is taken afresh from the next block let through
      gProbe.openedNs = 0;
      gProbe.open = arg == "1";
    } else {
      gProbe.heardNs = 0;
      gProbe.listening = true;
    }
    qz::mm::SetWaveMixerHook(ProbeHook, nullptr);
    Print(cmd + " 0");
  } else if (cmd == "stamps") {
    Print("stamps opened=" + std::to_string(gProbe.openedNs.load()) +
          " heard=" + std::to_string(gProbe.heardNs.load()));
  } else if (cmd == "indicators") {
    const BYTE* b = d.cc.IndicatorBlock();
    auto at = [b](int offset) { return std::to_string(b != nullptr ? b[offset] : 0); };
    Print("indicators send=" + at(8) + " recv=" + at(12) + " sendlevel=" + at(20) + " recvlevel=" + at(24));
  } else if (cmd == "resources") {
    std::string detail;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      detail += " " + std::filesystem::read_symlink(e.path(), ec).string();
    }
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(e.path() / "comm");
      std::string name;
      std::getline(comm, name);
      detail += " T:" + name;
    }
    Print("resources threads=" + std::to_string(qztest::CountOwnEntries("task")) +
          " fds=" + std::to_string(qztest::CountOwnEntries("fd")) + " detail:" + detail);
  } else if (cmd == "recordings") {
    Print("recordings " + qz::ToHostPath(zqv::kRecordFolder));
  } else if (cmd == "modemtype") {
    Print("modemtype " + std::to_string(d.cc.SetModemType(static_cast<DWORD>(std::stoul(arg)))));
  } else if (cmd == "hook") {
    Print("hook " + std::to_string(d.cc.HookSwitchControl(static_cast<DWORD>(std::stoul(arg)))));
  } else if (cmd == "grab") {
    // Both cameras run at the same period unless the test names the far end's.
    Print(Grab(arg.empty() ? d.local.FramePeriod() : static_cast<DWORD>(std::stoul(arg))));
  } else if (cmd == "linecounters") {
    Print(LineCounters());
  } else if (cmd == "stillstart") {
    d.stillSender.SetCallType(VFX_CALL_TYPE_H324);
    Print("stillstart " + std::to_string(d.stillSender.StartPreview(&d.local, d.sendChannel, d.stillNotify, 0,
                                                                    cfx::Fourcc("H263"), 0, 0, d.stillParent)));
  } else if (cmd == "stillsend") {
    const int grabbed = d.stillSender.GrabStill(VFX_STILL_TAIL);
    Print("stillsend " + std::to_string(grabbed) + " " +
          std::to_string(grabbed == 0 ? d.stillSender.SendStillAt(d.stillSender.GetPos(VFX_STILL_LAST)) : -1));
  } else if (cmd == "stillstop") {
    Print("stillstop " + std::to_string(d.stillSender.StopPreview(0, FALSE)));
  } else if (cmd == "stillcheck") {
    Print(CheckStill(arg.empty() ? d.local.FramePeriod() : static_cast<DWORD>(std::stoul(arg))));
  } else if (cmd == "requestsize") {
    // The remote object asks the far end's sender for a picture size, as the remote video window does.
    std::string h;
    in >> h;
    Print("requestsize " + std::to_string(d.remote.Control(ZQV_CNTL_REQUEST_PICTURE_SIZE, std::stoi(arg),
                                                           std::stoi(h), 0, 0)));
  } else if (cmd == "camera") {
    const BITMAPINFOHEADER* f = d.local.Format();
    Print("camera w=" + std::to_string(d.local.CodedWidth()) + " h=" + std::to_string(d.local.CodedHeight()) +
          " capture=" + std::to_string(f != nullptr ? f->biWidth : 0) + "x" +
          std::to_string(f != nullptr ? f->biHeight : 0) + " playing=" + std::to_string(d.local.IsPlayingNow()) +
          " sending=" + std::to_string(d.local.IsSendingNow()));
  } else if (cmd == "t120") {
    Print("t120 " + std::to_string(d.cc.EnableT120(arg == "1", nullptr)));
  } else if (cmd.rfind("conf", 0) == 0) {
    Print(ConfCommand(cmd, arg));
  } else if (cmd == "quit") {
    d.quit = true;
    PostQuitMessage(0);
  } else {
    Print(cmd + " unknown");
  }
}

// As the video windows do with the call control's events: the camera sends on the send channel, the
// remote object receives on the receive channel, and both stop when the video ends.
void OnVideoEvent(WPARAM code, LPARAM datum) {
  Driver& d = *gDriver;
  if (!d.video) return;
  switch (static_cast<int>(code)) {
    case CFX_CB_VIDEO_TX_CHANNEL_ACK:
      d.local.SetCallType(VFX_CALL_TYPE_H324);
      d.sendChannel = datum;
      Print("sending " + std::to_string(d.local.StartSendingVideo(datum, 0x404, cfx::Fourcc("H263"), CFourCC())));
      break;
    case CFX_CB_VIDEO_RX_CHANNEL_REQ:
      d.remote.SetCallType(VFX_CALL_TYPE_H324);
      d.receiveChannel = datum;
      Print("receiving " + std::to_string(d.remote.StartReceiving(datum, kWidth, kHeight, cfx::Fourcc("H263"),
                                                                  cfx::Fourcc("H263"), kRemoteFlags)));
      break;
    case CFX_CB_VIDEO_DISCONNECTED:
    case CFX_CB_VIDEO_NOCARRIER:
      d.local.StopSending();
      d.remote.StopPlaying();
      break;
    default:
      break;
  }
}

constexpr char kStillFile[] = "C:\\still.bmp";

// The receiving end of a still session, as the snapshot panel runs it: the sender's query takes the
// remote picture's window for the still, the end of the picture keeps and saves it, and the sender's
// return to live video gives the window back.
void OnStillEvent(HWND from, int code, LPARAM a) {
  Driver& d = *gDriver;
  if (from == d.remoteNotify && code == ZQV_CB_TX_TO_RX_STILL_QUERY && a == STILL_REMOTE_CAMERA_BUSY) {
    d.stillReceiver.SetCallType(VFX_CALL_TYPE_H324);
    Print("stillreceiving " + std::to_string(d.stillReceiver.StartReceiving(&d.remote, d.receiveChannel, d.stillNotify,
                                                                            0, cfx::Fourcc("H263"), 320, 240,
                                                                            d.stillParent)));
  } else if (from == d.stillNotify && code == ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING) {
    const int grabbed = d.stillReceiver.GrabShownStill(VFX_STILL_TAIL);
    const auto position = d.stillReceiver.GetPos(VFX_STILL_LAST);
    const VfxSnapshotNode* node = d.stillReceiver.ListInUse()->At(position);
    const int saved = d.stillReceiver.SaveStill(kStillFile, position, VFX_SAVE_AS_IS, cfx::Fourcc("H263"));
    Print("stillgot " + std::to_string(grabbed) +
          " bytes=" + std::to_string(node != nullptr ? node->header->biSizeImage : 0) + " saved=" + std::to_string(saved));
  } else if (from == d.stillNotify && code == ZQV_CB_TX_TO_RX_STILL_QUERY && a == STILL_REMOTE_VIDEO_RESUMING) {
    Print("stillended " + std::to_string(d.stillReceiver.StopReceiving(FALSE)));
  }
}

// The saved still read back: its size, its frame number, and its quality against the camera's frame
// and the coder's own figure for that frame.
std::string CheckStill(DWORD periodUs) {
  Driver& d = *gDriver;
  BITMAPINFOHEADER* header = nullptr;
  void* bits = nullptr;
  const VfxPictureConverter convert = [&d](VfxConvertRecord& record, DWORD fourcc) {
    return d.stillReceiver.Control(ZQV_CNTL_CONVERT_BITMAP, reinterpret_cast<LPARAM>(&record), fourcc, 0, 0);
  };
  const int r = cfx::LoadDIB(convert, kStillFile, &header, &bits, VFX_LOAD_AS_IS, {}, 0, 0);
  if (r != 0) return "stillcheck " + std::to_string(r);
  zqv::RgbImage still;
  zqv::ToRgb(zqv::Layout::Rgb24, static_cast<const uint8_t*>(bits), header->biWidth, header->biHeight, true, nullptr,
             still);
  const int64_t n = zqv::ReadFrameNumber(still);
  double psnr = 0, own = 0, vsOwn = 0;
  if (n >= 0) {
    // The still camera runs at the period of its own capture record, which the program does not report
    // for it: the frame is the best of the records' periods (the asked one among them).
    for (DWORD p : {periodUs, DWORD(33367), DWORD(66667), DWORD(200000)}) {
      const double q =
          zqvtest::LumaPsnr(still, zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), still.width, still.height, p));
      if (q > psnr) {
        psnr = q;
        periodUs = p;
      }
    }
    const zqv::RgbImage truth = zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), still.width, still.height, periodUs);
    std::vector<uint8_t> coded;
    zqv::I420Frame decoded;
    zqv::H263Decoder decoder;
    zqv::RgbImage back;
    // The coder's own figure for the same input: the camera's frame as the sender grabs it, in RGB.
    const zqv::I420Frame camera = zqvtest::CameraFrame(static_cast<uint32_t>(n), still.width, still.height, periodUs);
    zqv::RgbImage grabbed;
    zqv::ToRgb(zqv::Layout::I420, camera.data.data(), camera.width, camera.height, false, nullptr, grabbed);
    zqv::I420Frame input{camera.width, camera.height, std::vector<uint8_t>(camera.data.size())};
    zqv::FromRgb(zqv::Layout::I420, grabbed, input.data.data());
    if (zqv::CodeStill(input, coded) &&
        decoder.Decode(coded.data(), coded.size(), decoded)) {
      zqv::ToRgb(zqv::Layout::I420, decoded.data.data(), decoded.width, decoded.height, false, nullptr, back);
      own = zqvtest::LumaPsnr(back, truth);
      vsOwn = zqvtest::LumaPsnr(still, back);
    }
  }
  char text[140];
  std::snprintf(text, sizeof text, "stillcheck 0 w=%d h=%d n=%lld psnr=%.2f own=%.2f period=%lu vsown=%.2f",
                still.width, still.height, static_cast<long long>(n), psnr, own, static_cast<unsigned long>(periodUs),
                vsOwn);
  std::free(header);
  std::free(bits);
  return text;
}

// The remote object's picture, its frame number and its quality against the camera's own frame.
std::string Grab(DWORD periodUs) {
  Driver& d = *gDriver;
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> bits(size_t(352) * 288 * 3);
  const int r = d.remote.GrabFrame(reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                                   static_cast<LPARAM>(bits.size()), 2000, 1);
  if (r != 0) return "grab " + std::to_string(r);
  zqv::RgbImage shown;
  zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), header.biWidth, header.biHeight, true, nullptr, shown);
  const int64_t n = zqv::ReadFrameNumber(shown);
  const double psnr =
      n >= 0 ? zqvtest::LumaPsnr(shown, zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), shown.width, shown.height,
                                                                periodUs))
             : 0;
  char text[120];
  std::snprintf(text, sizeof text, "grab 0 w=%d h=%d n=%lld psnr=%.2f", shown.width, shown.height,
                static_cast<long long>(n), psnr);
  return text;
}

// The multiplex's counters of the link the send channel names (through its call handle).
std::string LineCounters() {
  Driver& d = *gDriver;
  auto* channel = dynamic_cast<CH324Channel*>(d.cc.SendChannel());
  HMODULE kesh = GetModuleHandleA("kesh20.dll");
  auto get = kesh != nullptr ? reinterpret_cast<KESH_VideoCounters_fn>(GetProcAddress(kesh, "KESH_VideoCounters"))
                             : nullptr;
  KeshLinkCounters c{};
  const DWORD link = channel != nullptr ? static_cast<DWORD>(reinterpret_cast<uintptr_t>(channel->CallHandle())) : 0;
  const int r = get != nullptr && link != 0 ? get(link, &c) : -1;
  return "linecounters " + std::to_string(r) + " videosent=" + std::to_string(c.videoPayloadSent) +
         " videoreceived=" + std::to_string(c.videoPayloadReceived) + " dropped=" + std::to_string(c.framesDropped) +
         " fastupdates=" + std::to_string(c.fastUpdatesAsked) + " audiosent=" + std::to_string(c.audioPayloadSent) +
         " linebytes=" + std::to_string(c.lineBytesSent) + " share=" + std::to_string(c.videoShareBps) +
         " line=" + std::to_string(c.lineBps) + " ms=" + std::to_string(qz::Clock::MonotonicNs() / 1000000);
}

LRESULT DriverProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (gDriver != nullptr && msg == gDriver->notify) {
    Print("event " + std::to_string(wParam) + " " + std::to_string(lParam));
    OnVideoEvent(wParam, lParam);
    return 0;
  }
  if (gDriver != nullptr && gDriver->videoMessage != 0 && msg == gDriver->videoMessage) {
    Driver& d = *gDriver;
    const char* who = hwnd == d.localNotify ? "local " : hwnd == d.remoteNotify ? "remote " : "still ";
    Print(std::string("video ") + who + std::to_string(wParam) + " " + std::to_string(lParam));
    OnStillEvent(hwnd, static_cast<int>(wParam), lParam);
    return 0;
  }
  if (msg == kCommandMessage) {
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
    OnCommand(*line);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

std::string Setting(const std::vector<std::string>& args, const std::string& key) {
  for (const std::string& a : args) {
    if (a.rfind(key + "=", 0) == 0) return a.substr(key.size() + 1);
  }
  return "";
}

}  // namespace

int RunMachine(const std::vector<std::string>& args) {
  if (args.size() < 2) return 2;
  installer::Source source;
  source.version = "3.3.0.17";
  source.modemNumber = args[1];
  const bool video = Setting(args, "video") == "1";
  source.systemModules = {QZ_MODULE_KESH, QZ_MODULE_QUENBY, QZ_MODULE_MORVEK};
  if (video) source.systemModules.push_back(QZ_MODULE_ZQV);
  if (video) source.conferencing = QZ_MODULE_T120;
  std::vector<std::string> errors;
  installer::Install(source, errors);
  installer::WriteCallRegistry(errors);
  for (const std::string& e : errors) Print("install-error " + e);
  cfxtest::PutText(kTelephony, "Exchange", args[0]);
  if (video) {
    // The data-conferencing program's own set-up, as the settings override's first run writes it.
    CreateDirectoryA(kReceiveFolder, nullptr);
    PutUserText("Software\\Microsoft\\User Location Service\\Client", "User Name", args[1]);
    PutUserText("Software\\Microsoft\\Conferencing\\Audio Control", "WaveIn Device Name", "Card");
    PutUserText("SOFTWARE\\Microsoft\\Conferencing\\File Transfer", "Receive Directory", kReceiveFolder);
    CoInitialize(nullptr);
  }
  // The video control keeps what it sent and decoded, for the test to compare across the two programs;
  // a repeated test's machine reuses its root, so what an earlier call recorded goes first.
  if (video) {
    std::error_code ignored;
    std::filesystem::remove_all(qz::ToHostPath(zqv::kRecordFolder), ignored);
    cfxtest::PutDword("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\zqv", "TestRecording", 1);
  }
  if (const std::string v = Setting(args, "tone"); !v.empty()) {
    cfxtest::PutDword(qz::mm::kSoundCardKey, "MicToneFrequency", static_cast<DWORD>(std::stoul(v)));
    cfxtest::PutDword(qz::mm::kSoundCardKey, "MicToneLevel", 8000);
  }
  for (const char* name : {"VideoAnswerSeconds", "KeepAliveMs", "MissedKeepAlives"}) {
    if (const std::string v = Setting(args, name); !v.empty())
      cfxtest::PutDword(kKeshSettings, name, static_cast<DWORD>(std::stoul(v)));
  }

  auto fakes = std::make_unique<cfxtest::FakeBackends>();
  // Only the video control is the recording fake; the other modules load from their files.
  for (cfx::Backend b : {cfx::Backend::Kesh, cfx::Backend::Morvek, cfx::Backend::Quenby}) fakes->Remove(b);
  if (video) fakes->Remove(cfx::Backend::Zqv);

  // The program has both channel handlers; the H.323 one answers which kind of call is up.
  CH323ChannelHandler::Instance();
  auto driver = std::make_unique<Driver>();
  gDriver = driver.get();
  driver->video = video;
  driver->notify = RegisterWindowMessageA(kPotsCallControlMessage);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DriverProc;
  wc.lpszClassName = "H324CallDriver";
  RegisterClassA(&wc);
  driver->window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  DWORD devices = 0;
  const LONG init = lineInitialize(&driver->app, nullptr, OnLine, "driver", &devices);
  const LONG open = init != 0 ? init
                              : lineOpen(driver->app, 0, &driver->line, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_OWNER,
                                         LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr);
  driver->cc.SetWindow(driver->window);
  const int created = driver->cc.Create(driver->window, 0, 0, "Ombrel\\3.3.0.X", "Velor");
  // After Create, whose terminal capabilities write this machine's processor facts.
  if (const std::string v = Setting(args, "lxq"); !v.empty())
    CRegistry::PutH324Setting("Lcl_Cpu_LXQ", nullptr, static_cast<DWORD>(std::stoul(v)));
  if (video) {
    // The camera plays from the start, as the local video window has it before any call.
    driver->localNotify = CreateWindowExA(0, wc.lpszClassName, "local", WS_POPUP, 0, 0, 200, 160, nullptr, nullptr,
                                          nullptr, nullptr);
    driver->remoteNotify = CreateWindowExA(0, wc.lpszClassName, "remote", WS_POPUP | WS_VISIBLE, 0, 0, 200, 160,
                                           nullptr, nullptr, nullptr, nullptr);
    const int opened =
        driver->local.OpenByName(0, 0, driver->localNotify, -1, vfx::kDefaultProduct, vfx::kDefaultCompany, 0);
    driver->local.SetWindow(driver->localNotify);
    const int playing = opened == 0 ? driver->local.StartPlaying(kWidth, kHeight, 0, nullptr, nullptr, nullptr,
                                                                 cfx::Fourcc("H263"), 0)
                                    : -1;
    const int remote =
        driver->remote.Create(0, 0, driver->remoteNotify, -1, vfx::kDefaultProduct, vfx::kDefaultCompany);
    driver->remote.SetWindow(driver->remoteNotify);
    driver->videoMessage = RegisterWindowMessageA(kVideoCallbackMessage);
    driver->stillNotify = CreateWindowExA(0, wc.lpszClassName, "still", WS_POPUP, 0, 0, 200, 160, nullptr, nullptr,
                                          nullptr, nullptr);
    driver->stillParent = CreateWindowExA(0, wc.lpszClassName, "stills", WS_POPUP, 0, 0, 400, 320, nullptr, nullptr,
                                          nullptr, nullptr);
    const int stills = driver->stillSender.Create(nullptr, vfx::kDefaultProduct, vfx::kDefaultCompany) |
                       driver->stillReceiver.Create(nullptr, vfx::kDefaultProduct, vfx::kDefaultCompany);
    if (opened != 0 || playing != 0 || remote != 0 || stills != 0) {
      Print("video-error " + std::to_string(opened) + " " + std::to_string(playing) + " " + std::to_string(remote) +
            " " + std::to_string(stills));
    }
  }
  Print("ready " + std::to_string(created) + " line=" + std::to_string(open));

  const HWND window = driver->window;
  std::thread reader([window] {
    for (std::string line; std::getline(std::cin, line);) {
      PostMessageA(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
      if (line == "quit") return;
    }
    PostMessageA(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
  });
  MSG msg;
  while (!driver->quit && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  reader.join();
  if (video) {
    driver->local.StopSending();
    driver->local.StopPlaying();
    driver->remote.StopPlaying();
    driver->stillSender.StopPreview(0, FALSE);
    driver->stillReceiver.StopReceiving(FALSE);
    driver->stillSender.Destroy();
    driver->stillReceiver.Destroy();
    driver->local.Destroy();
    driver->remote.Destroy();
  }
  gConference.reset();
  driver->cc.Release();
  if (driver->phone != nullptr) phoneClose(driver->phone);
  if (driver->phoneApp != nullptr) phoneShutdown(driver->phoneApp);
  if (driver->app != nullptr) lineShutdown(driver->app);
  for (HWND w : {driver->window, driver->localNotify, driver->remoteNotify, driver->stillNotify, driver->stillParent})
    if (w != nullptr) DestroyWindow(w);
  gDriver = nullptr;
  driver.reset();
  fakes.reset();
  return 0;
}

}  // namespace h324calls
