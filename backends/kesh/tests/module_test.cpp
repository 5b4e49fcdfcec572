// kesh20.dll loaded for real: every export the program binds is there with its signature, the
// optional ones the stand-in leaves out are missing, handles are checked, levels are clamped, the
// indicator block outlives its handle as zeros, and the video exports refuse a link token that names
// no session.
#include <gtest/gtest.h>

#include <cstring>

#include "callcontrol/backendapi.h"
#include "kesh_video.h"
#include "kernel/drivemap.h"
#include "modules/modules.h"

namespace {

// Loads the library afresh for each test, resolves its exports by name, and calls them through the
// fixture's table or through pointers fetched on the spot. SetUp fills the table and TearDown
// unloads the module, so neither a pointer nor a handle may be carried from one test to the next.
// The tests open handles with the do-nothing callback below, because opening with a null one is
// expected to fail.
DWORD Ignore(void*, DWORD, DWORD, DWORD) { return 0; }

class KeshModule : public ::testing::Test {
 protected:
  // A fatal assertion here makes GoogleTest skip the test body, so the tests can call required
  // entries without checking them for null.
  void SetUp() override {
    module_ = LoadLibraryA(qz::ToWindowsPath(QZ_KESH20).c_str());
    ASSERT_NE(module_, nullptr);
// One list drives both the lookup and the cast: the name becomes the export string through #name
// and the pointer type through name##_fn. ASSERT_NE returns from the enclosing function, so the
// list has to be expanded directly in a function returning void.
#define QZ_BIND(name, result, params)                                               \
  api_.name = reinterpret_cast<KeshApi::name##_fn>(GetProcAddress(module_, #name)); \
  ASSERT_NE(api_.name, nullptr) << #name;
    QZ_KESH_REQUIRED(QZ_BIND)
#undef QZ_BIND
#define QZ_BIND_OPTIONAL(name, result, params) \
  api_.name = reinterpret_cast<KeshApi::name##_fn>(GetProcAddress(module_, #name));
    QZ_KESH_OPTIONAL(QZ_BIND_OPTIONAL)
#undef QZ_BIND_OPTIONAL
  }
  void TearDown() override { FreeLibrary(module_); }

