#include "video_machine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "cfxcodes.h"
#include "child_side.h"
#include "core/convert.h"
#include "core/stream.h"
#include "core/synthcam.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "h323channelhandler.h"
#include "h323comm/qzh323comm_api.h"
#include "kernel/clock.h"
#include "modules/modules.h"
#include "installer.h"
#include "kernel/drivemap.h"
#include "recording.h"
#include "registry/registry.h"
#include "internetcallcontrol.h"
#include "localvideo.h"
#include "net/winsock.h"
#include "gdi/printer.h"
#include "objecttoken.h"
#include "pdf_render.h"
#include "picturefile.h"
#include "remotevideo.h"
#include "stills.h"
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

// The still sender, able to hold a still mid-way: armed, the sending thread waits in its first quarter's
// progress report (a quarter of the picture gone, the rest not) until an abort has begun, and lets it
// reach the video control before the next quarter goes.
class HeldStillSender : public CStillLocalWnd {
 public:
  HeldStillSender()
      : held_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), stopping_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~HeldStillSender() override {
    CloseHandle(held_);
    CloseHandle(stopping_);
  }
  void HoldAtFirstQuarter() {
    ResetEvent(held_);
    ResetEvent(stopping_);
    hold_ = true;
  }
  bool WaitHeld() { return WaitForSingleObject(held_, 20000) == WAIT_OBJECT_0; }
  int AppCallback(int code, LPARAM a, LPARAM b) override {
    if (code == ZQV_CB_TX_TO_TX_STILL_PROGRESS && a == 25 && hold_.exchange(false)) {
      SetEvent(held_);
      if (WaitForSingleObject(stopping_, 20000) == WAIT_OBJECT_0) Sleep(300);
    }
    return CStillLocalWnd::AppCallback(code, a, b);
  }
  int StopStill() override {
    SetEvent(stopping_);
    return CStillLocalWnd::StopStill();
  }

 private:
  HANDLE held_;
  HANDLE stopping_;
  std::atomic<bool> hold_{false};
};

// Pictures in the local object's test recording so far (each picture's last payload has the marker).
size_t PicturesSent() {
  size_t pictures = 0;
  for (const zqv::SentPayload& p :
       zqv::ReadSentLog(qz::ToHostPath(std::string(zqv::kRecordFolder) + "\\Local-sent.bin")))
    pictures += p.marker ? 1 : 0;
  return pictures;
}

// The camera object, noting each intra picture the far end asks of it and how many pictures had gone
// before the ask reached the video control.
class AskedLocalWnd : public CLocalWnd {
 public:
  int Control(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) override {
    if (code == ZQV_CNTL_KEYFRAME_REQUESTED) {
      const size_t sent = PicturesSent();
      std::lock_guard lock(mutex_);
      sentAtAsk_.push_back(sent);
    }
    return CLocalWnd::Control(code, a, b, c, d);
  }
  // "asks <n> sent=<pictures sent before ask `index`>" (-1 when there is none yet).
  std::string Asks(size_t index) {
    std::lock_guard lock(mutex_);
    return "asks " + std::to_string(sentAtAsk_.size()) +
           " sent=" + (index < sentAtAsk_.size() ? std::to_string(sentAtAsk_[index]) : std::string("-1"));
  }

 private:
  std::mutex mutex_;
  std::vector<size_t> sentAtAsk_;
};

