// Phones and the modem handset phone over the scripted fake TAPI32.DLL.
#include <gtest/gtest.h>

#include "modemline.h"
#include "tapi_fixture.h"
#include "tapiphone.h"

namespace {

using namespace tapitest;

using Phones = TapiAppTest;

TEST_F(Phones, HandsetHookSwitchChangesReachTheLineAsOnOrOffHook) {
  OwnerWindow owner;
  CModemLine* line = CreateModemLine(modem.name.c_str());
  ASSERT_TRUE(line->OpenModem(owner.hwnd(), LINECALLPRIVILEGE_OWNER, 0x2E));
  CModemPhone* phone = line->GetPhone();
  ASSERT_TRUE(phone->OpenForLine(line, PHONEPRIVILEGE_OWNER));
  EXPECT_EQ(RecordValue(kPhoneHandleRecord), 0x180u);
  auto status = fake.CallsTo("phoneSetStatusMessages");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].args[1], 0x00FFFFFEu);
  // Drops whatever opening the line and the phone produced, so that the first row sees only its
  // own message.
  owner.Take();
  struct Row {
    DWORD states, mode;
    int expected;  // -1: nothing
  };
  // The states must contain the handset bit, alone or with others, and the speaker's hook switch
  // is ignored. Among the modes the on-hook bit wins: together with MICSPEAKER it still gives 0.
  // Mode 0 and UNKNOWN give no message.
  const Row rows[] = {
      {PHONESTATE_HANDSETHOOKSWITCH, 0, -1},
      {PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_ONHOOK, 0},
      {PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_MIC, 1},
      {PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_SPEAKER, 1},
      {PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_MICSPEAKER, 1},
      {PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MICSPEAKER, 0},
      {PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_UNKNOWN, -1},
      {PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_SPEAKERVOLUME, PHONEHOOKSWITCHMODE_MIC, 1},
      {PHONESTATE_SPEAKERHOOKSWITCH, PHONEHOOKSWITCHMODE_ONHOOK, -1},
      {PHONESTATE_SPEAKERHOOKSWITCH, PHONEHOOKSWITCHMODE_MICSPEAKER, -1},
  };
  for (const Row& row : rows) {
    // The phone's address travels as the callback instance and is how the message finds its
    // object. The call below with the address plus 1 is dropped for that reason.
    fake.DeliverPhone(0, PHONE_STATE, reinterpret_cast<DWORD_PTR>(phone), row.states, row.mode, 0);
    auto got = owner.Take();
    if (row.expected < 0) {
      EXPECT_TRUE(got.empty()) << row.states << " " << row.mode;
    } else {
      EXPECT_EQ(got, Msgs({{kModemMsgHandset, WPARAM(row.expected)}})) << row.states << " " << row.mode;
    }
  }
  EXPECT_TRUE(fake.CallsTo("phoneGetStatus").empty()) << "the modem phone's entry replaces the base's refresh";
  // A message for an object that is not registered is dropped.
  fake.DeliverPhone(0, PHONE_STATE, reinterpret_cast<DWORD_PTR>(phone) + 1, PHONESTATE_HANDSETHOOKSWITCH,
                    PHONEHOOKSWITCHMODE_MIC, 0);
  EXPECT_TRUE(owner.Take().empty());
  // The phone came from the line and goes with it, which the record falling back to 0 shows. It
  // must not be deleted separately.
  delete line;
  EXPECT_EQ(RecordValue(kPhoneHandleRecord), 0u);
}

