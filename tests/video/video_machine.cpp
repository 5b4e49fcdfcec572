#include "video_machine.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "cfxcodes.h"
#include "child_side.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "h323channelhandler.h"
#include "h323comm/qzh323comm_api.h"
#include "kernel/clock.h"
#include "modules/modules.h"
#include "installer.h"
#include "internetcallcontrol.h"
#include "localvideo.h"
#include "net/winsock.h"
#include "objecttoken.h"
#include "remotevideo.h"
#include "user/user.h"
#include "zqv_test_util.h"

namespace ipvideo {

namespace {

void Print(const std::string& line) { qztest::PrintLine(line); }

constexpr UINT kCommandMessage = WM_APP + 1;
constexpr DWORD kRemoteFlags = 0x80000;

std::string Setting(const std::vector<std::string>& args, const std::string& key, const std::string& fallback) {
  for (const std::string& a : args) {
    if (a.rfind(key + "=", 0) == 0) return a.substr(key.size() + 1);
  }
  return fallback;
}

struct Machine {
  CInternetCallControl cc;
  CLocalWnd local;
  CRemoteWnd remote;
  HWND window = nullptr;      // the call control's events and the commands
  HWND localNotify = nullptr;  // each video object's events
  HWND remoteNotify = nullptr;
  UINT callMessage = 0;
  UINT videoMessage = 0;
  int width = 176, height = 144;
  bool quit = false;
};
Machine* gMachine = nullptr;

void OnCallEvent(WPARAM code, LPARAM datum) {
  Machine& m = *gMachine;
  Print("event " + std::to_string(code) + " " + std::to_string(datum));
  switch (static_cast<int>(code)) {
    case CFX_CB_AUDIO_INCOMING:
    case CFX_CB_VIDEO_INCOMING:
      Print((datum == 0 ? "answervideo " : "answer ") + std::to_string(m.cc.AnswerCall(TRUE)));
      break;
    case CFX_CB_VIDEO_TX_CHANNEL_ACK:
      m.local.SetCallType(VFX_CALL_TYPE_H323);
      Print("sending " + std::to_string(m.local.StartSendingVideo(datum, 0x404, cfx::Fourcc("H263"), CFourCC())));
      break;
    case CFX_CB_VIDEO_RX_CHANNEL_REQ: {
      m.remote.SetCallType(VFX_CALL_TYPE_H323);
      Print("accept " +
            std::to_string(m.cc.AcceptChannel(reinterpret_cast<HWND>(static_cast<uintptr_t>(m.remote.Token())))));
      const int r = m.remote.StartReceiving(datum, m.width, m.height, cfx::Fourcc("H263"), cfx::Fourcc("H263"),
                                            kRemoteFlags);
      Print("receiving " + std::to_string(r));
      break;
    }
    case CFX_CB_AUDIO_REMOTE_HANGUP:
    case CFX_CB_VIDEO_REMOTE_HANGUP:
    case CFX_CB_VIDEO_NOCARRIER:
    case CFX_CB_NETWORK_NOT_RESPONDING:
      // As the video windows do when a call ends: the pictures stop, then the call goes.
      m.local.StopSending();
      m.remote.StopPlaying();
      Print("hungup " + std::to_string(m.cc.HangupCall()));
      break;
    default:
      break;
  }
}

// The picture the remote object shows, its frame number and its quality against the camera's own
// frame of that number (the sender's frame period given).
std::string Grab(DWORD periodUs) {
  Machine& m = *gMachine;
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> bits(size_t(352) * 288 * 3);
  const int r = m.remote.GrabFrame(reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                                   static_cast<LPARAM>(bits.size()), 2000, 1);
  if (r != 0) return "grab " + std::to_string(r);
  zqv::RgbImage shown;
  zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), header.biWidth, header.biHeight, true, nullptr, shown);
  const int64_t n = zqv::ReadFrameNumber(shown);
  double psnr = 0;
  if (n >= 0) {
    psnr = zqvtest::LumaPsnr(shown, zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), shown.width, shown.height,
                                                             periodUs));
  }
  char text[120];
  std::snprintf(text, sizeof text, "grab 0 w=%d h=%d n=%lld psnr=%.2f", shown.width, shown.height,
                static_cast<long long>(n), psnr);
  return text;
}

