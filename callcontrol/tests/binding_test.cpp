// Binding of the six back-end modules over their recording fakes: every export, every failure code,
// use counts across several users.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "cfxcodes.h"
#include "fakebackends.h"
#include "kernel/threads.h"
#include "records.h"

namespace {

using cfx::Backend;
using cfxtest::FakeBackends;

// The comm module is acquired by file name and the others by their enum value; this lets the tests
// below loop over all six alike.
HMODULE AcquireAny(Backend b) {
  return b == Backend::Comm ? cfx::AcquireComm(FakeBackends::kCommFileName) : cfx::Acquire(b);
}

// What is expected of one module. Required exports come before optional ones in a list, so
// lastRequired belongs at index required - 1.
struct ModuleFacts {
  Backend backend;
  int failureCode;
  size_t required;
  size_t optional;
  const char* firstExport;
  const char* lastRequired;
};

// Typed from the module definitions: the code each acquirer gives and the shape of each export list.
const ModuleFacts kModules[] = {
    {Backend::Comm, 86, 5, 0, "H323Init", "H323SessionIOControl"},
    {Backend::Zqv, 18, 22, 0, "zqvCreate", "zqvGetVideoMode"},
    {Backend::Kesh, 13, 16, 12, "KESH_Open", "KESH_SetVoiceCallState"},
    {Backend::Halvor, 16, 63, 7, "smCreate", "scRegisterSessCallback"},
    {Backend::Morvek, 84, 2, 0, "GetAudioMediaStackType", "SetAudioMediaOverride"},
    {Backend::Quenby, 16, 11, 0, "CreateRegStringValue", "GetRegCapTable"},
};

TEST(Binding, ExportListsAndFailureCodes) {
  for (const ModuleFacts& m : kModules) {
    std::vector<cfx::BackendExport> exports = cfx::BackendExports(m.backend);
    size_t required = 0;
    for (const cfx::BackendExport& e : exports) {
      // Counted from the flags, apart from the list's length, so an export marked with the wrong
      // kind is noticed even when the total is right.
      required += e.required ? 1 : 0;
    }
    // An assertion that stops the test, because the indexing below relies on the list having this
    // length.
    ASSERT_EQ(exports.size(), m.required + m.optional);
    EXPECT_EQ(required, m.required);
    EXPECT_STREQ(exports.front().name, m.firstExport);
    // For the comm module, with 5 required exports, this is index 4, H323SessionIOControl.
    EXPECT_STREQ(exports[m.required - 1].name, m.lastRequired);
    EXPECT_EQ(cfx::BackendFailureCode(m.backend), m.failureCode);
  }
  std::vector<cfx::BackendExport> halvor = cfx::BackendExports(Backend::Halvor);
  // Halvor has 63 required exports at indexes 0 to 62, so index 63 is the first optional one and
  // the list ends at index 69. Index 52 checks a name in the middle.
  EXPECT_STREQ(halvor[52].name, "scH245CloseChannelResponse");
  EXPECT_STREQ(halvor[63].name, "scSetMicGain");
  EXPECT_STREQ(halvor.back().name, "scGetVisualIndicatorPointer");
  std::vector<cfx::BackendExport> kesh = cfx::BackendExports(Backend::Kesh);
  // Kesh has 16 required exports, so its optional ones start at index 16.
  EXPECT_STREQ(kesh[16].name, "KESH_LipSyncEnable");
  EXPECT_STREQ(kesh.back().name, "KESH_GetAudioVisualIndicators");
}

// Every export name in lookup order, from the modules' definitions: the fakes are made from the
// binding's own lists, so only this catches a misspelt or misplaced name.
TEST(Binding, ExportNamesInLookupOrder) {
  // Names are written as one text, separated by spaces, in the order the binding has to look them
  // up.
  struct Case {
    Backend backend;
    const char* required;
    const char* optional;
  } const cases[] = {
      {Backend::Comm, "H323Init H323OpenStream H323CloseStream H323ShutDown H323SessionIOControl", ""},
      {Backend::Zqv,
       "zqvCreate zqvRelease zqvRegisterCallback zqvRegisterHwnd zqvRegisterHwndEx zqvUnRegisterHwnd "
       "zqvLineMakeCall zqvLineAnswerCall zqvLineDrop zqvStartSendingVideoEx zqvResizeVideo zqvStopSendingVideo "
       "zqvGetLastCommError zqvGrabFrame zqvDrawFrame zqvSendStill zqvStopStill zqvControl zqvAvicap "
       "zqvcapCreateCaptureWindow zqvcapGetDriverDescription zqvGetVideoMode",
       ""},
      {Backend::Kesh,
       "KESH_Open KESH_Close KESH_StartVideo KESH_AnswerVideo KESH_StopVideo KESH_IsVoiceCallActive "
       "KESH_SetVolumeControl KESH_GetVolume KESH_MuteAudio KESH_GetMuteState KESH_UnMuteAudio "
       "KESH_RegisterVoiceApp KESH_SetModemType KESH_HookSwitchControl KESH_DeRegisterVoiceApp "
       "KESH_SetVoiceCallState",
       "KESH_LipSyncEnable KESH_T120Enable KESH_LipSyncDisable KESH_GetMicGain KESH_SetMicGain "
       "KESH_SetAudioDuplex KESH_GetAudioDuplex KESH_SetVoxSensitivity KESH_GetVoxSensitivity "
       "KESH_GetCurrentLineSpeed KESH_GetVolumeRange KESH_GetAudioVisualIndicators"},
      {Backend::Halvor,
       "smCreate smRelease smSetAutoAnswer smGetAutoAnswer smSetAutoReject smGetAutoReject smSetUserName "
       "smGetUserName smSetProductID smGetProductID smSetCanonicalName smGetCanonicalName smSetNonStandardData "
       "smGetNonStandardData smSetVendorInfo smGetVendorInfo smSetAliasNames smGetAliasNames smSetSessionAdvise "
       "smSetMediaDataTypes smGetMediaDataTypes smSetCallTimeouts smGetCallTimeouts smSetEnableMultipoint "
       "smGetEnableMultipoint smSetForceHalfDuplex smGetForceHalfDuplex smSetVideoType smStartListen "
       "smStopListen smGetListenAddrs smAcceptCall smHangupCall smMakeCall scTransmitAudio scStopTransmitAudio "
       "scSetAudioVolume scGetAudioVolume scIncreaseVolume scDecreaseVolume scMuteAudio scUnMuteAudio "
       "scGetFullDuplex scSetVoiceActThreshold scGetVoiceActThreshold scGetPeerAddress scGetLocalAddress "
       "scRequestVideoChannel scOpenVideoChannel scOpenVideoChannelRequest scCloseVideoChannel "
       "scH245CloseChannel scH245CloseChannelResponse scH245OpenChannel scH245AcceptChannel "
       "scH245RejectChannel scH245MiscellaneousCommand scH245MiscellaneousIndication scH245RequestMode "
       "scH245RequestModeResponse scH245SendNonStandardMessage scH245FlowControl scRegisterSessCallback",
       "scSetMicGain scGetMicGain scSetVoxSensitivity scGetVoxSensitivity scGetAudioHalfDuplex "
       "scSetAudioHalfDuplex scGetVisualIndicatorPointer"},
      {Backend::Morvek, "GetAudioMediaStackType SetAudioMediaOverride", ""},
      {Backend::Quenby,
       "CreateRegStringValue CreateRegNumValue GetRegNumValue GetRegStringValue GetNumSubkeys GetSubkeyString "
       "GetRegCapability CreateRegCapability IsCapInteroperable IsVideoCapInteroperable GetRegCapTable",
       ""},
  };
  // Reads words split at white space, so the line breaks between the joined literals matter only
  // in that each piece must end with a space before the next.
  auto words = [](const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
      out.push_back(w);
    }
    return out;
  };
  for (const Case& c : cases) {
    std::vector<std::string> required;
    std::vector<std::string> optional;
    // Splits the binding's list by its flag while keeping the order, so each half can be compared
    // with its expected names as a whole.
    for (const cfx::BackendExport& e : cfx::BackendExports(c.backend)) {
      (e.required ? required : optional).push_back(e.name);
    }
    EXPECT_EQ(required, words(c.required));
    EXPECT_EQ(optional, words(c.optional));
  }
}

