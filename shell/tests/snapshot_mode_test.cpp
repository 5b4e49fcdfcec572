// The snapshot mode object: the modes it records, restores that name the wrong mode, the progress
// rule, the pulses as an observer sees them, the session's handles, and the banner's text requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/winapp.h"
#include "modules/modules.h"
#include "shellbase/property_store.h"
#include "snapshot_mode.h"

namespace {

namespace prop = snapshot::prop;

// Runs one mode object over a real property store and checks it from two sides: its own getters,
// and the writes an observer of the store sees. SetUp creates the properties first and registers
// the recorder last, so writes_ starts empty and then holds, in order, what the test causes. The
// tests build their own mode object on the shared store_, put values into the store to stand for
// the state of a call, and read the effect back.
class SnapshotModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (WORD id : {prop::kCallState, prop::kCommHandle, prop::kSnapShowSendActive, prop::kSnapShotRecvActive,
                    prop::kLocalWindowHandle, prop::kRemoteWindowHandle, prop::kSnapQueryBeginSession,
                    prop::kPhotoSendInProgress, prop::kPhotoRecvInProgress, prop::kRemoteCameraLive, prop::kReceiveOnly,
                    prop::kGuestDeclinedPhoto, prop::kRemoteEndpointVersion, prop::kInternalChangeToSnapmode,
                    prop::kSnapshotSendAborted, prop::kGuestrRejectedPhoto, prop::kSnapshotrRcvInterrupted}) {
      // The start value is 7 so that a property cleared to 0 can be told from one never touched;
      // no test expects a 7.
      store_.CreateInt(id, 7, 2, nullptr, nullptr);
    }
    store_.CreateString(prop::kSnapReceive, "", 2, nullptr, nullptr);
    store_.AddCallback(this, &Record, this, FALSE);
  }
  static int Record(void*, int id, void* context) {
    auto* self = static_cast<SnapshotModeTest*>(context);
    // The value is read from the store during the callback, not taken from the writer. A pulse
    // therefore has to notify between its two writes: notified only at the end, it would record
    // "47=0" twice.
    self->writes_.push_back(std::to_string(id & 0xFFFF) + "=" + std::to_string(self->store_.GetInt(WORD(id))));
    return 1;
  }
  CPropertyStore store_{"SOFTWARE\\Velor\\ModeTest"};
  std::vector<std::string> writes_;
};

TEST_F(SnapshotModeTest, ConstructionClearsTheTransferPropertiesAndPulsesShowAsOneThenZero) {
  CSnapshotMode mode(&store_);
  // The whole vector is compared, so an extra write or another order fails as well.
  EXPECT_EQ(writes_, (std::vector<std::string>{"20=0", "19=0", "18=0", "26=0"}));
  writes_.clear();
  mode.Pulse(prop::kGuestrRejectedPhoto);
  EXPECT_EQ(writes_, (std::vector<std::string>{"47=1", "47=0"}));
}

TEST_F(SnapshotModeTest, TheStartModeIsRecordedAsTheViewTheLineAllowsAndRestoresOnlyUndoTheirOwnMode) {
  for (int receiveOnly : {0, 1}) {
    // Set before the start mode, because this property decides the view recorded for it: 0 gives
    // the live view, 1 the album.
    store_.SetInt(nullptr, prop::kReceiveOnly, receiveOnly);
    CSnapshotMode mode(&store_);
    mode.SetMode(snapshot::kModeStart);
    mode.SetMode(snapshot::kModeSending);
    EXPECT_EQ(mode.GetPreviousMode(), receiveOnly ? snapshot::kModeAlbum : snapshot::kModeLive);
    // Modes double as bits here. Activity adds up across SetMode calls, while GetMode holds just
    // the latest.
    EXPECT_TRUE(mode.HasActivity(snapshot::kModeSending | snapshot::kModeStart));
    mode.SetMode(snapshot::kModeSending);  // the same mode keeps the previous one
    EXPECT_EQ(mode.GetPreviousMode(), receiveOnly ? snapshot::kModeAlbum : snapshot::kModeLive);
    // A receive refused before its mode was set leaves the send's view alone.
    mode.RestoreMode(snapshot::kModeReceiving);
    EXPECT_EQ(mode.GetMode(), snapshot::kModeSending);
    mode.RestoreMode(snapshot::kModeSending);
    EXPECT_EQ(mode.GetMode(), receiveOnly ? snapshot::kModeAlbum : snapshot::kModeLive);
    EXPECT_FALSE(mode.HasActivity(snapshot::kModeSending));
    // Restoring drops the bit of the restored mode and no other; the start bit stays until
    // ClearActivity.
    EXPECT_TRUE(mode.HasActivity(snapshot::kModeStart));
    mode.ClearActivity();
    EXPECT_FALSE(mode.HasActivity(0x7F));
  }
}