struct Machine {
  CInternetCallControl cc;
  AskedLocalWnd local;
  CRemoteWnd remote;
  HeldStillSender stillSender;
  CStillRemoteWnd stillReceiver;
  HWND window = nullptr;       // the call control's events and the commands
  HWND localNotify = nullptr;  // each video object's events
  HWND remoteNotify = nullptr;
  HWND stillNotify = nullptr;  // both still objects' events
  HWND stillParent = nullptr;  // where a still session shows its picture
  LPARAM sendChannel = 0, receiveChannel = 0;
  UINT callMessage = 0;
  UINT videoMessage = 0;
  int width = 176, height = 144;
  bool declineStills = false;  // the user here turns every still session down ("stillmode decline")
  bool quit = false;
  std::thread watcher;  // "watch": polls a video object's picture off the message loop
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
      m.sendChannel = datum;
      Print("sending " + std::to_string(m.local.StartSendingVideo(datum, 0x404, cfx::Fourcc("H263"), CFourCC())));
      break;
    case CFX_CB_VIDEO_RX_CHANNEL_REQ: {
      m.remote.SetCallType(VFX_CALL_TYPE_H323);
      m.receiveChannel = datum;
      Print("accept " +
            std::to_string(m.cc.AcceptChannel(reinterpret_cast<HWND>(static_cast<uintptr_t>(m.remote.Token())))));
      const int r =
          m.remote.StartReceiving(datum, m.width, m.height, cfx::Fourcc("H263"), cfx::Fourcc("H263"), kRemoteFlags);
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

constexpr char kStillFile[] = "C:\\still.bmp";

VfxPictureConverter MachineConverter() {
  Machine& m = *gMachine;
  return [&m](VfxConvertRecord& record, DWORD fourcc) {
    return m.stillReceiver.Control(ZQV_CNTL_CONVERT_BITMAP, reinterpret_cast<LPARAM>(&record), fourcc, 0, 0);
  };
}

// The receiving end of a still session, as the snapshot panel will run it: the sender's query takes the
// remote picture's window for the still, the end of the picture keeps and saves it, and the sender's
// return to live video gives the window back.
void OnVideoEvent(HWND from, int code, LPARAM a) {
  Machine& m = *gMachine;
  if (from == m.remoteNotify && code == ZQV_CB_TX_TO_RX_STILL_QUERY && a == STILL_BEGIN_SESSION && m.declineStills) {
    // Declined before any picture: the remote picture was never taken, so it goes on showing live video.
    Print("stilldeclined " + std::to_string(m.stillReceiver.RespondStillBeginSession(-1, -1)));
  } else if (from == m.remoteNotify && code == ZQV_CB_TX_TO_RX_STILL_QUERY && a == STILL_REMOTE_CAMERA_BUSY &&
             !m.declineStills) {
    m.stillReceiver.SetCallType(VFX_CALL_TYPE_H323);
    Print("stillreceiving " +
          std::to_string(m.stillReceiver.StartReceiving(&m.remote, m.receiveChannel, m.stillNotify, 0,
                                                        cfx::Fourcc("H263"), 320, 240, m.stillParent)));
  } else if (from == m.stillNotify && code == ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING) {
    const int grabbed = m.stillReceiver.GrabShownStill(VFX_STILL_TAIL);
    const auto position = m.stillReceiver.GetPos(VFX_STILL_LAST);
    const VfxSnapshotNode* node = m.stillReceiver.ListInUse()->At(position);
    const int saved = m.stillReceiver.SaveStill(kStillFile, position, VFX_SAVE_AS_IS, cfx::Fourcc("H263"));
    const DWORD error = saved != 0 ? GetLastError() : 0;
    Print("stillgot " + std::to_string(grabbed) +
          " bytes=" + std::to_string(node != nullptr ? node->header->biSizeImage : 0) +
          " saved=" + std::to_string(saved) + (saved != 0 ? " error=" + std::to_string(error) : ""));
  } else if (from == m.stillNotify && code == ZQV_CB_TX_TO_RX_STILL_ABORT) {
    // The sender gave the picture up: whatever part of it came is not kept.
    Print("stillaborted " + std::to_string(m.stillReceiver.ListInUse()->Count()));
  } else if (from == m.stillNotify && code == ZQV_CB_TX_TO_RX_STILL_QUERY && a == STILL_REMOTE_VIDEO_RESUMING) {
    Print("stillended " + std::to_string(m.stillReceiver.StopReceiving(FALSE)));
  }
}

// The saved still read back: its size, its frame number and its quality against the camera's frame.
std::string CheckStill(DWORD periodUs) {
  BITMAPINFOHEADER* header = nullptr;
  void* bits = nullptr;
  const int r = cfx::LoadDIB(MachineConverter(), kStillFile, &header, &bits, VFX_LOAD_AS_IS, {}, 0, 0);
  if (r != 0) return "stillcheck " + std::to_string(r);
  zqv::RgbImage still;
  zqv::ToRgb(zqv::Layout::Rgb24, static_cast<const uint8_t*>(bits), header->biWidth, header->biHeight, true, nullptr,
             still);
  const int64_t n = zqv::ReadFrameNumber(still);
  const double psnr = n >= 0 ? zqvtest::LumaPsnr(still, zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), still.width,
                                                                               still.height, periodUs))
                             : 0;
  // The coder's own figure for the same frame: coded as a still is, decoded, compared the same way.
  double own = 0;
  if (n >= 0) {
    std::vector<uint8_t> coded;
    zqv::I420Frame decoded;
    zqv::H263Decoder decoder;
    zqv::RgbImage back;
    if (zqv::CodeStill(zqvtest::CameraFrame(static_cast<uint32_t>(n), still.width, still.height, periodUs), coded) &&
        decoder.Decode(coded.data(), coded.size(), decoded)) {
      zqv::ToRgb(zqv::Layout::I420, decoded.data.data(), decoded.width, decoded.height, false, nullptr, back);
      own = zqvtest::LumaPsnr(back,
                              zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), still.width, still.height, periodUs));
    }
  }
  char text[120];
  std::snprintf(text, sizeof text, "stillcheck 0 w=%d h=%d n=%lld psnr=%.2f own=%.2f", still.width, still.height,
                static_cast<long long>(n), psnr, own);
  std::free(header);
  std::free(bits);
  return text;
}