// Takes each module through one acquire and one release. While it is held, every listed export has
// to resolve; afterwards the handle and the entry must be gone, and the fake's live count must be
// back at 0.
TEST(Binding, EveryModuleBindsWithEveryExport) {
  FakeBackends fakes;
  for (const ModuleFacts& m : kModules) {
    HMODULE h = AcquireAny(m.backend);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(cfx::BackendModule(m.backend), h);
    EXPECT_EQ(cfx::BackendUseCount(m.backend), 1);
    for (const cfx::BackendExport& e : cfx::BackendExports(m.backend)) {
      EXPECT_NE(cfx::BackendEntry(m.backend, e.name), nullptr) << e.name;
    }
    cfx::Release(m.backend);
    EXPECT_EQ(cfx::BackendModule(m.backend), nullptr);
    EXPECT_EQ(cfx::BackendEntry(m.backend, cfx::BackendExports(m.backend).front().name), nullptr);
    EXPECT_EQ(fakes.Counters(m.backend).live(), 0);
  }
  // The typed tables are filled from the same look-ups.
  ASSERT_NE(cfx::AcquireHalvor(), nullptr);
  // Calling through the table shows that the pointer leads to the fake, whose default smCreate
  // returns this session.
  EXPECT_EQ(cfx::Halvor().smCreate(), FakeBackends::Session());
  cfx::Release(Backend::Halvor);
  // The last release also clears the typed table, so a stale function pointer cannot be called
  // after the module is freed.
  EXPECT_EQ(cfx::Halvor().smCreate, nullptr);
}