TEST_F(SnapshotModeTest, ProgressIsWrittenByTheRuleAndClampedToAHundred) {
  struct Row {
    int current, reported;
    bool written;
    int value;
  };
  // From 0 only a report of 0 or 1 passes, so a transfer has to begin with 1: 0 to 50 is refused,
  // 1 to 50 is written. Out-of-range reports are clamped, 150 to 100 and -3 to 0.
  for (Row r : {Row{0, 0, true, 0}, Row{0, 1, true, 1}, Row{0, 50, false, 0}, Row{1, 50, true, 50},
                Row{50, 150, true, 100}, Row{50, -3, true, 0}}) {
    // A value outside the clamped range, so a row that claims a write but leaves v alone fails.
    int v = -1;
    EXPECT_EQ(snapshot::ProgressToWrite(r.current, r.reported, &v), r.written) << r.current << " " << r.reported;
    if (r.written) {
      EXPECT_EQ(v, r.value) << r.current << " " << r.reported;
    }
  }
  CSnapshotMode mode(&store_);
  mode.SetSendProgress(1);
  mode.SetSendProgress(75);
  mode.SetSendProgress(0);
  mode.SetSendProgress(50);  // after the end: not written
  // No 1 came before this report and construction left the property at 0, so it is refused like
  // the 0 to 50 row above.
  mode.SetReceiveProgress(50);
  EXPECT_EQ(store_.GetInt(prop::kPhotoSendInProgress), 0);
  EXPECT_EQ(store_.GetInt(prop::kPhotoRecvInProgress), 0);
}

TEST_F(SnapshotModeTest, SessionsRecordTheirHandlesAndThePeerAndCallQuestionsReadTheStore) {
  CSnapshotMode mode(&store_);
  store_.SetInt(nullptr, prop::kLocalWindowHandle, 11);
  store_.SetInt(nullptr, prop::kRemoteWindowHandle, 22);
  store_.SetInt(nullptr, prop::kCommHandle, 33);
  mode.BeginSendSession();
  EXPECT_EQ(store_.GetInt(prop::kSnapShowSendActive), 1);
  EXPECT_EQ(mode.GetLocalVideo(), 11);
  // Beginning to send records the local window only; the remote one stays 0 until a receive
  // begins.
  EXPECT_EQ(mode.GetRemoteVideo(), 0);
  mode.BeginReceiveSession();
  EXPECT_EQ(store_.GetInt(prop::kSnapShotRecvActive), 1);
  EXPECT_EQ(mode.GetRemoteVideo(), 22);
  EXPECT_EQ(mode.GetCommHandle(), 33);
  mode.EndSendSession();
  mode.EndReceiveSession();
  EXPECT_EQ(store_.GetInt(prop::kSnapShowSendActive), 0);
  EXPECT_EQ(store_.GetInt(prop::kSnapShotRecvActive), 0);

  // The rows fit a comparison of the low word with 1: 0x000B0001 has 1 there and counts, 0x10000
  // has 0 and does not.
  for (auto [version, first] : std::vector<std::pair<int, bool>>{{1, true}, {0x000B0001, true}, {2, false}, {0x10000, false}}) {
    store_.SetInt(nullptr, prop::kRemoteEndpointVersion, version);
    EXPECT_EQ(mode.IsVersion1Peer(), first) << version;
  }
  store_.SetInt(nullptr, prop::kCallState, 10);
  EXPECT_TRUE(mode.IsVideoConnected());
  // One state further on is already not connected, so the question is not "10 or above".
  store_.SetInt(nullptr, prop::kCallState, 11);
  EXPECT_FALSE(mode.IsVideoConnected());
}

TEST_F(SnapshotModeTest, TheBannerTakesTheStoredCaptionOnlyForTheReceivingRequest) {
  CSnapshotMode mode(&store_);
  store_.SetString(nullptr, prop::kSnapReceive, "Receiving a picture from Ann");
  mode.ShowBanner(snapshot::kBannerReceiving);
  EXPECT_EQ(mode.Text(), "Receiving a picture from Ann");
  store_.SetString(nullptr, prop::kSnapReceive, "changed");
  // An unknown request is still recorded as the last one but leaves the text alone, even though
  // the stored caption has changed.
  mode.ShowBanner(99);
  EXPECT_EQ(mode.LastRequest(), 99u);
  EXPECT_EQ(mode.Text(), "Receiving a picture from Ann");
  // The too-late request has a text of its own.
  HMODULE module = LoadLibraryA((std::string("Z:") + QZRESEN_FILE).c_str());
  ASSERT_NE(module, nullptr);
  AfxSetResourceHandle(module);
  mode.ShowBanner(snapshot::kBannerTooLate);
  // Reset before FreeLibrary, so that no later resource lookup goes to an unloaded module.
  AfxSetResourceHandle(nullptr);
  FreeLibrary(module);
  EXPECT_EQ(mode.Text(), "Your answer came too late: the picture was not accepted.");
}

}  // namespace