// The received still printed 4.00 in wide at 1.00 in by 1.50 in on the stand-in printer, its PDF rendered
// at the printer's 300 dpi by an independent reader: the page count, the picture's quality against the
// still scaled into that place, and the printed pixels outside it (one pixel's band left out).
std::string PrintReceivedStill() {
  Machine& m = *gMachine;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Printers\\Photo printer", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return "stillprint -1";
  }
  RegSetValueExA(key, "OutputFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Photos"), 10);
  RegCloseKey(key);
  const auto position = m.stillReceiver.GetPos(VFX_STILL_LAST);
  const VfxSnapshotNode* node = m.stillReceiver.ListInUse()->At(position);
  HDC dc = CreateDCA(nullptr, "Photo printer", nullptr, nullptr);
  if (node == nullptr || dc == nullptr) return "stillprint -2";
  const int r = m.stillReceiver.PrintStill(dc, position, 40, 100, 150, 0, 0, cfx::Fourcc("H263"));
  DeleteDC(dc);
  const std::string pdf = qz::ToHostPath("C:\\Photos\\Photo-1.pdf");
  qztest::RgbImage page;
  if (r != 0 || !qztest::RenderPdfPage(pdf, 1, 300, page)) return "stillprint " + std::to_string(r);
  const BITMAPINFOHEADER& h = *node->header;
  const int w = h.biWidth, ht = std::abs(h.biHeight);
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  const auto* bits = static_cast<const uint8_t*>(node->bits);
  size_t inked = 0;
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const uint8_t* got = page.At(x, y);
      if (x < 299 || x > 1500 || y < 449 || y > 1350) inked += got[0] != 255 || got[1] != 255 || got[2] != 255 ? 1 : 0;
    }
  }
  // Each of the still's pixels where it is printed: the middle of its 3.75 printer pixels square.
  double squared = 0;
  size_t count = 0;
  for (int sy = 0; sy < ht; ++sy) {
    for (int sx = 0; sx < w; ++sx) {
      const int x = 300 + (2 * sx + 1) * 1200 / (2 * w), y = 450 + (2 * sy + 1) * 900 / (2 * ht);
      const uint8_t* want = bits + static_cast<size_t>(h.biHeight > 0 ? ht - 1 - sy : sy) * stride + sx * 3;  // BGR
      const uint8_t* got = page.At(x, y);
      for (int c = 0; c < 3; ++c) {
        const double d = double(got[c]) - want[2 - c];
        squared += d * d;
      }
      count += 3;
    }
  }
  const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / static_cast<double>(count), 1e-9));
  char text[120];
  std::snprintf(text, sizeof text, "stillprint 0 pages=%d psnr=%.2f inked=%zu", qztest::ReadPdfInfo(pdf).pages, psnr,
                inked);
  return text;
}

