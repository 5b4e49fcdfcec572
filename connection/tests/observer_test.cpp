// The connection property observer: each of its sixteen ids reaches its handler with the value read
// back from the store; other ids reach nothing; a handler's veto puts the old value back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection_observer.h"
#include "connection_store.h"
#include "shellbase/property_store.h"

namespace {

// Writes integers into the connection's property store and checks which observer handlers ran, in
// what order and with what value. No test hands the Recorder to the store: constructing it is
// enough to receive notifications, so it must be created after the fixture's SetUp has made the
// store. Being a local of the test body, it is also destroyed before TearDown destroys that store.
struct Recorder : CConnectionPropertyObserver {
  std::vector<std::string> calls;
  int answer = 1;
  // Logs before returning the answer, so a refused write still leaves its line in calls.
  int Rec(const char* name, int v) {
    calls.push_back(std::string(name) + "=" + std::to_string(v));
    return answer;
  }
  int OnCallState(int v) override { return Rec("CallState", v); }
  int OnCallType(int v) override { return Rec("CallType", v); }
  // Returns nothing, so answer plays no part here, and the entry carries no "=value" suffix.
  void OnSnapQueryBeginSession() override { calls.push_back("SnapQueryBeginSession"); }
  int OnPhotoSendInProgress(int v) override { return Rec("PhotoSendInProgress", v); }
  int OnPhotoRecvInProgress(int v) override { return Rec("PhotoRecvInProgress", v); }
  int OnInternalChangeToSnapmode(int v) override { return Rec("InternalChangeToSnapmode", v); }
  int OnReceiveOnly(int v) override { return Rec("ReceiveOnly", v); }
  int OnGuestDeclinedPhoto(int v) override { return Rec("GuestDeclinedPhoto", v); }
  int OnGuestRejectedPhoto(int v) override { return Rec("GuestRejectedPhoto", v); }
  int OnRemoteVideoPlaying(int v) override { return Rec("RemoteVideoPlaying", v); }
  int OnRemoteCameraLive(int v) override { return Rec("RemoteCameraLive", v); }
  int OnSnapshotSendAborted(int v) override { return Rec("SnapshotSendAborted", v); }
  int OnSnapshotReceiveInterrupted(int v) override { return Rec("SnapshotReceiveInterrupted", v); }
  int OnQueryAlbum(int v) override { return Rec("QueryAlbum", v); }
  int OnRemoteEndpointVersion(int v) override { return Rec("RemoteEndpointVersion", v); }
  int OnRemoteEndpointLxq(int v) override { return Rec("RemoteEndpointLxq", v); }
};

struct ObserverTest : ::testing::Test {
  // A fatal assertion: if creation fails, gtest skips the test body, which would otherwise
  // dereference the store pointer in Store() unchecked.
  void SetUp() override { ASSERT_EQ(CreateConnectionProperties(), 1); }
  void TearDown() override { DestroyConnectionProperties(); }
  CPropertyStore& Store() { return *GetConnectionStore(); }
};

TEST_F(ObserverTest, EachIdReachesItsHandlerWithTheStoredValue) {
  struct Row {
    WORD id;
    const char* handler;
  };
  // Id 17 is left out because its handler takes no value to compare; the next test covers it.
  const Row rows[] = {{1, "CallState"},
                      {5, "CallType"},
                      {18, "PhotoSendInProgress"},
                      {19, "PhotoRecvInProgress"},
                      {34, "InternalChangeToSnapmode"},
                      {25, "ReceiveOnly"},
                      {26, "GuestDeclinedPhoto"},
                      {47, "GuestRejectedPhoto"},
                      {27, "RemoteVideoPlaying"},
                      {20, "RemoteCameraLive"},
                      {38, "SnapshotSendAborted"},
                      {50, "SnapshotReceiveInterrupted"},
                      {39, "QueryAlbum"},
                      {28, "RemoteEndpointVersion"},
                      {64, "RemoteEndpointLxq"}};
  Recorder r;
  int value = 7;
  for (const Row& row : rows) {
    r.calls.clear();
    EXPECT_TRUE(Store().SetInt(nullptr, row.id, value));
    // Comparing the whole list also catches a second handler firing or the same one firing twice.
    EXPECT_EQ(r.calls, std::vector<std::string>{std::string(row.handler) + "=" + std::to_string(value)}) << row.id;
    // A fresh value per row, from CallState=7 up to RemoteEndpointLxq=21, so a value left over
    // from an earlier row cannot pass.
    ++value;
  }
  // Ids outside the table, including one that differs only above the low 16 bits' table ids.
  r.calls.clear();
  for (WORD id : {2, 4, 6, 13, 21, 45, 55, 65}) EXPECT_TRUE(Store().SetInt(nullptr, id, 3));
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(ObserverTest, AnEqualValueStillCallsAndSnapQueryOnlyOnOne) {
  Recorder r;
  Store().SetInt(nullptr, 1, 5);
  Store().SetInt(nullptr, 1, 5);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"CallState=5", "CallState=5"}));
  r.calls.clear();
  r.answer = 0;  // the snapshot query's result is never a veto
  EXPECT_TRUE(Store().SetInt(nullptr, 17, 0));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(Store().SetInt(nullptr, 17, 1));
  EXPECT_EQ(r.calls, std::vector<std::string>{"SnapQueryBeginSession"});
  EXPECT_EQ(Store().GetInt(17), 1);
}

TEST_F(ObserverTest, AVetoRestoresTheOldValueAndTheDestructorUnregisters) {
  {
    Recorder r;
    // Accepted while answer is still 1, which gives the later veto an old value, 2, to return to.
    Store().SetInt(nullptr, 1, 2);
    r.answer = 0;
    // Drops the "CallState=2" logged by the setup write, so the list below holds only what the
    // refused write causes.
    r.calls.clear();
    EXPECT_FALSE(Store().SetInt(nullptr, 1, 7));
    EXPECT_EQ(Store().GetInt(1), 2);
    // The store notifies the restore too.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"CallState=7", "CallState=2"}));
  }
  EXPECT_TRUE(Store().SetInt(nullptr, 1, 7));  // no observer left to veto
}

}  // namespace
