// The H.323 channel handler: channels over the comm module's streams, the session manager's H.245
// indications, the program's non-standard message, mode requests and the video control's requests
// through the control entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings.h"
#include "cfxcodes.h"
#include "channel.h"
#include "fakebackends.h"
#include "h323channelhandler.h"
#include "objecttoken.h"
#include "records.h"
#include "testvideo.h"

namespace {

using cfx::Backend;
using cfxtest::FakeBackends;
using cfxtest::FakeCall;
using cfxtest::TestVideo;
using cfxtest::VideoEvent;
using cfxtest::VideoRequest;

// The major number is in the low 16 bits and the minor number above it, so this is 0x000B0002. The
// flow-control test relies on the step from 10 to 11: the higher version gets an answer and the
// lower one does not.
constexpr DWORD kVersion211 = 2 | 11u << 16;
constexpr DWORD kVersion210 = 2 | 10u << 16;
// The standard COM code E_INVALIDARG. The cast is needed because the control entry returns a
// signed LONG, in which this value is negative.
constexpr LONG kInvalidArg = static_cast<LONG>(0x80070057u);
// The standard COM code E_NOTIMPL, expected for a kind or first value that the control entry does
// not handle.
constexpr LONG kNotImpl = static_cast<LONG>(0x80004001u);

// The call control as the handler sees it, recording what it is asked.
class FakeSide : public CH323CallSide {
 public:
  int IsConnected() override { return connected; }
  void HandleOpenChannel(const cfx::SmOpenAck& ack) override { log.push_back("ack " + std::to_string(ack.channel)); }
  void HandleOpenChannelRequest(const cfx::SmOpenRequest* r) override {
    // A null request is logged in words of its own, so a test can tell that the call arrived
    // without a record from the call not arriving.
    log.push_back(r != nullptr ? "request " + std::to_string(r->channel) : "request none");
  }
  bool IsVideoOffered() const override { return offered; }
  void OnPeerVideoClosed() override { log.push_back("video closed"); }
  void PostEvent(int code, LPARAM datum) override {
    // Code and datum are joined with spaces, so a log entry like "post 19 2" means code 19 with
    // datum 2.
    log.push_back("post " + std::to_string(code) + " " + std::to_string(datum));
  }
  // Gives the same triple that NonStandard uses by default, so messages built by the fixture count
  // as the program's own.
  cfx::T35Triple OwnTriple() const override { return cfx::ProgramT35(); }
  DWORD RemoteVersion() override { return version; }
  int SendFlowControlPdu(DWORD channel, DWORD code, DWORD p) override {
    log.push_back("pdu " + std::to_string(channel) + " " + std::to_string(code) + " " + std::to_string(p));
    return 1;
  }
  void OnFlowControlAccepted(DWORD p) override { log.push_back("accepted " + std::to_string(p)); }