// Leaves out one required export at a time. The acquire has to fail as a whole, with no handle, no
// use count and no module left loaded.
TEST(Binding, AnyMissingRequiredExportFailsTheModule) {
  FakeBackends fakes;
  for (const ModuleFacts& m : kModules) {
    for (const cfx::BackendExport& e : cfx::BackendExports(m.backend)) {
      if (!e.required) {
        continue;
      }
      // Reinstall works only while the module is not loaded, so each round also depends on the
      // failed acquire before it having freed the module.
      ASSERT_TRUE(fakes.Reinstall(m.backend, {e.name}));
      EXPECT_EQ(AcquireAny(m.backend), nullptr) << e.name;
      EXPECT_EQ(cfx::BackendModule(m.backend), nullptr) << e.name;
      EXPECT_EQ(cfx::BackendUseCount(m.backend), 0) << e.name;
      EXPECT_EQ(fakes.Counters(m.backend).live(), 0) << e.name << " left loaded";
    }
    // Puts the full export list back once the module's last round is done.
    ASSERT_TRUE(fakes.Reinstall(m.backend, {}));
  }
}

// Leaves out one optional export at a time. The module still binds, and only the missing name has
// no entry.
TEST(Binding, AMissingOptionalExportLeavesOnlyItsEntryEmpty) {
  FakeBackends fakes;
  for (const ModuleFacts& m : kModules) {
    for (const cfx::BackendExport& missing : cfx::BackendExports(m.backend)) {
      if (missing.required) {
        continue;
      }
      ASSERT_TRUE(fakes.Reinstall(m.backend, {missing.name}));
      ASSERT_NE(AcquireAny(m.backend), nullptr) << missing.name;
      for (const cfx::BackendExport& e : cfx::BackendExports(m.backend)) {
        // Compares two truth values: the entry is null exactly when this is the omitted name.
        // Building a std::string makes the comparison go by text and not by pointer.
        EXPECT_EQ(cfx::BackendEntry(m.backend, e.name) == nullptr, e.name == std::string(missing.name)) << e.name;
      }
      // The module has to be unloaded before the next round can reinstall it.
      cfx::Release(m.backend);
    }
    ASSERT_TRUE(fakes.Reinstall(m.backend, {}));
  }
  // The same check on the typed table: the omitted function is null while its neighbour is set.
  ASSERT_TRUE(fakes.Reinstall(Backend::Halvor, {"scSetMicGain"}));
  ASSERT_NE(cfx::AcquireHalvor(), nullptr);
  EXPECT_EQ(cfx::Halvor().scSetMicGain, nullptr);
  EXPECT_NE(cfx::Halvor().scGetMicGain, nullptr);
  cfx::Release(Backend::Halvor);
}

