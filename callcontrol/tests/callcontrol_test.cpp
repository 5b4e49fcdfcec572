// The call-control base: its default operations, construction, deletion through either base, and
// the audio-stack helpers over morvek.dll.
#include <gtest/gtest.h>

#include <cstring>

#include "bindings.h"
#include "callcontrol.h"
#include "cfxcodes.h"
#include "fakebackends.h"

namespace {

using cfx::Backend;

// The smallest complete call control: the pure operations do nothing.
class BareCallControl : public CCallControl {
 public:
  explicit BareCallControl(int* destroyed = nullptr) : destroyed_(destroyed) {}
  // The count goes through a caller's pointer because the object's own members are gone by the
  // time a test looks.
  ~BareCallControl() override {
    if (destroyed_ != nullptr) {
      ++*destroyed_;
    }
    // A non-null handle is the only record that BindAudioStack acquired the back end, so an object
    // that was never bound releases nothing. There is one release here, so bind an object at most
    // once.
    if (m_hAudioStack != nullptr) {
      cfx::Release(Backend::Morvek);
    }
  }
  int AppCallback(int, LPARAM, LPARAM) override { return 0; }
  int SetTermCaps(DWORD) override { return 0; }
  int Release() override { return 0; }
  int InitiateCall(LPCSTR) override { return 0; }
  int AnswerCall(BOOL) override { return 0; }
  int AnswerCallEx(BOOL, BOOL) override { return 0; }
  int AcceptChannel(HWND) override { return 0; }
  int HangupCall() override { return 0; }
  // Copies the base's remote record out. A null pointer is skipped and still returns 0.
  int GetRemoteInfo(CRemoteInfo* info) override {
    if (info != nullptr) {
      *info = m_remote;
    }
    return 0;
  }
  DWORD GetRemoteVelorVersion(CVideoBase*) override { return 0; }
  int IsConnected() override { return 0; }
  int GetLineSpeed(DWORD*) override { return 0; }
  int IncreaseVolume(int) override { return 0; }
  int DecreaseVolume(int) override { return 0; }
  int GetAudioVolume(int*) override { return 0; }
  int SetAudioVolume(int) override { return 0; }
  int GetMuteState() override { return 0; }
  int MuteAudio(int) override { return 0; }
  int UnMuteAudio(int) override { return 0; }

  // Keeps the pointer and copies nothing, so the block must stay alive for as long as
  // GetVisualIndicators may read it.
  void SetIndicators(const BYTE* block) { m_pIndicators = block; }
  void BindAudioStack() { m_hAudioStack = cfx::AcquireMorvek(); }
  int AudioMode() const { return m_nAudioMode; }