  int connected = 0;
  bool offered = false;
  // The newer version is the default; the flow-control test changes it row by row.
  DWORD version = kVersion211;
  std::vector<std::string> log;
};

// The tests play both outer sides of the handler. Session() delivers what the session manager
// would report, and the fakes record what the handler sends back to it and to the comm module. The
// effects inside the program show up in side_, local_ and remote_.
class ChannelHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both modules have to be acquired before the handler is given its call, and TearDown releases
    // them after the last channel is gone.
    ASSERT_NE(cfx::AcquireHalvor(), nullptr);
    ASSERT_NE(cfx::AcquireComm(FakeBackends::kCommFileName), nullptr);
    handler_.AddCallSide(&side_);
    handler_.AddLocalVideo(&local_);
    handler_.AddRemoteVideo(&remote_);
    // The two call tags set here are the ones the tests expect back as the first two arguments of
    // the session manager's entries.
    handler_.SetCommBlock(Call(), Second(), 7);
    InstallStreams();
  }
  // The comm module opens a stream: it fills the block's local ports and gives a handle.
  void InstallStreams() {
    // Set up in a function of its own because the lifecycle test replaces this handler with a
    // failing result and has to put it back.
    fakes_.SetHandler(Backend::Comm, "H323OpenStream", [](const FakeCall& c) {
      auto* block = c.Pointer<cfx::ChannelBlock>(2);
      // These ports come from the comm module, so finding 5001 in the address sent to the peer
      // shows that the stream is opened before the H.245 channel.
      block->localRtpPort = 5000;
      block->localRtcpPort = 5001;
      *c.Pointer<H323STREAM>(3) = reinterpret_cast<H323STREAM>(uintptr_t{0x5150});
      return int64_t{0};
    });
  }
  void TearDown() override {
    // The loop runs over Snapshot() and not over the list itself, because RemoveChannel takes
    // channels out of that list. It also has to run before the comm module is released, since
    // removing a channel closes its stream there.
    for (void* c : handler_.Channels().Snapshot()) {
      handler_.RemoveChannel(static_cast<CChannel*>(c));
    }
    // The handler is a single instance that outlives the test, while side_, local_ and remote_ do
    // not. Left registered, they would be dangling pointers in the next test.
    handler_.RemoveCallSide(&side_);
    handler_.RemoveVideo(&local_);
    handler_.RemoveVideo(&remote_);
    handler_.ClearCommBlock();
    cfx::Release(Backend::Comm);
    cfx::Release(Backend::Halvor);
  }
  // Call() and Second() return made-up tags that are compared as pointers and not followed.
  static SMCALL Call() { return reinterpret_cast<SMCALL>(uintptr_t{0xCA11}); }
  static SMCALL Second() { return reinterpret_cast<SMCALL>(uintptr_t{0x5ECD}); }

  // Enters through the callback with the handler's context token, as the session manager does, so
  // finding the handler from its token is part of each test that uses this.
  void Session(DWORD message, DWORD status, const void* record, DWORD size) {
    CH323ChannelHandler::SessionCallbackThroughToken(handler_.SessionContext(), message, status, 0, 0, record, size);
  }
  // Takes the size from the record's type. Tests that need a null, short or variable-length record
  // call the other overload.
  template <class T>
  void Session(DWORD message, const T& record, DWORD status = 0) {
    Session(message, status, &record, sizeof record);
  }
  // A channel of the direction and number, created and opened as the call control does.
  CChannel* MakeChannel(int direction, cfx::ChannelBlock& block, DWORD number) {
    // The number is put into the block before the open. The default fake for scH245OpenChannel
    // does not write one, so a send channel made here keeps this number too.
    block.channelNumber = number;
    CChannel* c = nullptr;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(handler_.CreateChannel(&c, direction, &block), 0);
    EXPECT_EQ(handler_.OpenChannel(c, 0, CFX_MT_VIDEO, nullptr), 0);
    return c;
  }
  void NonStandard(uint32_t w0, uint32_t w1, uint32_t codeWord, uint32_t p, cfx::T35Triple t = cfx::ProgramT35()) {
    const auto data = cfx::BuildProgramMessage(9, codeWord, p);
    std::array<uint8_t, 20> bytes = data;
    // The first two words are overwritten after the message is built, so a row can spoil one of
    // them while the rest of the message stays valid.
    std::memcpy(bytes.data(), &w0, 4);
    std::memcpy(bytes.data() + 4, &w1, 4);
    const cfx::SmNonStandardIndication ind{0, 0, bytes.data(), 20, t.country, t.extension, t.manufacturer};
    Session(cfx::kScNonStandard, ind);
  }

  FakeBackends fakes_;
  // A reference to the shared instance, not a handler of the test's own; SetUp and TearDown bring
  // it to the same state around each test.
  CH323ChannelHandler& handler_ = CH323ChannelHandler::Instance();
  FakeSide side_;
  // The second argument makes the object active. The non-standard test builds one without it to
  // show the difference.
  TestVideo local_{"Local", true};
  TestVideo remote_{"Remote", true};
};