// Follows the use count through 0, 3, 1 and 0, with a surplus release at each end that must not
// take it below 0.
TEST(Binding, UseCountsBalanceAcrossUsersAndTheLastReleaseFrees) {
  FakeBackends fakes;
  for (const ModuleFacts& m : kModules) {
    cfx::Release(m.backend);  // without an acquire: nothing changes
    EXPECT_EQ(cfx::BackendUseCount(m.backend), 0);
    HMODULE first = AcquireAny(m.backend);
    ASSERT_NE(first, nullptr);
    // Later acquires return the handle of the first and only raise the count; the load counter
    // stays at 1.
    EXPECT_EQ(AcquireAny(m.backend), first);
    EXPECT_EQ(AcquireAny(m.backend), first);
    EXPECT_EQ(cfx::BackendUseCount(m.backend), 3);
    EXPECT_EQ(fakes.Counters(m.backend).loads, 1) << "one load for all users";
    cfx::Release(m.backend);
    cfx::Release(m.backend);
    // Two of the three users are gone, so the module must still be loaded and its entries usable.
    EXPECT_EQ(cfx::BackendUseCount(m.backend), 1);
    EXPECT_EQ(fakes.Counters(m.backend).live(), 1);
    EXPECT_NE(cfx::BackendEntry(m.backend, cfx::BackendExports(m.backend).front().name), nullptr);
    cfx::Release(m.backend);
    EXPECT_EQ(cfx::BackendUseCount(m.backend), 0);
    EXPECT_EQ(fakes.Counters(m.backend).live(), 0);
    cfx::Release(m.backend);
    EXPECT_EQ(cfx::BackendUseCount(m.backend), 0);
    // The surplus release must not free the module a second time.
    EXPECT_EQ(fakes.Counters(m.backend).frees, 1);
  }
}

// With the module out of the built-in table the load itself fails, and a failed acquire must not
// count as a use.
TEST(Binding, AMissingModuleDoesNotBind) {
  FakeBackends fakes;
  for (const ModuleFacts& m : kModules) {
    ASSERT_TRUE(fakes.Remove(m.backend));
    EXPECT_EQ(AcquireAny(m.backend), nullptr);
    EXPECT_EQ(cfx::BackendUseCount(m.backend), 0);
  }
}

TEST(Binding, TheCommModuleIsTakenOnlyByBareFileName) {
  FakeBackends fakes;
  // Covers absolute and relative paths with both kinds of slash. "C:qzh323comm.dll" has no slash
  // but is still a path, relative to the current directory of drive C, so the colon has to be
  // refused too.
  for (const char* name :
       {"", "C:\\Temp\\qzh323comm.dll", "..\\qzh323comm.dll", "plugins/qzh323comm.dll", "C:qzh323comm.dll"}) {
    EXPECT_EQ(cfx::AcquireComm(name), nullptr) << name;
  }
  EXPECT_EQ(cfx::AcquireComm(nullptr), nullptr);
  // No load was counted, so the names were refused before any attempt to load the module.
  EXPECT_EQ(fakes.Counters(Backend::Comm).loads, 0);
  // The bare name is accepted in another case, so it is matched without regard to case.
  EXPECT_NE(cfx::AcquireComm("QZH323COMM.DLL"), nullptr);
  cfx::Release(Backend::Comm);
}

}  // namespace

namespace {

// The fakes record each call with its texts and thread, and a scripted handler answers through the
// records the program passes, as the session manager does.
TEST(BackendFakes, SessionManagerCallsAreRecordedAndAnswered) {
  FakeBackends fakes;
  ASSERT_NE(cfx::AcquireHalvor(), nullptr);
  const HalvorApi& sm = cfx::Halvor();
  SMSESSION session = sm.smCreate();
  ASSERT_EQ(session, FakeBackends::Session());
  EXPECT_EQ(sm.smSetUserName(session, "<unknown user>"), 0);

  // An arbitrary handle value; the test only passes it on and compares it.
  SMCALL scriptedCall = reinterpret_cast<SMCALL>(uintptr_t{0x5150});
  uint32_t listenedOn = 0;
  // Argument 0 is the session, so the address is argument 1. It is read during the call, while the
  // caller's record is certain to exist.
  fakes.SetHandler(Backend::Halvor, "smStartListen", [&](const cfxtest::FakeCall& c) {
    listenedOn = cfx::AddressIpv4(*c.Pointer<const cfx::SmAddress>(1));
    return int64_t{0};
  });
  // Writes the new call handles into the caller's own block, which is how the program gets them
  // back from smMakeCall.
  fakes.SetHandler(Backend::Halvor, "smMakeCall", [&](const cfxtest::FakeCall& c) {
    auto* block = c.Pointer<cfx::SmCallSetupBlock>(1);
    block->call = scriptedCall;
    block->secondCall = reinterpret_cast<SMCALL>(uintptr_t{0x5151});
    return int64_t{0};
  });
  fakes.SetResult(Backend::Halvor, "smHangupCall", -5);

  cfx::SmAddress local = cfx::MakeIpv4Address(cfx::ParseDottedIPv4("10.0.0.1"), 0);
  EXPECT_EQ(sm.smStartListen(session, &local), 0);
  EXPECT_EQ(listenedOn, 0x0A000001u);
  cfx::SmAddress destination;
  ASSERT_TRUE(cfx::MakeTextAddress("peer.example.org", 0, &destination));
  cfx::SmCallSetupBlock block{};
  block.destination = &destination;
  block.mediaTypes = cfx::kMediaDataTypes;
  block.mediaTypeCount = 2;
  EXPECT_EQ(sm.smMakeCall(session, &block), 0);
  EXPECT_EQ(block.call, scriptedCall);
  // Passes on the handle that the scripted smMakeCall wrote, so the recorded arguments below show
  // that it made the whole trip.
  EXPECT_EQ(sm.smHangupCall(session, block.call, 1), -5);

  auto names = fakes.CallsTo(Backend::Halvor, "smSetUserName");
  ASSERT_EQ(names.size(), 1u);
  // texts runs parallel to args: index 0 is the session, which has no text, and index 1 is the
  // name.
  EXPECT_EQ(names[0].texts[1], "<unknown user>");
  // The fake records on the calling thread; only callbacks are moved to a thread of its own.
  EXPECT_EQ(names[0].threadId, GetCurrentThreadId());
  auto hangups = fakes.CallsTo(Backend::Halvor, "smHangupCall");
  ASSERT_EQ(hangups.size(), 1u);
  // Handles are recorded as addresses and integers as they are, so the whole argument list can be
  // compared at once.
  EXPECT_EQ(hangups[0].args, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(session), 0x5150, 1}));
  cfx::Release(Backend::Halvor);
}

}  // namespace