TEST_F(Phones, APlainPhoneRefreshesItsStatusOnAStateChange) {
  auto* phone = new CTapiTelephone;
  ASSERT_TRUE(phone->SelectDevice(0));
  EXPECT_STREQ(phone->GetPhoneName(), "Velor Twinboard Modem Device");
  ASSERT_EQ(phone->Open(PHONEPRIVILEGE_OWNER), 0);
  fake.SetHandler("phoneGetStatus", [](const FakeCall& c) -> int64_t {
    PHONESTATUS head{};
    head.dwSpeakerHookSwitchMode = PHONEHOOKSWITCHMODE_MICSPEAKER;
    return Record(head).Into(c.Pointer<void>(1));
  });
  // Fills the cache. The second call below is answered from it, so the count stays at 1.
  ASSERT_NE(phone->GetStatus(), nullptr);
  phone->GetStatus();
  EXPECT_EQ(fake.CallsTo("phoneGetStatus").size(), 1u) << "cached";
  // The count rises to 2 although GetStatus is not called again: the state change itself makes the
  // phone fetch a new status.
  fake.DeliverPhone(0, PHONE_STATE, reinterpret_cast<DWORD_PTR>(phone), PHONESTATE_SPEAKERHOOKSWITCH, 0, 0);
  Pump();
  EXPECT_EQ(fake.CallsTo("phoneGetStatus").size(), 2u);
  EXPECT_FALSE(app->GetPhoneReinitFlag());
  // The instance is 0 because this message concerns the application and not one phone. It sets a
  // flag that the owner can query.
  fake.DeliverPhone(0, PHONE_STATE, 0, PHONESTATE_REINIT, 0, 0);
  Pump();
  EXPECT_TRUE(app->GetPhoneReinitFlag());
  // There is one device, so 0 is the last valid index. A failed selection, by index or by name,
  // leaves the earlier one standing, as the device ID 0 below shows.
  EXPECT_FALSE(phone->SelectDevice(1)) << "index equal to the count";
  EXPECT_FALSE(phone->SelectDeviceByName("VELOR TWINBOARD MODEM DEVICE"));
  EXPECT_EQ(phone->GetDeviceId(), 0u);
  app->Shutdown();  // closes nothing itself, deletes the registered phone
}

TEST_F(Phones, OpenForLineNeedsAPhoneNamedAsTheLine) {
  CModemLine* line = CreateModemLine(modem.name.c_str());
  ASSERT_TRUE(line->OpenModem(nullptr, LINECALLPRIVILEGE_OWNER, 0x2E));
  // Removing the value makes an untouched record distinguishable from a written 0: RecordValue
  // answers 0xDEAD for it below, and 0 only after ClosePhone has written.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, HandleKey().c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValueA(key, kPhoneHandleRecord);
  RegCloseKey(key);
  CModemPhone phone;
  EXPECT_FALSE(phone.OpenForLine(nullptr, PHONEPRIVILEGE_OWNER));
  // The line keeps the name it was opened under while the phone device now reports another, so the
  // two no longer match and the phone is refused before phoneOpen.
  modem.name = "Another Modem";  // the phone device's name from now on
  EXPECT_FALSE(phone.OpenForLine(line, PHONEPRIVILEGE_OWNER));
  EXPECT_FALSE(phone.IsOpen());
  EXPECT_EQ(RecordValue(kPhoneHandleRecord), 0xDEADu) << "no record written";
  EXPECT_TRUE(fake.CallsTo("phoneOpen").empty());
  EXPECT_TRUE(phone.ClosePhone());
  EXPECT_EQ(RecordValue(kPhoneHandleRecord), 0u) << "closing a closed phone still writes 0";
  EXPECT_TRUE(fake.CallsTo("phoneClose").empty());
  delete line;
}

TEST_F(Phones, PhoneWaitsForItsOwnReply) {
  // With virtual time, the wait for a reply that does not come runs into its timeout without
  // holding up the run.
  qz::Clock::Scope clock(qz::ClockMode::Virtual);
  auto* phone = new CTapiTelephone;
  ASSERT_TRUE(phone->SelectDevice(0));
  ASSERT_EQ(phone->Open(PHONEPRIVILEGE_OWNER), 0);
  auto self = reinterpret_cast<DWORD_PTR>(phone);
  // Both replies arrive before the function has returned its request number. The error for request
  // 4 must not be taken for request 3, and the early reply to 3 must be kept until the number is
  // known, or the wait would time out.
  fake.SetHandler("phoneSetVolume", [&](const FakeCall&) -> int64_t {
    fake.DeliverPhone(0, PHONE_REPLY, self, 4, static_cast<DWORD_PTR>(PHONEERR_INVALPARAM), 0);
    fake.DeliverPhone(0, PHONE_REPLY, self, 3, 0, 0);
    return 3;
  });
  EXPECT_EQ(phone->SetVolume(PHONEHOOKSWITCHDEV_SPEAKER, 0x7FFF, TRUE), 0);
  // No reply to request 9 is delivered. With TRUE the call waits, gives up and returns the number,
  // and with FALSE it returns the same number at once, so the result alone does not tell the two
  // apart.
  fake.SetResult("phoneSetGain", 9);
  EXPECT_EQ(phone->SetGain(PHONEHOOKSWITCHDEV_SPEAKER, 0x7FFF, TRUE), 9) << "timed out: the request";
  EXPECT_EQ(phone->SetGain(PHONEHOOKSWITCHDEV_SPEAKER, 0x7FFF, FALSE), 9);
  app->Shutdown();
}

}  // namespace