// Follows a send channel and a receive channel from creation to removal, with the failures of each
// step in between. Some fake results are replaced on the way and stay replaced, so the order of
// the blocks matters.
TEST_F(ChannelHandlerTest, ChannelLifecycle) {
  cfx::ChannelBlock send{}, receive{}, bad{};
  send.localAddress = 0x7F000001;
  send.maxBitRate = 452;
  send.session = reinterpret_cast<H323SESSION>(uintptr_t{0x5E55});

  // Starts out non-null, so the null expected after the failed create shows that the handler
  // cleared it.
  CChannel* c = reinterpret_cast<CChannel*>(uintptr_t{1});
  // 3 is neither send nor receive. The handler must refuse it before it opens a stream, which the
  // empty call list confirms.
  EXPECT_EQ(handler_.CreateChannel(&c, 3, &bad), CFX_ERR_OPENCHANNEL_FAILED);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(fakes_.CallsTo(Backend::Comm, "H323OpenStream").empty());

  // Here the direction is good but the stream does not open. The channel must not stay in the
  // handler's list.
  fakes_.SetResult(Backend::Comm, "H323OpenStream", 5);
  EXPECT_EQ(handler_.CreateChannel(&c, CFX_DIR_SEND, &bad), CFX_ERR_OPENCHANNEL_FAILED);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(handler_.Channels().Snapshot().empty());
  InstallStreams();

  // The number of a send channel comes from the session manager, through argument 2. It has to
  // reach the block, where FindChannelByNumber can use it.
  fakes_.SetHandler(Backend::Halvor, "scH245OpenChannel", [](const FakeCall& call) {
    *call.Pointer<DWORD>(2) = 41;  // the session manager numbers our channel
    return int64_t{0};
  });
  ASSERT_EQ(handler_.CreateChannel(&c, CFX_DIR_SEND, &send), 0);
  // The handler fills in the block's comm pointer, so the caller need not.
  EXPECT_EQ(send.commBlock, handler_.CommBlock());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(send.stream), 0x5150u);
  const FakeCall open = fakes_.CallsTo(Backend::Comm, "H323OpenStream").back();
  // The session handle of the block is handed on as the first argument of the stream call.
  EXPECT_EQ(open.args[0], 0x5E55u);
  EXPECT_EQ(open.args[1], 0u) << "send";
  EXPECT_EQ(handler_.OpenChannel(c, 0, CFX_MT_VIDEO, nullptr), 0);
  auto h245 = fakes_.CallsTo(Backend::Halvor, "scH245OpenChannel");
  ASSERT_EQ(h245.size(), 1u);
  EXPECT_EQ(h245[0].Pointer<SmCallTag>(0), Call());
  EXPECT_EQ(h245[0].Pointer<SmCallTag>(1), Second());
  EXPECT_EQ(h245[0].args[3], 2u);
  const auto* rtcp = h245[0].Pointer<cfx::SmAddress>(7);
  EXPECT_EQ(h245[0].args[9], 452u);
  // The block's own address goes along with the request, and not a copy of it.
  EXPECT_EQ(h245[0].Pointer<cfx::ChannelBlock>(10), &send);
  EXPECT_EQ(send.channelNumber, 41u);
  CChannel* found = nullptr;
  EXPECT_TRUE(handler_.FindChannelByNumber(41, &found));
  EXPECT_EQ(found, c);
  EXPECT_TRUE(c->IsVideo() && c->IsSend());
  (void)rtcp;  // the record lived on the opener's stack; its contents are checked below

  // The address record sent: type 2, the local RTCP port and address.
  fakes_.SetHandler(Backend::Halvor, "scH245OpenChannel", [](const FakeCall& call) {
    const auto* a = call.Pointer<cfx::SmAddress>(7);
    return int64_t{
        cfx::AddressType(*a) == 2 && cfx::AddressPort(*a) == 5001 && cfx::AddressIpv4(*a) == 0x7F000001 ? 0 : -9};
  });
  EXPECT_EQ(handler_.OpenChannel(c, 0, CFX_MT_VIDEO, nullptr), 0);
  fakes_.SetResult(Backend::Halvor, "scH245OpenChannel", -1);
  // The session manager's own result is not passed on; any failure becomes
  // CFX_ERR_OPENCHANNEL_FAILED, as does a null channel.
  EXPECT_EQ(handler_.OpenChannel(c, 0, CFX_MT_VIDEO, nullptr), CFX_ERR_OPENCHANNEL_FAILED);
  EXPECT_EQ(handler_.OpenChannel(nullptr, 0, CFX_MT_VIDEO, nullptr), CFX_ERR_OPENCHANNEL_FAILED);

  // A receive channel accepts with its local ports, then closes: the response first.
  CChannel* r = MakeChannel(CFX_DIR_RECV, receive, 42);
  // A receive channel was opened by the peer, so opening it here accepts channel 42 and sends no
  // scH245OpenChannel.
  auto accept = fakes_.CallsTo(Backend::Halvor, "scH245AcceptChannel");
  ASSERT_EQ(accept.size(), 1u);
  EXPECT_EQ(accept[0].args[1], 42u);
  EXPECT_EQ(fakes_.CallsTo(Backend::Comm, "H323OpenStream").back().args[1], 1u) << "receive";
  // Drops the open and accept calls, so that names below holds the calls of the close alone, in
  // their order.
  fakes_.ClearCalls();
  EXPECT_EQ(handler_.CloseChannel(r), 0);
  std::vector<std::string> names;
  for (const FakeCall& call : fakes_.Calls(Backend::Halvor)) {
    names.push_back(call.name + " " + std::to_string(call.args[1]));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"scH245CloseChannelResponse 42", "scH245CloseChannel 42"}));
  // Failing the response is enough to fail the close of a receive channel. The send channel below
  // fails on scH245CloseChannel.
  fakes_.SetResult(Backend::Halvor, "scH245CloseChannelResponse", -1);
  EXPECT_EQ(handler_.CloseChannel(r), CFX_ERR_CLOSECHANNEL_FAILED);
  fakes_.SetResult(Backend::Halvor, "scH245CloseChannel", -1);
  EXPECT_EQ(handler_.CloseChannel(c), CFX_ERR_CLOSECHANNEL_FAILED);
  // Closing a null channel succeeds, while removing one further down is a bad parameter.
  EXPECT_EQ(handler_.CloseChannel(nullptr), 0);

  r->SetWindow(reinterpret_cast<HWND>(uintptr_t{0x77}));
  // Finding by window uses the handle as a plain key, so a made-up value will do.
  EXPECT_TRUE(handler_.FindChannelByWindow(reinterpret_cast<HWND>(uintptr_t{0x77}), &found));
  EXPECT_EQ(found, r);
  fakes_.ClearCalls();
  EXPECT_EQ(handler_.RemoveChannel(nullptr), VFX_ERR_BAD_PARAM);
  EXPECT_EQ(handler_.RemoveChannel(r), 0);
  EXPECT_EQ(fakes_.CallsTo(Backend::Comm, "H323CloseStream").size(), 1u);
  // The stream pointer in the caller's block is cleared with the close, so the block does not keep
  // a dead handle.
  EXPECT_EQ(receive.stream, nullptr);
  EXPECT_FALSE(handler_.FindChannelByNumber(42, &found));
  // A failed search sets the output to null; found still pointed to the removed channel before
  // this call.
  EXPECT_EQ(found, nullptr);
}