namespace {

// What the callback saw in its latest delivery. The test passes its address as the context when it
// registers the callback.
struct SessionSeen {
  DWORD thread = 0;
  DWORD message = 0;
  std::optional<cfx::ProgramMessage> read;
};

// Each delivery overwrites the previous one, and read becomes empty when the record cannot be
// read, so the checks after a delivery concern that one alone.
void SessionCallback(void* context, DWORD message, DWORD, DWORD_PTR, DWORD_PTR, const void* record, DWORD size) {
  auto* seen = static_cast<SessionSeen*>(context);
  seen->thread = GetCurrentThreadId();
  seen->message = message;
  seen->read = cfx::ReadNonStandardIndication(record, size);
}

// An H.245 indication reaches the registered session callback on the fakes' own thread, with its
// record and the record's size, and is read within both.
TEST(BackendFakes, SessionIndicationsArriveWithTheirSizes) {
  FakeBackends fakes;
  ASSERT_NE(cfx::AcquireHalvor(), nullptr);
  SMCALL call = reinterpret_cast<SMCALL>(uintptr_t{0x77});
  SessionSeen seen;
  ASSERT_EQ(cfx::Halvor().scRegisterSessCallback(call, &seen, SessionCallback), 0);

  // The indication holds only a pointer to these bytes and their length, so data has to stay alive
  // through the deliveries below.
  auto data = cfx::BuildProgramMessage(3, cfx::kIsAck | 17, 0);
  cfx::SmNonStandardIndication indication{0, 0, data.data(), static_cast<uint32_t>(data.size()), 0x20, 0, 0x5A51};
  // DeliverSession returns after the callback has returned, so seen can be read here without a
  // lock although another thread wrote it.
  ASSERT_TRUE(fakes.DeliverSession(call, 13, 0, 0, 0, &indication, sizeof indication));
  EXPECT_EQ(seen.thread, fakes.OwnThreadId());
  EXPECT_EQ(seen.message, 13u);
  ASSERT_TRUE(seen.read);
  // The second argument of BuildProgramMessage, a flag joined with the number 17, comes back as
  // word 3.
  EXPECT_EQ(seen.read->words[3], cfx::kIsAck | 17);

  // The buffer behind the pointer is still whole; only the stated length shrinks, so the reader
  // has to go by dataLength.
  indication.dataLength = 12;  // a peer's message cut short
  ASSERT_TRUE(fakes.DeliverSession(call, 13, 0, 0, 0, &indication, sizeof indication));
  EXPECT_FALSE(seen.read);
  ASSERT_TRUE(fakes.DeliverSession(call, 13, 0, 0, 0, &indication, 4));  // a record cut short
  EXPECT_FALSE(seen.read);
  // Callbacks are kept for each call handle. Nothing was registered for 0x78, so there is nobody
  // to deliver to and the result is false.
  EXPECT_FALSE(fakes.DeliverSession(reinterpret_cast<SMCALL>(uintptr_t{0x78}), 13, 0, 0, 0, nullptr, 0));
  cfx::Release(Backend::Halvor);
}

}  // namespace
