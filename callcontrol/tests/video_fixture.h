// What the video objects' tests share: the recording zqv.dll fake with a scripted capture driver,
// virtual time (the objects' waits pass at once), a scripted processor, a notify window whose posted
// events are collected, and an H.323 call side whose connected state a test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings.h"
#include "cfxcodes.h"
#include "fakebackends.h"
#include "fakecapture.h"
#include "h323channelhandler.h"
#include "kernel/clock.h"
#include "objecttoken.h"
#include "records.h"
#include "shellbase/cpu_info.h"
#include "testregistry.h"
#include "user/user.h"
#include "videobase.h"

namespace cfxtest {

// A processor with or without the packed (SVQ) and streaming (LXQ) extensions.
class VideoCpu : public CCpuSource {
 public:
  bool packed = true;
  bool streaming = false;
  bool CanToggleIdFlag() override { return true; }
  void CpuId(DWORD leaf, DWORD regs[4]) override {
    std::memset(regs, 0, 4 * sizeof(DWORD));
    if (leaf == 0) {
      regs[0] = 1;
    } else if (leaf == 1) {
      regs[0] = (6u << 8) | (3u << 4);
      regs[3] = (packed ? 1u << 23 : 0u) | (streaming ? 1u << 25 : 0u);
    }
  }
  DWORD ProcessorType() override { return 586; }
  bool HasFloatingPointKey() override { return true; }
  ULONGLONG ReadTimeStampCounter() override { return 0; }
  BOOL QueryPerformanceCounter(LARGE_INTEGER*) override { return FALSE; }
  BOOL QueryPerformanceFrequency(LARGE_INTEGER*) override { return FALSE; }
  void BusyLoop() override {}
};

// An H.323 call control as far as the channel handler asks it whether a call is up.
class VideoCallSide : public CH323CallSide {
 public:
  int connected = 0;
  int IsConnected() override { return connected; }
  void HandleOpenChannel(const cfx::SmOpenAck&) override {}
  void HandleOpenChannelRequest(const cfx::SmOpenRequest*) override {}
  bool IsVideoOffered() const override { return true; }
  void OnPeerVideoClosed() override {}
  void PostEvent(int, LPARAM) override {}
  cfx::T35Triple OwnTriple() const override { return {}; }
  DWORD RemoteVersion() override { return 0; }
  int SendFlowControlPdu(DWORD, DWORD, DWORD) override { return 0; }
  void OnFlowControlAccepted(DWORD) override {}
};

struct PostedEvent {
  WPARAM code;
  LPARAM a;
  bool operator==(const PostedEvent&) const = default;
};

inline constexpr char kTermcaps[] = "SOFTWARE\\Velor\\QZRMS\\Termcaps\\H323";
inline constexpr char kVideoKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Video";

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCpuSourceForTesting(&cpu_);
    CH323ChannelHandler::Instance().AddCallSide(&side_);
    notify_ = CreateWindowExA(0, FakeCaptureDriver::kWindowClass, "notify", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
    parent_ = driver_.MakeParent();
  }
  void TearDown() override {
    CH323ChannelHandler::Instance().RemoveCallSide(&side_);
    SetCpuSourceForTesting(nullptr);
    vfx::SetCallType(VFX_CALL_TYPE_NONE);
    for (const char* name : {"Rem_Velor_Version", "Rem_Cpu_SVQ", "Rem_Cpu_LXQ"}) DeleteValue(kTermcaps, name);
    for (const char* name : {"NoVideo", "BitRate"}) DeleteValue(kVideoKey, name);
    if (IsWindow(notify_)) DestroyWindow(notify_);
  }

  std::vector<FakeCall> Zqv(const std::string& name) const { return fakes_.CallsTo(Backend::Zqv, name); }
  // The zqvControl calls of one code.
  std::vector<FakeCall> Controls(int code) const {
    std::vector<FakeCall> out;
    for (FakeCall& c : Zqv("zqvControl")) {
      if (static_cast<int>(c.args[1]) == code) out.push_back(std::move(c));
    }
    return out;
  }
  // zqvControl answers `answer` for one code, 0 for the rest.
  void AnswerControl(int code, int answer) {
    fakes_.SetHandler(Backend::Zqv, "zqvControl",
                      [code, answer](const FakeCall& c) { return static_cast<int>(c.args[1]) == code ? answer : 0; });
  }
  // The events posted to the notify window so far.
  std::vector<PostedEvent> Posted() {
    std::vector<PostedEvent> out;
    MSG msg;
    while (PeekMessageA(&msg, notify_, 0, 0, PM_REMOVE)) {
      if (msg.message == RegisterWindowMessageA(kVideoCallbackMessage)) out.push_back({msg.wParam, msg.lParam});
    }
    return out;
  }
  void Connect(DWORD remoteVersion, bool remoteSvq = false, bool remoteLxq = false) {
    side_.connected = 1;
    PutDword(kTermcaps, "Rem_Velor_Version", remoteVersion);
    PutDword(kTermcaps, "Rem_Cpu_SVQ", remoteSvq ? 1 : 0);
    PutDword(kTermcaps, "Rem_Cpu_LXQ", remoteLxq ? 1 : 0);
  }
  static DWORD Version(WORD major, WORD minor) { return static_cast<DWORD>(minor) << 16 | major; }
  // A channel as the connection holds it: the token of a channel block on the handler's comm block.
  LPARAM ChannelToken() {
    block_.commBlock = CH323ChannelHandler::Instance().CommBlock();
    if (blockToken_ == 0) blockToken_ = cfx::IssueToken(&block_);
    return static_cast<LPARAM>(blockToken_);
  }

  qz::Clock::Scope clock_{qz::ClockMode::Virtual};
  FakeBackends fakes_;
  FakeCaptureDriver driver_{fakes_};
  VideoCpu cpu_;
  VideoCallSide side_;
  HWND notify_ = nullptr;
  HWND parent_ = nullptr;
  cfx::ChannelBlock block_{};
  DWORD blockToken_ = 0;

 public:
  ~VideoTest() override { cfx::RevokeToken(blockToken_); }
};

}  // namespace cfxtest