// Sends a row of session messages first and checks the log once at the end, so the expected list
// also proves the order and that ignored messages left nothing.
TEST_F(ChannelHandlerTest, SessionMessagesReachTheCallControl) {
  const cfx::SmOpenAck ack{41, nullptr, nullptr, 0, nullptr};
  Session(cfx::kScOpenAck, ack);
  const cfx::SmOpenAck rejected{41, nullptr, nullptr, 3, nullptr};
  Session(cfx::kScOpenAck, rejected, 1);
  // Two acks with a failing status are sent, this one without a cause, but the log below has a
  // single post: the two are not treated alike.
  const cfx::SmOpenAck failedNoCause{41, nullptr, nullptr, 0, nullptr};
  Session(cfx::kScOpenAck, failedNoCause, 1);
  const cfx::SmOpenRequest request{42, nullptr, 2, nullptr, nullptr, 34};
  Session(0x100 | cfx::kScOpenRequest, request);  // only the low 8 bits name the message
  // A request without a record still reaches the call control, as a null pointer, and is logged as
  // "request none".
  Session(cfx::kScOpenRequest, 0, nullptr, 0);
  // One byte short of the record. Were it read anyway, a second "ack 41" would appear in the log.
  Session(cfx::kScOpenAck, 0, &ack, sizeof ack - 1);  // short: ignored

  // The peer closes: an offer pending, our video channel, another channel.
  cfx::ChannelBlock block{};
  MakeChannel(CFX_DIR_RECV, block, 42);
  side_.offered = true;
  // While an offer is pending, a close counts as the end of the video even though no channel 99
  // exists.
  Session(cfx::kScChannelClosed, cfx::SmChannelRecord{99});
  side_.offered = false;
  Session(cfx::kScChannelClosed, cfx::SmChannelRecord{42});
  // The same number without a pending offer belongs to no channel of ours and must leave no entry,
  // hence two "video closed" and not three.
  Session(cfx::kScChannelClosed, cfx::SmChannelRecord{99});
  EXPECT_EQ(side_.log, (std::vector<std::string>{"ack 41", "post 19 2", "request 42", "request none", "video closed",
                                                 "video closed"}));

  // The peer asks us to close our channel.
  fakes_.ClearCalls();
  Session(cfx::kScCloseOurChannel, cfx::SmChannelRecord{42});
  // Channel 43 does not exist, so just the request for 42 leads to a close call.
  Session(cfx::kScCloseOurChannel, cfx::SmChannelRecord{43});
  EXPECT_EQ(fakes_.CallsTo(Backend::Halvor, "scH245CloseChannel").size(), 1u);

  // Without a call control nothing is done.
  handler_.RemoveCallSide(&side_);
  // Cleared so that an entry added after the removal would show.
  side_.log.clear();
  Session(cfx::kScOpenAck, ack);
  Session(cfx::kScOpenRequest, request);
  EXPECT_TRUE(side_.log.empty());
  EXPECT_EQ(handler_.IsConnected(), 0);
  handler_.AddCallSide(&side_);
  side_.connected = 1;
  EXPECT_EQ(handler_.IsConnected(), 1);
}

// For type 8 the value runs from 0, best quality, to 31 and is turned into a scale from 10000 down
// to 0. For 15 this gives (31 - 15) * 10000 / 31 = 5161 in whole numbers.
TEST_F(ChannelHandlerTest, MiscellaneousCommandsReachTheLocalVideoObject) {
  struct Row {
    uint16_t type;
    uint32_t value;
    std::vector<VideoRequest> expected;
  };
  const Row rows[] = {
      {6, 0, {{ZQV_CNTL_KEYFRAME_REQUESTED, 0, 0, 0, 0}}},
      {8, 0, {{ZQV_CNTL_SET_QUALITY, 10000, 0, 0, 0}}},
      {8, 15, {{ZQV_CNTL_SET_QUALITY, 5161, 0, 0, 0}}},
      {8, 31, {{ZQV_CNTL_SET_QUALITY, 0, 0, 0, 0}}},
      {8, 40, {{ZQV_CNTL_SET_QUALITY, 0, 0, 0, 0}}},  // clamped, never negative
      {7, 3, {}},
  };
  for (const Row& row : rows) {
    local_.Clear();
    Session(cfx::kScMiscCommand, cfx::SmMiscCommand{1, row.type, static_cast<uint16_t>(row.value)});
    EXPECT_EQ(local_.Requests(), row.expected) << row.type << " " << row.value;
  }
  // The commands concern the picture we send, so the remote object must see none of them.
  EXPECT_TRUE(remote_.Requests().empty());
}