// The moments a picture first shows each frame number, on the steady clock the processes share, for
// `ms` of real time: "watch <what> <n>:<ns>,...". `read` gives the picture as it is now; polled without
// sleeping, so a moment is late by little more than one reading.
std::string Watch(const std::function<bool(zqv::RgbImage&)>& read, const std::string& what, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::clamp(ms, 0, 60000));
  std::string out = "watch " + what;
  int64_t last = -1;
  char sep = ' ';
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    zqv::RgbImage picture;
    if (!read(picture)) continue;
    const auto seen = std::chrono::steady_clock::now();
    const int64_t n = zqv::ReadFrameNumber(picture);
    if (n < 0 || n == last) continue;
    last = n;
    out += sep + std::to_string(n) + ":" +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(seen.time_since_epoch()).count());
    sep = ',';
  }
  return out;
}

// The camera's own frame, as the local object holds it just after the frame went to the coder.
bool ReadCamera(zqv::RgbImage& out) {
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> bits(size_t(352) * 288 * 3);
  if (gMachine->local.GrabFrame(reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                                static_cast<LPARAM>(bits.size()), 0, 1) != 0) {
    return false;
  }
  zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), header.biWidth, header.biHeight, true, nullptr, out);
  return true;
}

// The remote picture as its window has drawn it (its part of the parent's surface), brought back to the
// received size so the digits read.
bool ReadDrawn(zqv::RgbImage& out) {
  Machine& m = *gMachine;
  HWND shownWindow = m.remote.CaptureWindow();
  const BITMAPINFOHEADER* format = m.remote.Format();
  RECT r{};
  POINT origin{0, 0}, top{0, 0};
  qz::display::Picture surface;
  if (shownWindow == nullptr || format == nullptr || !GetClientRect(shownWindow, &r) ||
      !ClientToScreen(shownWindow, &origin) || !ClientToScreen(m.remoteNotify, &top) ||
      !qz::display::CopySurface(m.remoteNotify, surface)) {
    return false;
  }
  zqv::RgbImage drawn;
  drawn.width = r.right, drawn.height = r.bottom;
  drawn.rgb.reserve(static_cast<size_t>(r.right) * r.bottom * 3);
  for (int y = origin.y - top.y; y < origin.y - top.y + r.bottom; ++y) {
    for (int x = origin.x - top.x; x < origin.x - top.x + r.right; ++x) {
      const COLORREF c = x >= 0 && y >= 0 && x < surface.width && y < surface.height ? surface.At(x, y) : 0;
      drawn.rgb.insert(drawn.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
    }
  }
  if (drawn.width <= 0 || drawn.height <= 0) return false;
  out = zqv::ScaleRgb(drawn, format->biWidth, std::abs(format->biHeight));
  return true;
}

// The picture the remote object shows, its frame number and its quality against the camera's own
// frame of that number (the sender's frame period given). When the sender captures at another size
// than it codes (its capture size given), the frame is read from the picture brought back to that size
// and the picture is compared with the frame scaled as the coder scales it.
std::string Grab(DWORD periodUs, int captureWidth = 0, int captureHeight = 0) {
  Machine& m = *gMachine;
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> bits(size_t(352) * 288 * 3);
  const int r = m.remote.GrabFrame(reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                                   static_cast<LPARAM>(bits.size()), 2000, 1);
  if (r != 0) return "grab " + std::to_string(r);
  zqv::RgbImage shown;
  zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), header.biWidth, header.biHeight, true, nullptr, shown);
  const bool scaled =
      captureWidth > 0 && captureHeight > 0 && (captureWidth != shown.width || captureHeight != shown.height);
  const int64_t n = zqv::ReadFrameNumber(scaled ? zqv::ScaleRgb(shown, captureWidth, captureHeight) : shown);
  double psnr = 0;
  if (n >= 0 && scaled) {
    zqv::I420Frame sent;
    std::vector<uint8_t> luma(zqv::LayoutBytes(zqv::Layout::I420, shown.width, shown.height));
    zqv::FromRgb(zqv::Layout::I420, shown, luma.data());
    if (zqv::ScaleI420(zqvtest::CameraFrame(static_cast<uint32_t>(n), captureWidth, captureHeight, periodUs),
                       shown.width, shown.height, sent)) {
      psnr = zqvtest::Psnr(luma.data(), sent.data.data(), static_cast<size_t>(shown.width) * shown.height);
    }
  } else if (n >= 0) {
    psnr =
        zqvtest::LumaPsnr(shown, zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), shown.width, shown.height, periodUs));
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
    // "call <address> [audio]": a video call, or an audio call the other side may add video to.
    std::string address, mode;
    in >> address >> mode;
    m.cc.SetCallMode(mode == "audio" ? kCallModeAudio : kCallModeVideo);
    Print("call " + std::to_string(m.cc.InitiateCall(address.c_str())));
  } else if (cmd == "hangup") {
    m.local.StopSending();
    m.remote.StopPlaying();
    Print("hangup " + std::to_string(m.cc.HangupCall()));
  } else if (cmd == "camera") {
    const BITMAPINFOHEADER* f = m.local.Format();
    Print("camera period=" + std::to_string(m.local.FramePeriod()) + " w=" + std::to_string(m.local.CodedWidth()) +
          " h=" + std::to_string(m.local.CodedHeight()) + " capture=" + std::to_string(f != nullptr ? f->biWidth : 0) +
          "x" + std::to_string(f != nullptr ? f->biHeight : 0) + " playing=" + std::to_string(m.local.IsPlayingNow()) +
          " sending=" + std::to_string(m.local.IsSendingNow()) + " flags=" + std::to_string(m.local.PlayFlags()));
  } else if (cmd == "remote") {
    const BITMAPINFOHEADER* f = m.remote.Format();
    Print("remote playing=" + std::to_string(m.remote.IsPlayingNow()) +
          " format=" + std::to_string(f != nullptr ? f->biWidth : 0) + "x" +
          std::to_string(f != nullptr ? f->biHeight : 0) + " flags=" + std::to_string(m.remote.PlayFlags()));
  } else if (cmd == "grab") {
    // "grab <sender's period> [<sender's capture width> <height>]"
    DWORD period = 0;
    int captureWidth = 0, captureHeight = 0;
    in >> period >> captureWidth >> captureHeight;
    Print(Grab(period, captureWidth, captureHeight));
  } else if (cmd == "watch") {
    // "watch <camera|drawn> <ms>": answered from its own thread once the time is up, the message loop
    // going on drawing meanwhile.
    std::string what;
    int ms = 0;
    in >> what >> ms;
    if (m.watcher.joinable()) m.watcher.join();
    m.watcher = std::thread([what, ms] { Print(Watch(what == "camera" ? ReadCamera : ReadDrawn, what, ms)); });
  } else if (cmd == "sentsize") {
    // The pictures sent so far and their coded bytes.
    size_t pictures = 0, bytes = 0;
    for (const zqv::SentPayload& p :
         zqv::ReadSentLog(qz::ToHostPath(std::string(zqv::kRecordFolder) + "\\Local-sent.bin"))) {
      pictures += p.marker ? 1 : 0;
      bytes += p.payload.size();
    }
    Print("sentsize pictures=" + std::to_string(pictures) + " bytes=" + std::to_string(bytes));
  } else if (cmd == "asks") {
    size_t index = 0;
    in >> index;
    Print(m.local.Asks(index));
  } else if (cmd == "rejoin") {
    // The remote picture's window made anew mid-call: a new receive stream on the same channel, after the
    // pictures shown so far (counted once the old stream has stopped).
    const int stopped = m.remote.StopPlaying();
    const size_t shown =
        zqv::ReadDecodedLog(qz::ToHostPath(std::string(zqv::kRecordFolder) + "\\Remote-decoded.bin")).size();
    const int started = m.remote.StartReceiving(m.receiveChannel, m.width, m.height, cfx::Fourcc("H263"),
                                                cfx::Fourcc("H263"), kRemoteFlags);
    Print("rejoin " + std::to_string(stopped) + " " + std::to_string(started) + " shown=" + std::to_string(shown));
  } else if (cmd == "resize") {
    int w = 0, h = 0;
    in >> w >> h;
    Print("resize " + std::to_string(m.local.ResizeVideo(w, h, nullptr, nullptr, nullptr)));
  } else if (cmd == "stillstart") {
    m.stillSender.SetCallType(VFX_CALL_TYPE_H323);
    Print("stillstart " + std::to_string(m.stillSender.StartPreview(&m.local, m.sendChannel, m.stillNotify, 0,
                                                                    cfx::Fourcc("H263"), 0, 0, m.stillParent)));
  } else if (cmd == "stillsend") {
    const int grabbed = m.stillSender.GrabStill(VFX_STILL_TAIL);
    Print("stillsend " + std::to_string(grabbed) + " " +
          std::to_string(grabbed == 0 ? m.stillSender.SendStillAt(m.stillSender.GetPos(VFX_STILL_LAST)) : -1));
  } else if (cmd == "stillmode") {
    std::string mode;
    in >> mode;
    m.declineStills = mode == "decline";
    Print("stillmode " + mode);
  } else if (cmd == "stillask") {
    Print("stillask " + std::to_string(m.stillSender.QueryStillBeginSession(-1, -1)));
  } else if (cmd == "stillquery") {
    // Any query kind, whether or not a session was asked or answered, as a real sender never does.
    int kind = -1;
    in >> kind;
    Print("stillquery " + std::to_string(m.stillSender.Control(ZQV_CNTL_STILL_QUERY, kind, 1, 0, 0)));
  } else if (cmd == "stillshutdown") {
    Print("stillshutdown " + std::to_string(m.stillSender.ShutdownStillSender(-1, -1)));
  } else if (cmd == "stillsendhold") {
    // A still held once a quarter of it has gone, until the sender stops or 20 s pass.
    const int grabbed = m.stillSender.GrabStill(VFX_STILL_TAIL);
    m.stillSender.HoldAtFirstQuarter();
    const int sent = grabbed == 0 ? m.stillSender.SendStillAt(m.stillSender.GetPos(VFX_STILL_LAST)) : -1;
    Print("stillsendhold " + std::to_string(sent) + " held=" + std::to_string(sent == 0 && m.stillSender.WaitHeld()));
  } else if (cmd == "stillsendabort") {
    // The abort comes once a quarter of the still has gone, the sending held there.
    const int grabbed = m.stillSender.GrabStill(VFX_STILL_TAIL);
    m.stillSender.HoldAtFirstQuarter();
    const int sent = grabbed == 0 ? m.stillSender.SendStillAt(m.stillSender.GetPos(VFX_STILL_LAST)) : -1;
    const bool held = sent == 0 && m.stillSender.WaitHeld();
    Print("stillsendabort " + std::to_string(sent) + " " + std::to_string(m.stillSender.AbortSending()) +
          " held=" + std::to_string(held ? 1 : 0));
  } else if (cmd == "stillabortreceiving") {
    Print("stillabortreceiving " + std::to_string(m.stillReceiver.AbortReceiving(-1, -1)));
  } else if (cmd == "stillstop") {
    // "stillstop keep" as the snapshot panel ends a preview once the call is gone: no sending again.
    std::string keep;
    in >> keep;
    Print("stillstop " + std::to_string(m.stillSender.StopPreview(0, keep == "keep")));
  } else if (cmd == "stillendreceiving") {
    // As the snapshot panel ends a receiving session once the call is gone: the peer is not told.
    Print("stillendreceiving " + std::to_string(m.stillReceiver.StopReceiving(TRUE)));
  } else if (cmd == "stillprint") {
    Print(PrintReceivedStill());
  } else if (cmd == "stillcheck") {
    DWORD period = 0;
    in >> period;
    Print(CheckStill(period));
  } else if (cmd == "requestsize") {
    // The remote object asks the sender for a picture size, as the remote video window does.
    int w = 0, h = 0;
    in >> w >> h;
    Print("requestsize " + std::to_string(m.remote.Control(ZQV_CNTL_REQUEST_PICTURE_SIZE, w, h, 0, 0)));
  } else if (cmd == "flow") {
    DWORD bps = 0;
    in >> bps;
    Print("flow " + std::to_string(m.cc.SetFlowControlRate(bps)));
  } else if (cmd == "counters") {
    // What the receive stream took so far, with the platform clock's time of the reading.
    HMODULE comm = GetModuleHandleA("qzh323comm.dll");
    auto get = comm != nullptr
                   ? reinterpret_cast<H323GetStreamCounters_fn>(GetProcAddress(comm, kH323GetStreamCounters))
                   : nullptr;
    H323StreamCounters c{};
    c.size = sizeof c;
    const LONG r = get != nullptr ? get(m.cc.ReceiveBlock().stream, &c) : -1;
    Print("counters " + std::to_string(r) + " bytes=" + std::to_string(c.bytesReceived) +
          " packets=" + std::to_string(c.packetsReceived) + " lost=" + std::to_string(c.lost) +
          " ms=" + std::to_string(qz::Clock::MonotonicNs() / 1000000));
  } else if (cmd == "surface") {
    // The remote picture's window as drawn (its parent's surface, in memory), written as a PNG into the
    // root, and compared with the picture it shows scaled to the window.
    HWND shownWindow = m.remote.CaptureWindow();
    UpdateWindow(shownWindow);
    qz::display::Picture surface;
    RECT r{};
    GetClientRect(shownWindow, &r);
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> bits(size_t(352) * 288 * 3);
    if (shownWindow == nullptr || !qz::display::CopySurface(m.remoteNotify, surface) ||
        m.remote.GrabFrame(reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                           static_cast<LPARAM>(bits.size()), 2000, 1) != 0) {
      Print("surface -1");
      return;
    }
    zqv::RgbImage drawn, shown;
    drawn.width = r.right, drawn.height = r.bottom;
    for (int y = 0; y < r.bottom && y < surface.height; ++y) {
      for (int x = 0; x < r.right && x < surface.width; ++x) {
        const COLORREF c = surface.At(x, y);
        drawn.rgb.insert(drawn.rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
      }
    }
    zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), header.biWidth, header.biHeight, true, nullptr, shown);
    // The window was drawn just before the grab: it shows one of the camera's frames up to the grabbed one.
    DWORD period = 0;
    in >> period;
    const int64_t n = zqv::ReadFrameNumber(shown);
    double best = 0;
    for (int64_t f = std::max<int64_t>(n - 10, 0); n >= 0 && f <= n; ++f) {
      const zqv::RgbImage frame = zqv::SyntheticFrameRgb(static_cast<uint32_t>(f), shown.width, shown.height, period);
      best = std::max(best, zqvtest::LumaPsnr(drawn, zqv::ScaleRgb(frame, drawn.width, drawn.height)));
    }
    const std::string path = qz::ToHostPath("C:\\remote-window.png");
    const bool written = qz::display::WritePng(path, surface);
    char text[160];
    std::snprintf(text, sizeof text, "surface 0 w=%d h=%d psnr=%.2f png=%d", drawn.width, drawn.height, best,
                  written ? 1 : 0);
    Print(text);
  } else if (cmd == "recordings") {
    Print("recordings " + qz::ToHostPath(zqv::kRecordFolder));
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
  if (m != nullptr && msg == m->videoMessage &&
      (hwnd == m->localNotify || hwnd == m->remoteNotify || hwnd == m->stillNotify)) {
    const char* who = hwnd == m->localNotify ? "local " : hwnd == m->remoteNotify ? "remote " : "still ";
    Print(std::string("video ") + who + std::to_string(wParam) + " " + std::to_string(lParam));
    OnVideoEvent(hwnd, static_cast<int>(wParam), lParam);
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
  // The video control keeps what it sent and decoded, for the test to compare across the two programs.
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\zqv", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    const DWORD one = 1;
    RegSetValueExA(key, "TestRecording", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
  }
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
  m.remoteNotify = MakeWindow("remote", WS_POPUP | WS_VISIBLE, nullptr);
  m.stillNotify = MakeWindow("still", WS_POPUP, nullptr);
  m.stillParent = MakeWindow("stills", WS_POPUP, nullptr);

  // "qcifmpi=<n>": this end takes every n-th QCIF picture, which it tells the peer in the call's
  // capabilities.
  if (const std::string mpi = Setting(args, "qcifmpi", ""); !mpi.empty()) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\video", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
      const DWORD n = static_cast<DWORD>(std::stoul(mpi));
      RegSetValueExA(key, "LclRxQCIFMPI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
      RegCloseKey(key);
    }
  }
  m.cc.SetWindow(m.window);
  m.cc.SetIPAddress(address.c_str());
  const int created = m.cc.CreateWithFlags(kCreateHighBandwidth, "Ombrel\\3.3.0.X", "Velor");
  m.cc.SetAliasName("Ann");
  // The camera plays from the start, as the local video window has it before any call.
  const int opened = m.local.OpenByName(0, 0, m.localNotify, -1, vfx::kDefaultProduct, vfx::kDefaultCompany, 0);
  m.local.SetWindow(m.localNotify);
  // "rate=<unit>": the camera object's send rate, (unit + 188) x 100 bit/s.
  if (const std::string rate = Setting(args, "rate", ""); !rate.empty()) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, m.local.SettingsKeyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      const DWORD unit = static_cast<DWORD>(std::stoul(rate));
      RegSetValueExA(key, "BitRate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&unit), sizeof unit);
      RegCloseKey(key);
    }
  }
  const int playing =
      opened == 0 ? m.local.StartPlaying(m.width, m.height, 0, nullptr, nullptr, nullptr, cfx::Fourcc("H263"), 0) : -1;
  const int remote = m.remote.Create(0, 0, m.remoteNotify, -1, vfx::kDefaultProduct, vfx::kDefaultCompany);
  m.remote.SetWindow(m.remoteNotify);
  const int stills = m.stillSender.Create(nullptr, vfx::kDefaultProduct, vfx::kDefaultCompany) |
                     m.stillReceiver.Create(nullptr, vfx::kDefaultProduct, vfx::kDefaultCompany);
  Print("ready " + std::to_string(created) + " local=" + std::to_string(opened) + "/" + std::to_string(playing) +
        " remote=" + std::to_string(remote) + " stills=" + std::to_string(stills));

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
  if (m.watcher.joinable()) m.watcher.join();

  m.local.StopSending();
  m.local.StopPlaying();
  m.remote.StopPlaying();
  m.stillSender.StopPreview(0, FALSE);
  m.stillReceiver.StopReceiving(FALSE);
  m.stillSender.Destroy();
  m.stillReceiver.Destroy();
  m.local.Destroy();
  m.remote.Destroy();
  m.cc.Release();
  for (HWND w : {m.window, m.localNotify, m.remoteNotify, m.stillNotify, m.stillParent}) DestroyWindow(w);
  WSACleanup();
  gMachine = nullptr;
  return 0;
}

}  // namespace ipvideo