void OnCommand(const std::string& line) {
  Machine& m = *gMachine;
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "call") {
    std::string address;
    in >> address;
    m.cc.SetCallMode(kCallModeVideo);
    Print("call " + std::to_string(m.cc.InitiateCall(address.c_str())));
  } else if (cmd == "hangup") {
    m.local.StopSending();
    m.remote.StopPlaying();
    Print("hangup " + std::to_string(m.cc.HangupCall()));
  } else if (cmd == "camera") {
    Print("camera period=" + std::to_string(m.local.FramePeriod()) + " w=" + std::to_string(m.local.CodedWidth()) +
          " h=" + std::to_string(m.local.CodedHeight()) + " playing=" + std::to_string(m.local.IsPlayingNow()) +
          " sending=" + std::to_string(m.local.IsSendingNow()));
  } else if (cmd == "grab") {
    DWORD period = 0;
    in >> period;
    Print(Grab(period));
  } else if (cmd == "resize") {
    int w = 0, h = 0;
    in >> w >> h;
    Print("resize " + std::to_string(m.local.ResizeVideo(w, h, nullptr, nullptr, nullptr)));
  } else if (cmd == "flow") {
    DWORD bps = 0;
    in >> bps;
    Print("flow " + std::to_string(m.cc.SetFlowControlRate(bps)));
  } else if (cmd == "counters") {
    // What the receive stream took so far, with the platform clock's time of the reading.
    HMODULE comm = GetModuleHandleA("qzh323comm.dll");
    auto get = comm != nullptr ? reinterpret_cast<H323GetStreamCounters_fn>(GetProcAddress(comm, kH323GetStreamCounters))
                               : nullptr;
    H323StreamCounters c{};
    c.size = sizeof c;
    const LONG r = get != nullptr ? get(m.cc.ReceiveBlock().stream, &c) : -1;
    Print("counters " + std::to_string(r) + " bytes=" + std::to_string(c.bytesReceived) +
          " packets=" + std::to_string(c.packetsReceived) + " lost=" + std::to_string(c.lost) +
          " ms=" + std::to_string(qz::Clock::MonotonicNs() / 1000000));
  } else if (cmd == "state") {
    char text[32];
    std::snprintf(text, sizeof text, "state %08x", m.cc.State());
    Print(text);
  } else if (cmd == "quit") {
    m.quit = true;
    PostQuitMessage(0);
  } else {
    Print(cmd + " unknown");
  }
}

LRESULT MachineProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Machine* m = gMachine;
  if (m != nullptr && msg == m->callMessage && hwnd == m->window) {
    OnCallEvent(wParam, lParam);
    return 0;
  }
  if (m != nullptr && msg == m->videoMessage && (hwnd == m->localNotify || hwnd == m->remoteNotify)) {
    Print(std::string("video ") + (hwnd == m->localNotify ? "local " : "remote ") + std::to_string(wParam) + " " +
          std::to_string(lParam));
    return 0;
  }
  if (msg == kCommandMessage) {
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
    OnCommand(*line);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* title, DWORD style, HWND parent) {
  return CreateWindowExA(0, "VideoMachine", title, style, 0, 0, 400, 320, parent, nullptr, nullptr, nullptr);
}

void Install() {
  installer::Source source;
  source.version = "3.3.0.17";
  source.systemModules = {QZ_MODULE_HALVOR, QZ_MODULE_QUENBY, QZ_MODULE_MORVEK, QZ_MODULE_COMM, QZ_MODULE_ZQV};
  std::vector<std::string> errors;
  installer::Install(source, errors);
  installer::WriteCallRegistry(errors);
  for (const std::string& e : errors) Print("install-error " + e);
}

}  // namespace

int RunVideoMachine(const std::vector<std::string>& args) {
  const std::string address = args.empty() ? "127.0.0.1" : args[0];
  Install();
  WSADATA wsa{};
  WSAStartup(0x0101, &wsa);
  auto machine = std::make_unique<Machine>();
  Machine& m = *machine;
  gMachine = &m;
  if (std::sscanf(Setting(args, "size", "176x144").c_str(), "%dx%d", &m.width, &m.height) != 2) {
    m.width = 176, m.height = 144;
  }
  m.callMessage = RegisterWindowMessageA(kInternetCallControlMessage);
  m.videoMessage = RegisterWindowMessageA(kVideoCallbackMessage);
  WNDCLASSA wc{};
  wc.lpfnWndProc = MachineProc;
  wc.lpszClassName = "VideoMachine";
  RegisterClassA(&wc);
  m.window = MakeWindow("machine", WS_POPUP, nullptr);
  m.localNotify = MakeWindow("local", WS_POPUP, nullptr);
  m.remoteNotify = MakeWindow("remote", WS_POPUP, nullptr);

  m.cc.SetWindow(m.window);
  m.cc.SetIPAddress(address.c_str());
  const int created = m.cc.CreateWithFlags(kCreateHighBandwidth, "Ombrel\\3.3.0.X", "Velor");
  m.cc.SetAliasName("Ann");
  // The camera plays from the start, as the local video window has it before any call.
  const int opened = m.local.OpenByName(0, 0, m.localNotify, -1, vfx::kDefaultProduct, vfx::kDefaultCompany, 0);
  m.local.SetWindow(m.localNotify);
  const int playing =
      opened == 0 ? m.local.StartPlaying(m.width, m.height, 0, nullptr, nullptr, nullptr, cfx::Fourcc("H263"), 0) : -1;
  const int remote = m.remote.Create(0, 0, m.remoteNotify, -1, vfx::kDefaultProduct, vfx::kDefaultCompany);
  m.remote.SetWindow(m.remoteNotify);
  Print("ready " + std::to_string(created) + " local=" + std::to_string(opened) + "/" + std::to_string(playing) +
        " remote=" + std::to_string(remote));

  const HWND window = m.window;
  std::thread reader([window] {
    for (std::string line; std::getline(std::cin, line);) {
      PostMessageA(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string(line)));
      if (line == "quit") return;
    }
    PostMessageA(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
  });
  MSG msg;
  while (!m.quit && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  reader.join();

  m.local.StopSending();
  m.local.StopPlaying();
  m.remote.StopPlaying();
  m.local.Destroy();
  m.remote.Destroy();
  m.cc.Release();
  for (HWND w : {m.window, m.localNotify, m.remoteNotify}) DestroyWindow(w);
  WSACleanup();
  gMachine = nullptr;
  return 0;
}

}  // namespace ipvideo