// Each row sends one message and checks three places: requests to the active local object, events
// relayed to the video objects and calls on the call control. An empty list means that nothing may
// arrive there.
TEST_F(ChannelHandlerTest, NonStandardMessages) {
  // 0x1234 is 4660 in decimal, the form in which the log entry for code 20 shows it.
  constexpr LPARAM p = 0x1234;
  // The request a plain code 1 leads to. In the row that wants an ack it comes second, after one
  // that carries the code word with its flag still set.
  const VideoRequest ack1{ZQV_CNTL_COMM_CHAN_CALLBACK, 21, 1, p, 0};
  struct Row {
    const char* what;
    uint32_t w0, w1, codeWord;
    bool foreign;
    std::vector<VideoRequest> local;  // requests of the active local object
    std::vector<VideoEvent> relayed;  // events of every video object
    std::vector<std::string> side;
  };
  // The first three rows must be dropped whole, each for one spoiled part. A code word marked as
  // an ack reaches the local callback but is not relayed as an event, even though its low bits
  // hold a code.
  const Row rows[] = {
      {"foreign triple", 1, 8, 1, true, {}, {}, {}},
      {"second word 12", 1, 12, 1, false, {}, {}, {}},
      {"first word 0", 0, 8, 1, false, {}, {}, {}},
      {"ack wanted, code 1",
       1,
       8,
       cfx::kAckWanted | 1,
       false,
       {{ZQV_CNTL_COMM_CHAN_CALLBACK, 21, static_cast<LPARAM>(cfx::kAckWanted | 1), p, 0}, ack1},
       {{ZQV_CB_TX_TO_RX_STILL_QUERY, p, 0}},
       {}},
      {"an ack of code 5",
       1,
       8,
       cfx::kIsAck | 5,
       false,
       {{ZQV_CNTL_COMM_CHAN_CALLBACK, 21, static_cast<LPARAM>(cfx::kIsAck | 5), p, 0}},
       {},
       {}},
      {"code 0", 1, 8, 0, false, {}, {{ZQV_CB_TX_TO_RX_VIDEO_CLOSE_CHAN, p, 0}}, {}},
      {"code 8",
       1,
       8,
       8,
       false,
       {{ZQV_CNTL_COMM_CHAN_CALLBACK, 21, 8, p, 0}},
       {{ZQV_CB_TX_TO_RX_STILL_ABORT, p, 0}},
       {}},
      {"code 9", 1, 8, 9, false, {}, {{ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING, p, 0}}, {}},
      {"code 10", 1, 8, 10, false, {{ZQV_CNTL_SET_QUALITY_FRAMERATE, p, 0, 0, 0}}, {}, {}},
      {"code 11", 1, 8, 11, false, {{ZQV_CNTL_SET_FRAMERATE, p, 0, 0, 0}}, {}, {}},
      {"code 12", 1, 8, 12, false, {{ZQV_CNTL_SET_QUALITY, p, 0, 0, 0}}, {}, {}},
      {"code 13", 1, 8, 13, false, {{ZQV_CNTL_SET_PB_FRAMES, p, 0, 0, 0}}, {}, {}},
      {"code 14", 1, 8, 14, false, {{ZQV_CNTL_SET_FRAMERATE_ADJ, p, 0, 0, 0}}, {}, {}},
      {"code 16", 1, 8, 16, false, {{ZQV_CNTL_COMM_CHAN_CALLBACK, 21, 16, p, 0}}, {}, {}},
      {"code 17", 1, 8, 17, false, {{ZQV_CNTL_COMM_CHAN_CALLBACK, 21, 17, p, 0}}, {}, {}},
      {"code 18", 1, 8, 18, false, {}, {{ZQV_CB_FORMAT_REQUEST_ACCEPTED, 0, 0}}, {}},
      {"code 19", 1, 8, 19, false, {}, {{ZQV_CB_FORMAT_REQUEST_REJECTED, 0, 0}}, {}},
      {"code 20", 1, 8, 20, false, {}, {}, {"accepted 4660"}},
      {"code 21", 1, 8, 21, false, {}, {}, {}},
      {"code 22", 1, 8, 22, false, {}, {}, {}},
  };
  TestVideo inactiveLocal("Local");  // first in the list, but not active: the active one answers
  // The cast matters because the list holds CVideoControl pointers, whose address need not be that
  // of the complete object. The object is taken out and added again so that the inactive one
  // stands before it.
  handler_.LocalVideos().Remove(static_cast<CVideoControl*>(&local_));
  handler_.AddLocalVideo(&inactiveLocal);
  handler_.AddLocalVideo(&local_);
  for (const Row& row : rows) {
    local_.Clear();
    remote_.Clear();
    side_.log.clear();
    cfx::T35Triple t = cfx::ProgramT35();
    if (row.foreign) {
      // Changing a single bit of the manufacturer is enough to make the triple foreign.
      t.manufacturer ^= 1;
    }
    NonStandard(row.w0, row.w1, row.codeWord, static_cast<uint32_t>(p), t);
    EXPECT_EQ(local_.Requests(), row.local) << row.what;
    EXPECT_EQ(remote_.Events(), row.relayed) << row.what;
    EXPECT_EQ(side_.log, row.side) << row.what;
  }
  // Had the handler taken the first object in the list, the requests would be here and the rows
  // above would have failed.
  EXPECT_TRUE(inactiveLocal.Requests().empty());

  // Code 15 hands the video objects a record (parameter, parameter, 1, 0) that stays readable.
  remote_.Clear();
  NonStandard(1, 8, 15, 77);
  ASSERT_EQ(remote_.Events().size(), 1u);
  EXPECT_EQ(remote_.Events()[0].code, ZQV_CB_REQUEST_FORMAT_CHANGE);
  // The record is read after the session call has returned, so it must not live on the handler's
  // stack.
  const auto* record = reinterpret_cast<const uint32_t*>(remote_.Events()[0].a);
  EXPECT_EQ(std::vector<uint32_t>(record, record + 4), (std::vector<uint32_t>{77, 77, 1, 0}));
  // This object ends with the test body, before TearDown runs, so it has to be taken off the
  // shared handler here.
  handler_.RemoveVideo(&inactiveLocal);
}