 private:
  // Not owned. The counter must outlive the object, which writes to it while being destroyed.
  int* destroyed_;
};

// The operations run while the array is being initialised, in row order and on one object; the
// loop afterwards only compares the stored results. GetCommHandle returns a pointer rather than an
// int, so it is checked outside the table.
TEST(CallControl, DefaultOperations) {
  BareCallControl cc;
  int v = 0;
  struct Case {
    const char* name;
    int result;
    int expected;
  } const cases[] = {
      {"Create (telephone)", cc.Create(nullptr, 1, 0, "p", "c"), -1},
      {"CreateWithFlags", cc.CreateWithFlags(4, "p", "c"), -1},
      {"Create (Internet)", cc.Create("p", "c"), -1},
      {"reserved 13", cc.Reserved13(), 0},
      {"SetCallType", cc.SetCallType(3), 0},
      {"SetVoiceCallState", cc.SetVoiceCallState(1), 0},
      {"IsCallConnected", cc.IsCallConnected(), 0},
      {"SetVoxSensitivity", cc.SetVoxSensitivity(1), -1},
      {"SetAudioHalfDuplex", cc.SetAudioHalfDuplex(1), -1},
      {"GetAudioHalfDuplex", cc.GetAudioHalfDuplex(&v), -1},
      {"GetVoxSensitivity", cc.GetVoxSensitivity(&v), -1},
      {"SetMicGain", cc.SetMicGain(1), -1},
      {"GetMicGain", cc.GetMicGain(&v), -1},
      {"SetForceHalfDuplex", cc.SetForceHalfDuplex(1), -1},
      {"reserved 41", cc.Reserved41(1), 0},
      {"GetForceHalfDuplex", cc.GetForceHalfDuplex(&v), -1},
      {"GetFullDuplex", cc.GetFullDuplex(&v), -1},
      {"SetAudioDuplexMode", cc.SetAudioDuplexMode(1), -1},
      {"GetAudioDuplexMode", cc.GetAudioDuplexMode(), 0},
      {"EnableT120", cc.EnableT120(TRUE, nullptr), -1},
      {"EnableLipSync", cc.EnableLipSync(TRUE, nullptr), -1},
      {"GetLipSync", cc.GetLipSync(), 0},
      {"CanRemoveVideo", cc.CanRemoveVideo(nullptr), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.name;
  }
  EXPECT_EQ(cc.GetCommHandle(), nullptr);
}

TEST(CallControl, ConstructionAndCallMode) {
  BareCallControl cc;
  EXPECT_EQ(cc.State(), 0u);
  // The requested mode starts at 2 while the mode in force is 0. SetCallMode(kCallModeVideo) then
  // moves both to 1.
  EXPECT_EQ(cc.RequestedCallMode(), 2);
  EXPECT_EQ(cc.CallMode(), 0);
  EXPECT_EQ(cc.AudioMode(), 2);
  int mode = 0;
  EXPECT_EQ(cc.GetAudioMode(&mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(cc.GetAudioMode(nullptr), 0);
  EXPECT_EQ(cc.SetCallMode(kCallModeVideo), 0);
  EXPECT_EQ(cc.RequestedCallMode(), 1);
  EXPECT_EQ(cc.CallMode(), 1);
  CRemoteInfo info;
  // The stale name shows that the whole record is overwritten: the object's remote record is still
  // in its default state, so the result must equal CRemoteInfo{}.
  info.m_strName = "stale";
  EXPECT_EQ(cc.GetRemoteInfo(&info), 0);
  EXPECT_EQ(info, CRemoteInfo{});
}

TEST(CallControl, RangesWriteOnlyTheOutputsGiven) {
  BareCallControl cc;
  // -7 lies outside the expected limits of 0 and 255, so a limit that was never written cannot
  // pass for a correct one.
  int minimum = -7;
  int maximum = -7;
  EXPECT_EQ(cc.GetVolumeRange(nullptr, &maximum), 0);
  EXPECT_EQ(maximum, 255);
  EXPECT_EQ(cc.GetMicGainRange(&minimum, nullptr), 0);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(cc.GetVolumeRange(nullptr, nullptr), 0);
}

TEST(CallControl, VisualIndicatorsCopyTheBlockOrZeros) {
  BareCallControl cc;
  // One byte more than the block serves as a guard. Filling everything with 0xEE tells zeros that
  // were written from bytes left alone, and the last byte must still be 0xEE after the call.
  BYTE out[kIndicatorBlockSize + 1];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(cc.GetVisualIndicators(out), 0);
  for (int i = 0; i < kIndicatorBlockSize; ++i) {
    ASSERT_EQ(out[i], 0) << i;
  }
  EXPECT_EQ(out[kIndicatorBlockSize], 0xEE) << "wrote past the 52 bytes";
  BYTE block[kIndicatorBlockSize];
  for (int i = 0; i < kIndicatorBlockSize; ++i) {
    // The values run from 1 to 52 and none is zero, so the zeros left by the first call cannot
    // pass for a copy.
    block[i] = static_cast<BYTE>(i + 1);
  }
  cc.SetIndicators(block);
  EXPECT_EQ(cc.GetVisualIndicators(out), 0);
  EXPECT_EQ(std::memcmp(out, block, sizeof block), 0);
  EXPECT_EQ(cc.GetVisualIndicators(nullptr), 0);
}

TEST(CallControl, StateWordBits) {
  BareCallControl cc;
  // 0x100 is a second bit set beside CREATED. It must survive ClearState, which takes away only
  // the bits it is given.
  cc.SetState(CALLCLASS_STATE_CREATED | 0x100);
  EXPECT_TRUE(cc.InState(CALLCLASS_STATE_CREATED));
  cc.ClearState(CALLCLASS_STATE_CREATED);
  EXPECT_FALSE(cc.InState(CALLCLASS_STATE_CREATED));
  EXPECT_EQ(cc.State(), 0x100u);
}

TEST(CallControl, DeletingThroughEitherBaseDestroysTheWholeObject) {
  int destroyed = 0;
  // Deleting through a base pointer is defined only if that base has a virtual destructor. Both
  // bases need one, and the count going from 1 to 2 shows that the derived destructor ran each
  // time.
  CNotifyLink* link = new BareCallControl(&destroyed);
  delete link;
  EXPECT_EQ(destroyed, 1);
  CAppCallback* callback = new BareCallControl(&destroyed);
  delete callback;
  EXPECT_EQ(destroyed, 2);
}

TEST(CallControl, AudioStackHelpers) {
  // Declared before the call control so that it is destroyed after it: the destructor of cc still
  // releases the back end while the fakes exist.
  cfxtest::FakeBackends fakes;
  BareCallControl cc;
  int type = -1;
  EXPECT_EQ(cc.GetAudioMediaStackType(&type), VFX_ERR_CREATE_MORVEK_LOAD);
  EXPECT_EQ(cc.SetAudioMediaOverride(1), VFX_ERR_CREATE_MORVEK_LOAD);
  EXPECT_FALSE(cc.IsAudioStackType1());
  EXPECT_EQ(type, -1);

  // The scripted 1 comes back through the output argument, while the helper's own return value
  // stays 0 for success.
  fakes.SetResult(Backend::Morvek, "GetAudioMediaStackType", 1);
  cc.BindAudioStack();
  // With a stack bound, a null output is an error here, unlike in GetAudioMode and the range
  // getters, which accept it.
  EXPECT_EQ(cc.GetAudioMediaStackType(nullptr), VFX_ERR_BAD_PARAM);
  EXPECT_EQ(cc.GetAudioMediaStackType(&type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_TRUE(cc.IsAudioStackType1());
  fakes.SetResult(Backend::Morvek, "GetAudioMediaStackType", 2);
  EXPECT_FALSE(cc.IsAudioStackType1());

  EXPECT_EQ(cc.SetAudioMediaOverride(1), 0);
  auto calls = fakes.CallsTo(Backend::Morvek, "SetAudioMediaOverride");
  // Exactly one recorded call means the attempt made before binding failed inside the helper and
  // never reached the back end.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], 1u);
  fakes.SetResult(Backend::Morvek, "SetAudioMediaOverride", 5);
  EXPECT_EQ(cc.SetAudioMediaOverride(0), 5) << "a refused override is not reported as done";
}

}  // namespace
