// One mixer control per object: the ten kinds over the stand-in card, inert objects, values set, and
// changes reported once, for this object's control only.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mixer_wnd.h"
#include "registry/registry.h"
#include "win32.h"

namespace {

// Writes the value that decides whether the card has a microphone line. Each test calls it before
// any Open, since the number of kinds that open depends on it. A failed ASSERT_EQ leaves only this
// helper, not the test that called it.
void SetMicrophoneLine(DWORD on) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, qz::mm::kSoundCardKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExA(key, "MicrophoneLine", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(key);
}

struct Notes : IMixerNotify {
  std::vector<std::pair<CMixerWnd*, DWORD>> got;
  void OnMixerControlChanged(CMixerWnd* mixer, DWORD value) override { got.emplace_back(mixer, value); }
};

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

TEST(MixerWnd, TheTenKindsOpenOverTheCardAndWithoutAMicrophoneOnlyFour) {
  // Expected first reading, indexed by kind: kind 5 starts at 1, kind 9 at 0, and those that start
  // at 0xFFFF are at full scale.
  const DWORD starts[] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 1, 0xFFFF, 0, 1, 0};
  for (DWORD mic : {1u, 0u}) {
    SCOPED_TRACE(mic ? "with microphone" : "without");
    SetMicrophoneLine(mic);
    for (int kind = 0; kind < 10; ++kind) {
      SCOPED_TRACE(kind);
      CMixerWnd m;
      // Without a microphone kinds 0, 1, 2 and 9 remain. Kind 4, for example, then fails to open,
      // reads 0, and ignores SetValue(7).
      const bool present = mic || kind < 3 || kind == 9;
      EXPECT_EQ(m.Open(nullptr, kind, ""), present ? TRUE : FALSE);
      EXPECT_EQ(m.GetValue(), present ? starts[kind] : 0u);
      if (!present) {
        EXPECT_EQ(m.SetValue(7), 0u) << "inert";
      }
    }
  }
  SetMicrophoneLine(1);
  CMixerWnd named, unknown, badKind;
  EXPECT_TRUE(named.Open(nullptr, 0, "Stand-in Sound Card"));
  EXPECT_FALSE(unknown.Open(nullptr, 0, "Other Card"));
  EXPECT_FALSE(badKind.Open(nullptr, 10, ""));
  EXPECT_FALSE(badKind.IsOpen());
}

TEST(MixerWnd, SetValueTakesVolumesAsTheyAreAndSwitchesAsOneOrZero) {
  SetMicrophoneLine(1);
  CMixerWnd volume, mute, other;
  ASSERT_TRUE(volume.Open(nullptr, 0, ""));
  ASSERT_TRUE(mute.Open(nullptr, 9, ""));
  ASSERT_TRUE(other.Open(nullptr, 0, ""));
  EXPECT_EQ(volume.SetValue(65535), 65535u);
  EXPECT_EQ(mute.SetValue(5), 1u);
  EXPECT_EQ(mute.SetValue(0), 0u);
  EXPECT_EQ(volume.SetValue(70000), 65535u) << "refused by the mixer: the cache stays";
  // The other object's cache changes only when the mixer's message is dispatched, so the check
  // below needs the queue emptied first.
  Pump();
  EXPECT_EQ(other.GetValue(), 65535u) << "the other object followed the change";
  volume.SetValue(0xFFFF);
  Pump();
}

TEST(MixerWnd, AChangeByAnybodyIsReportedOnceForItsOwnControlOnly) {
  SetMicrophoneLine(1);
  Notes notes;
  CMixerWnd speaker, waveOut, writer;
  ASSERT_TRUE(speaker.Open(&notes, 0, ""));
  ASSERT_TRUE(waveOut.Open(&notes, 2, ""));
  ASSERT_TRUE(writer.Open(nullptr, 0, ""));
  // The writer shares kind 0 with the speaker but has no listener, so the single note expected
  // must come from the speaker object.
  writer.SetValue(1000);
  Pump();
  ASSERT_EQ(notes.got.size(), 1u) << "the wave-out control did not change";
  EXPECT_EQ(notes.got[0].first, &speaker);
  EXPECT_EQ(notes.got[0].second, 1000u);
  EXPECT_EQ(speaker.GetValue(), 1000u);
  // The object's own write is not reported back to it as a change.
  speaker.SetValue(0xC000);
  Pump();
  EXPECT_EQ(notes.got.size(), 1u);
  // The writer follows the speaker's change in turn, which shows that the silence above is limited
  // to the object that made the write.
  EXPECT_EQ(writer.GetValue(), 0xC000u);
}

}  // namespace