// Builds a mode request as raw bytes: a count, then from offset 4 one entry of kModeEntrySize
// bytes per mode. The first entry describes the video with its resolution and a bit rate of 640,
// and later ones have secondType. Bytes not named here stay 0.
std::vector<uint8_t> ModeRequest(uint16_t count, uint16_t resolution, uint16_t secondType = 3, uint8_t option = 0) {
  std::vector<uint8_t> b(4 + count * cfx::kModeEntrySize);
  auto put16 = [&](size_t o, uint16_t v) {
    // The low byte comes first whatever the host's byte order.
    b[o] = static_cast<uint8_t>(v);
    b[o + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0, count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t e = 4 + i * cfx::kModeEntrySize;
    if (i == 0) {
      put16(e + 4, 2);
      put16(e + 8, 4);
      put16(e + 14, resolution);
      put16(e + 18, 640);
      // option picks one of the four bytes from 20 to 23: 1, 2 and 3 set bytes 21, 22 and 23, and
      // 4 wraps round to byte 20. With 0 none is set.
      b[e + 20 + (option % 4)] = option != 0 ? 1 : 0;
    } else {
      put16(e + 4, secondType);
      put16(e + 8, 12);
      put16(e + 12, 1);
    }
  }
  return b;
}

// A request is accepted only with exactly two entries of the expected form. Resolutions 1, 2 and 3
// give the flags 4, 2 and 1, and an option byte adds a flag of its own, as in 2 | 0x40.
TEST(ModeRequest, Evaluation) {
  struct Row {
    const char* what;
    std::vector<uint8_t> request;
    bool accepted;
    uint32_t flags;
  };
  std::vector<uint8_t> firstByte = ModeRequest(2, 2);
  // Byte 4 is the first byte of the first entry, right after the four bytes that hold the count.
  firstByte[4] = 1;
  std::vector<uint8_t> badValue = ModeRequest(2, 2);
  // 4 for the header, 108 for the first entry and 12 into the second: this changes the 1 that
  // ModeRequest put there.
  badValue[4 + 108 + 12] = 2;
  const Row rows[] = {
      {"SQCIF", ModeRequest(2, 1), true, 4},
      {"QCIF", ModeRequest(2, 2), true, 2},
      {"CIF", ModeRequest(2, 3), true, 1},
      {"QCIF, option at 20", ModeRequest(2, 2, 3, 4), true, 2 | 0x40},
      {"QCIF, option at 21", ModeRequest(2, 2, 3, 1), true, 2 | 0x20},
      {"QCIF, option at 22", ModeRequest(2, 2, 3, 2), true, 2 | 0x8},
      {"QCIF, option at 23", ModeRequest(2, 2, 3, 3), true, 2 | 0x10},
      {"4CIF resolution", ModeRequest(2, 4), false, 0},
      {"one entry", ModeRequest(1, 2), false, 0},
      {"three entries", ModeRequest(3, 2), false, 0},
      {"second entry of another type", ModeRequest(2, 2, 5), false, 0},
      {"first byte not 0", firstByte, false, 0},
      {"wrong value at 12", badValue, false, 0},
  };
  for (const Row& row : rows) {
    const cfx::ModeDecision d = cfx::EvaluateModeRequest(row.request.data(), row.request.size());
    EXPECT_EQ(d.accepted, row.accepted) << row.what;
    EXPECT_EQ(d.sizeFlags, row.flags) << row.what;
    // A rejected request must report no bit rate, even though the bytes contain 640.
    EXPECT_EQ(d.bitRate, row.accepted ? 640u : 0u) << row.what;
  }
  const std::vector<uint8_t> good = ModeRequest(2, 2);
  // With one byte missing the second entry is no longer complete, so the size has to be checked
  // against the count.
  EXPECT_FALSE(cfx::EvaluateModeRequest(good.data(), good.size() - 1).accepted) << "truncated";
  EXPECT_FALSE(cfx::EvaluateModeRequest(nullptr, 0).accepted);
  // 0x42 and 0x02 differ in an option flag but name the same picture size, so the answer is 0.
  // 0x04 and 0x02 are two different sizes.
  EXPECT_EQ(cfx::PictureSizesDiffer(0x42, 0x02), 0);
  EXPECT_EQ(cfx::PictureSizesDiffer(0x04, 0x02), 1);
}

TEST_F(ChannelHandlerTest, ModeRequestsAndResponses) {
  const std::vector<uint8_t> good = ModeRequest(2, 2);
  Session(cfx::kScModeRequest, 0, good.data(), static_cast<DWORD>(good.size()));
  // The accepted request arrives as flags 2 for QCIF and the bit rate 640.
  EXPECT_EQ(local_.Requests(), (std::vector<VideoRequest>{{ZQV_CNTL_COMM_CHAN_CALLBACK, 34, 2, 640, 0}}));
  local_.Clear();
  const std::vector<uint8_t> three = ModeRequest(3, 2);
  Session(cfx::kScModeRequest, 0, three.data(), static_cast<DWORD>(three.size()));
  ASSERT_EQ(local_.Requests().size(), 1u);
  EXPECT_EQ(local_.Requests()[0].code, ZQV_CNTL_REJECT_FORMAT_REQUEST);
  // On a rejection the local object gets a pointer to four words, and they must be readable after
  // the call and all zero.
  const auto* zeroed = reinterpret_cast<const uint32_t*>(local_.Requests()[0].a);
  // The parentheses in the expected value make four zeros; braces would make a list of the two
  // numbers 4 and 0.
  EXPECT_EQ(std::vector<uint32_t>(zeroed, zeroed + 4), (std::vector<uint32_t>(4, 0)));

  // The last field holds the peer's answer: 1 is relayed as accepted and 0 as rejected.
  Session(cfx::kScModeResponse, cfx::SmModeResponse{0, 0, 1});
  Session(cfx::kScModeResponse, cfx::SmModeResponse{0, 0, 0});
  EXPECT_EQ(remote_.Events(),
            (std::vector<VideoEvent>{{ZQV_CB_FORMAT_REQUEST_ACCEPTED, 0, 0}, {ZQV_CB_FORMAT_REQUEST_REJECTED, 0, 0}}));
  EXPECT_EQ(local_.Events(), remote_.Events()) << "every list is relayed to";
}

// The peer's limit is 100 times as fine as the block's rate. With a maximum of 452 a limit of
// 45200 is taken and passed on as 452, while 45201 is refused.
TEST_F(ChannelHandlerTest, PeerFlowControlOnOurSendChannel) {
  cfx::ChannelBlock send{}, receive{};
  send.maxBitRate = 452;  // 64000 bit/s
  MakeChannel(CFX_DIR_SEND, send, 41);
  MakeChannel(CFX_DIR_RECV, receive, 42);
  struct Row {
    DWORD version;
    uint32_t channel, rate;
    std::vector<VideoRequest> local;
    std::vector<std::string> side;
    uint32_t current;
  };
  local_.SetAnswer([](const VideoRequest& r) {
    if (r.code == ZQV_CNTL_GET_BITRATE) {
      *reinterpret_cast<DWORD*>(r.a) = 300;
    }
    return 0;
  });
  // Version 2.11 is answered with code 20 and the accepted rate, or with code 21 and the current
  // one. Version 2.10 gets no answer, and a refusal does not even ask for the current rate.
  const Row rows[] = {
      {kVersion211, 41, 45200, {{ZQV_CNTL_SET_BITRATE, 452, 0, 0, 0}}, {"pdu 41 20 45200"}, 45200},
      {kVersion210, 41, 30000, {{ZQV_CNTL_SET_BITRATE, 300, 0, 0, 0}}, {}, 30000},
      {kVersion211, 41, 45201, {{ZQV_CNTL_GET_BITRATE, 0, 0, 0, 0}}, {"pdu 41 21 30000"}, 0},
      {kVersion210, 41, 45201, {}, {}, 0},
      {kVersion211, 42, 30000, {}, {}, 0},  // not a send channel
      {kVersion211, 43, 30000, {}, {}, 0},  // no such channel
  };
  for (const Row& row : rows) {
    local_.Clear();
    side_.log.clear();
    side_.version = row.version;
    // Reset for each row, so that a 0 afterwards means the limit was not taken.
    send.currentBitRate = 0;
    Session(cfx::kScFlowControl, cfx::SmFlowControl{row.channel, row.rate});
    auto requests = local_.Requests();
    for (VideoRequest& r : requests) {
      if (r.code == ZQV_CNTL_GET_BITRATE) {
        // This field is an address that changes from run to run, so it is set to 0 before the
        // comparison with the table.
        r.a = 0;
      }
    }
    EXPECT_EQ(requests, row.local) << row.rate;
    EXPECT_EQ(side_.log, row.side) << row.rate;
    EXPECT_EQ(send.currentBitRate, row.current) << row.rate;
  }
}

// The video control reaches the handler through the function pointer in the comm block. The table
// sends one record per row and checks the result and the single session manager call, or that
// there was none.
TEST_F(ChannelHandlerTest, ControlEntry) {
  cfx::CommBlock* comm = handler_.CommBlock();
  EXPECT_EQ(cfx::ResolveToken<cfx::CommBlock>(handler_.CommHandle()), comm);
  EXPECT_EQ(comm->control, &CH323ChannelHandler::ControlEntry);
  const uint8_t data[3] = {1, 2, 3};
  const cfx::ControlNonStandard ns{1, 0, 0, 0x20, 0, 0x01, 0, 0x5A51, 0, 3, 0, data};
  // The length claims 257 bytes while the array has 3, so it must be refused on the length alone,
  // before the data is read.
  const cfx::ControlNonStandard tooLong{1, 0, 0, 0x20, 0, 0x01, 0, 0x5A51, 0, 257, 0, data};
  cfx::ControlMiscCommand misc{7, 0, {}};
  const cfx::SmMiscCommand tradeOff{41, 8, 12};
  // The command travels as raw bytes inside the control record and must arrive as the same
  // channel, type and value.
  std::memcpy(misc.command, &tradeOff, sizeof tradeOff);
  // The control record's data has four more bytes in front of the request that ModeRequest builds.
  // The expected size in the table, 4 + 2 * kModeEntrySize, shows that they are not sent on.
  const std::vector<uint8_t> modes = [] {
    std::vector<uint8_t> b(4);
    const std::vector<uint8_t> r = ModeRequest(2, 2);
    b.insert(b.end(), r.begin(), r.end());
    return b;
  }();
  std::vector<uint8_t> tooMany(4 + 4 + 17 * cfx::kModeEntrySize);
  // The count sits after those four bytes. The buffer really has room for 17 entries, so the
  // refusal is about the number and not about the size.
  tooMany[4] = 17;
  const cfx::ControlRequestMode mode{9, 0, 0, modes.data()};
  const cfx::ControlRequestMode manyModes{9, 0, 0, tooMany.data()};
  struct Row {
    const char* what;
    DWORD kind;
    const void* record;
    LONG result;
    const char* sent;  // the session manager's entry, or null
    uint64_t lastArg;  // the entry's last argument; kAny for a pointer
  };
  // Marks a last argument that is a pointer and cannot be given in the table; the loop then skips
  // that check.
  constexpr uint64_t kAny = ~uint64_t{0};
  // The first value of the record selects the message and the last one is the answer.
  auto rec = [](uint16_t first, uint16_t answer) { return cfx::ControlModeResponse{first, 0, 0, answer}; };
  const cfx::ControlModeResponse r15a = rec(15, 1), r15b = rec(15, 2), r15c = rec(15, 3), r16a = rec(16, 1),
                                 r16c = rec(16, 3), r16d = rec(16, 4), other = rec(8, 1);
  // The response code sent is the answer minus 1 for first value 15, and one more than the answer
  // for 16: 15/2 gives 1, 16/3 gives 4. An answer beyond these is an invalid argument, while an
  // unknown kind or first value is not implemented.
  const Row rows[] = {
      {"non-standard", 0, &ns, 0, "scH245SendNonStandardMessage", kAny},
      {"non-standard over 256 bytes", 0, &tooLong, kInvalidArg, nullptr, 0},
      {"miscellaneous", 0, &misc, 0, "scH245MiscellaneousCommand", sizeof(cfx::SmMiscCommand)},
      {"mode request", 2, &mode, 0, "scH245RequestMode", 4 + 2 * cfx::kModeEntrySize},
      {"mode request of 17 entries", 2, &manyModes, kInvalidArg, nullptr, 0},
      {"response 15/1", 3, &r15a, 0, "scH245RequestModeResponse", 0},
      {"response 15/2", 3, &r15b, 0, "scH245RequestModeResponse", 1},
      {"response 15/3", 3, &r15c, kInvalidArg, nullptr, 0},
      {"response 16/1", 3, &r16a, 0, "scH245RequestModeResponse", 2},
      {"response 16/3", 3, &r16c, 0, "scH245RequestModeResponse", 4},
      {"response 16/4", 3, &r16d, kInvalidArg, nullptr, 0},
      {"kind 3, first value 8", 3, &other, kNotImpl, nullptr, 0},
      {"kind 1", 1, &ns, kNotImpl, nullptr, 0},
      {"kind 2, first value 1", 2, &ns, kNotImpl, nullptr, 0},
      {"null record", 0, nullptr, kInvalidArg, nullptr, 0},
  };
  for (const Row& row : rows) {
    // Cleared for each row, so a count of one call below belongs to this row alone.
    fakes_.ClearCalls();
    EXPECT_EQ(comm->control(comm, row.kind, row.record, 5), row.result) << row.what;
    auto calls = fakes_.Calls(Backend::Halvor);
    if (row.sent == nullptr) {
      EXPECT_TRUE(calls.empty()) << row.what;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << row.what;
    EXPECT_EQ(calls[0].name, row.sent) << row.what;
    EXPECT_EQ(calls[0].Pointer<SmCallTag>(0), Call()) << row.what;
    EXPECT_EQ(calls[0].Pointer<SmCallTag>(1), Second()) << row.what;
    if (row.lastArg != kAny) {
      EXPECT_EQ(calls[0].args.back(), row.lastArg) << row.what;
    }
  }
  // What the non-standard message carries, and the session manager's result passed back.
  fakes_.SetHandler(Backend::Halvor, "scH245SendNonStandardMessage", [&](const FakeCall& c) {
    const auto* p = c.Pointer<cfx::SmNonStandardParam>(3);
    // -7 is returned only when every field has arrived intact, so the check after it proves the
    // contents and the passing back of the result together.
    return int64_t{c.args[2] == 2 && p->data == data && p->length == 3 && p->t35Country == 0x20 &&
                           p->t35Extension == 0x01 && p->manufacturer == 0x5A51
                       ? -7
                       : 0};
  });
  EXPECT_EQ(comm->control(comm, 0, &ns, 0), -7);
  fakes_.SetHandler(Backend::Halvor, "scH245MiscellaneousCommand", [](const FakeCall& c) {
    const auto* m = c.Pointer<cfx::SmMiscCommand>(3);
    // Argument 2 has to be the 5 given to the control entry as its last parameter.
    return int64_t{c.args[2] == 5 && m->channel == 41 && m->type == 8 && m->value == 12 ? -8 : 0};
  });
  EXPECT_EQ(comm->control(comm, 0, &misc, 5), -8);

  // A copy with the same contents at another address. It must be refused, so the entry goes by
  // which block it is given and not by what the block holds.
  cfx::CommBlock forged = *comm;
  fakes_.ClearCalls();
  EXPECT_EQ(comm->control(nullptr, 0, &ns, 0), kInvalidArg);
  EXPECT_EQ(comm->control(&forged, 0, &ns, 0), kInvalidArg);
  // Both calls have to stop before anything is sent to the session manager.
  EXPECT_TRUE(fakes_.Calls(Backend::Halvor).empty());
}

}  // namespace