  HMODULE module_ = nullptr;
  // Starts as all null pointers; an optional entry stays null when the lookup finds no such
  // export.
  KeshApi api_{};
};

TEST_F(KeshModule, OffersTheOptionalEntriesItBuildsAndLeavesOutTheRest) {
  EXPECT_EQ(api_.KESH_LipSyncEnable, nullptr);
  EXPECT_EQ(api_.KESH_LipSyncDisable, nullptr);
  // The casts to void* let pointers of different signatures share one initializer list.
  for (void* entry :
       {reinterpret_cast<void*>(api_.KESH_T120Enable),reinterpret_cast<void*>(api_.KESH_GetMicGain), reinterpret_cast<void*>(api_.KESH_SetMicGain),
        reinterpret_cast<void*>(api_.KESH_SetAudioDuplex), reinterpret_cast<void*>(api_.KESH_GetAudioDuplex),
        reinterpret_cast<void*>(api_.KESH_SetVoxSensitivity), reinterpret_cast<void*>(api_.KESH_GetVoxSensitivity),
        reinterpret_cast<void*>(api_.KESH_GetCurrentLineSpeed), reinterpret_cast<void*>(api_.KESH_GetVolumeRange),
        reinterpret_cast<void*>(api_.KESH_GetAudioVisualIndicators)}) {
    EXPECT_NE(entry, nullptr);
  }
  // Only the presence of these names is checked, as no signature is applied to the result.
  for (const char* name : {"KESH_VideoAttach", "KESH_VideoDetach", "KESH_VideoSend", "KESH_VideoControl",
                           "KESH_VideoFastUpdate", "KESH_VideoCounters", "KESH_DataAttach", "KESH_DataDetach",
                           "KESH_DataSend"}) {
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  }
}

TEST_F(KeshModule, HandlesAreCheckedAndLevelsClamped) {
  EXPECT_EQ(api_.KESH_Open(nullptr, nullptr), nullptr);
  KESHHANDLE h = api_.KESH_Open(Ignore, nullptr);
  ASSERT_NE(h, nullptr);
  // One past a live handle is non-null but was not returned by KESH_Open, so a mere null check in
  // the library would not be enough to refuse it.
  KESHHANDLE stale = reinterpret_cast<KESHHANDLE>(reinterpret_cast<uintptr_t>(h) + 1);
  // The starting values differ from what the first reads expect, so an output left unwritten shows
  // up as a mismatch.
  DWORD v = 7, lo = 9, hi = 9;
  // The rows are a script as well as a table. Braced initializers run left to right, so each call
  // happens while the array is built, and the comma expressions copy v before a later row
  // overwrites it: 300 reads back as 255, then 128 as 128. Moving a row can change what the next
  // ones see. Out-of-range levels are clamped, but duplex 2 is refused.
  struct Row {
    const char* what;
    int got, want;
  } rows[] = {
      {"volume 300", api_.KESH_SetVolumeControl(h, 300), 0},
      {"volume read", (api_.KESH_GetVolume(h, &v), static_cast<int>(v)), 255},
      {"volume 128", api_.KESH_SetVolumeControl(h, 128), 0},
      {"volume read again", (api_.KESH_GetVolume(h, &v), static_cast<int>(v)), 128},
      {"mute", api_.KESH_MuteAudio(h), 0},
      {"muted", api_.KESH_GetMuteState(h), 1},
      {"unmute", api_.KESH_UnMuteAudio(h), 0},
      {"unmuted", api_.KESH_GetMuteState(h), 0},
      {"gain 999", api_.KESH_SetMicGain(h, 999), 0},
      {"gain read", (api_.KESH_GetMicGain(h, &v), static_cast<int>(v)), 255},
      {"duplex 1", api_.KESH_SetAudioDuplex(h, 1), 0},
      {"duplex read", (api_.KESH_GetAudioDuplex(h, &v), static_cast<int>(v)), 1},
      {"duplex 2", api_.KESH_SetAudioDuplex(h, 2), -1},
      {"vox 40", api_.KESH_SetVoxSensitivity(h, 40), 0},
      {"vox read", (api_.KESH_GetVoxSensitivity(h, &v), static_cast<int>(v)), 40},
      {"range", api_.KESH_GetVolumeRange(h, &lo, &hi), 0},
      {"range low", static_cast<int>(lo), 0},
      {"range high", static_cast<int>(hi), 255},
      {"line speed without video", (api_.KESH_GetCurrentLineSpeed(h, &v), static_cast<int>(v)), 0},
      {"volume of a stale handle", api_.KESH_SetVolumeControl(stale, 1), -1},
      {"mute of a stale handle", api_.KESH_MuteAudio(stale), -1},
      {"null volume pointer", api_.KESH_GetVolume(h, nullptr), -1},
      {"stop without video", api_.KESH_StopVideo(h, 1), 1},
      {"stop of a stale handle", api_.KESH_StopVideo(stale, 1), 0},
      {"start with no call and no number", api_.KESH_StartVideo(h, nullptr), 0},
      {"modem type 1", api_.KESH_SetModemType(1), 0},
      {"modem type 2", api_.KESH_SetModemType(2), -1},
      {"modem type 0", api_.KESH_SetModemType(0), 0},
      {"hold without a line", api_.KESH_HookSwitchControl(1), -1},
      {"hook switch 2", api_.KESH_HookSwitchControl(2), -1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;

  // Starts null so that the assertion below can stop the test before the copy reads through it.
  const BYTE* block = nullptr;
  ASSERT_EQ(api_.KESH_GetAudioVisualIndicators(h, &block), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(api_.KESH_Close(h), 0);
  // A second close must fail, which shows that the first one made the handle invalid.
  EXPECT_EQ(api_.KESH_Close(h), -1);
  // Read after the close: zeros, never freed memory.
  BYTE copy[52];
  std::memcpy(copy, block, sizeof copy);
  for (BYTE b : copy) EXPECT_EQ(b, 0);
  // The old block stays readable, yet the closed handle no longer gets a new pointer to it.
  EXPECT_EQ(api_.KESH_GetAudioVisualIndicators(h, &block), -1);

  // Registrations follow the same life cycle as handles: once given back, both a second release
  // and a state change return -1.
  KESHREG reg = api_.KESH_RegisterVoiceApp(nullptr, 0);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(api_.KESH_SetVoiceCallState(reg, 3), 0);
  EXPECT_EQ(api_.KESH_DeRegisterVoiceApp(reg), 0);
  EXPECT_EQ(api_.KESH_DeRegisterVoiceApp(reg), -1);
  EXPECT_EQ(api_.KESH_SetVoiceCallState(reg, 3), -1);
}

TEST_F(KeshModule, TheVideoExportsRefuseALinkThatNamesNoSession) {
  auto attach = reinterpret_cast<KESH_VideoAttach_fn>(GetProcAddress(module_, "KESH_VideoAttach"));
  auto send = reinterpret_cast<KESH_VideoSend_fn>(GetProcAddress(module_, "KESH_VideoSend"));
  auto counters = reinterpret_cast<KESH_VideoCounters_fn>(GetProcAddress(module_, "KESH_VideoCounters"));
  ASSERT_TRUE(attach && send && counters);
  KeshVideoSink sink{};
  KeshLinkCounters c{};
  const BYTE sdu[4] = {};
  // A modem-control handle is a token of another kind.
  KESHHANDLE h = api_.KESH_Open(Ignore, nullptr);
  // Link tokens are DWORDs, so the handle is narrowed to that width before it is passed as one.
  const DWORD foreign = static_cast<DWORD>(reinterpret_cast<uintptr_t>(h));
  for (DWORD link : {DWORD{0}, DWORD{12345}, foreign}) {
    EXPECT_EQ(attach(link, &sink), -1) << link;
    EXPECT_EQ(send(link, sdu, sizeof sdu), -1) << link;
    EXPECT_EQ(counters(link, &c), -1) << link;
  }
  // The handle is closed only after the loop, so its value belongs to a live object while it is
  // being refused as a link.
  api_.KESH_Close(h);
}

}  // namespace
