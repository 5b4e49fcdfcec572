// The root's modems as line and phone devices: the capabilities of the default modem, of modems that
// lack what the telephone connections look for, out-of-range settings and the limit of 16.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/debugoutput.h"
#include "tapi/modems.h"
#include "tapi/tapi.h"
#include "tapi/tests/tapi_settings.h"

namespace {

using namespace tapitest;

const std::string kClass = "System\\CurrentControlSet\\Services\\Class\\Modem";

void AddModem(const std::string& instance, const std::string& name, const std::string& number) {
  SetText(kClass + "\\" + instance, "FriendlyName", name);
  if (!number.empty()) SetText(kClass + "\\" + instance + "\\Stand-in", "Number", number);
}

void Ignore(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// Opens a line and a phone application together and keeps the device counts they report. The
// modems have to be in the registry before this is constructed, because the counts are taken then.
// The destructor closes both handles even when a failed ASSERT leaves the test early.
struct Apps {
  HLINEAPP line = nullptr;
  HPHONEAPP phone = nullptr;
  DWORD lines = 0, phones = 0;
  Apps() {
    // A constructor cannot use ASSERT, which returns from the function, so a failure here is
    // recorded and the test goes on.
    EXPECT_EQ(lineInitialize(&line, nullptr, Ignore, "test", &lines), 0);
    EXPECT_EQ(phoneInitialize(&phone, nullptr, Ignore, "test", &phones), 0);
  }
  ~Apps() {
    lineShutdown(line);
    phoneShutdown(phone);
  }
};

// Copies the fixed part out of the bytes, so no alignment of the buffer is assumed. The buffer
// must hold at least sizeof(Record) bytes.
template <class Record>
Record Head(const std::vector<uint8_t>& buf) {
  Record r;
  std::memcpy(&r, buf.data(), sizeof(r));
  return r;
}

// The caller's size goes into the first four bytes, where the record keeps its total size, so
// total must be at least 4. The 0xCD filling makes fields the call failed to write stand out from
// real zeros.
std::vector<uint8_t> DevCaps(HLINEAPP app, DWORD id, DWORD total = 4096) {
  std::vector<uint8_t> buf(total, 0xCD);
  std::memcpy(buf.data(), &total, 4);
  EXPECT_EQ(lineGetDevCaps(app, id, TAPI_VERSION_1_4, 0, reinterpret_cast<LINEDEVCAPS*>(buf.data())), 0);
  return buf;
}

std::vector<uint8_t> PhoneCaps(HPHONEAPP app, DWORD id) {
  std::vector<uint8_t> buf(4096, 0xCD);
  DWORD total = 4096;
  std::memcpy(buf.data(), &total, 4);
  EXPECT_EQ(phoneGetDevCaps(app, id, TAPI_VERSION_1_4, 0, reinterpret_cast<PHONECAPS*>(buf.data())), 0);
  return buf;
}

TEST(TapiModems, TheDefaultModemOffersALineAndAPhoneWithItsKey) {
  AddModem("0000", "Velor Twinboard Modem Device", "5550101");
  Apps apps;
  EXPECT_EQ(apps.lines, 1u);
  EXPECT_EQ(apps.phones, 1u);

  auto buf = DevCaps(apps.line, 0);
  auto caps = Head<LINEDEVCAPS>(buf);
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, caps.dwLineNameSize, caps.dwLineNameOffset), "Velor Twinboard Modem Device");
  EXPECT_EQ(caps.dwNumAddresses, 1u);
  EXPECT_EQ(caps.dwBearerModes, LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH);
  EXPECT_EQ(caps.dwMediaModes, 0x2u | 0x4u | 0x8u | 0x10u | 0x20u) << "unknown, both voices, data modem, G3 fax";
  EXPECT_EQ(caps.dwMaxRate, 33600u);
  // The device-specific data: an 8-byte header, then the modem's key with its terminator.
  const std::string key = kClass + "\\0000";
  // With a key of 50 characters this is 8 + 50 + 1 = 59 bytes.
  ASSERT_EQ(caps.dwDevSpecificSize, 8 + key.size() + 1);
  // Asserted before the next line, which reads on from the offset until it meets a terminator.
  ASSERT_LE(caps.dwDevSpecificOffset + caps.dwDevSpecificSize, caps.dwUsedSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data() + caps.dwDevSpecificOffset + 8)), key);

  std::vector<uint8_t> address(1024, 0);
  DWORD total = 1024;
  std::memcpy(address.data(), &total, 4);
  auto* addressCaps = reinterpret_cast<LINEADDRESSCAPS*>(address.data());
  ASSERT_EQ(lineGetAddressCaps(apps.line, 0, 0, TAPI_VERSION_1_4, 0, addressCaps), 0);
  auto head = Head<LINEADDRESSCAPS>(address);
  EXPECT_EQ(TextAt(address, head.dwUsedSize, head.dwAddressSize, head.dwAddressOffset), "5550101")
      << "one address, whose text is the line's number";
  // The line has one address, number 0, so 1 is the first that is refused.
  EXPECT_EQ(lineGetAddressCaps(apps.line, 0, 1, TAPI_VERSION_1_4, 0, addressCaps), LINEERR_INVALADDRESSID);

  auto phoneBuf = PhoneCaps(apps.phone, 0);
  auto phone = Head<PHONECAPS>(phoneBuf);
  EXPECT_EQ(TextAt(phoneBuf, phone.dwUsedSize, phone.dwPhoneNameSize, phone.dwPhoneNameOffset),
            "Velor Twinboard Modem Device")
      << "the phone's name is the line's";
  EXPECT_EQ(phone.dwHookSwitchDevs, PHONEHOOKSWITCHDEV_HANDSET | PHONEHOOKSWITCHDEV_SPEAKER);
  EXPECT_TRUE(phone.dwSpeakerHookSwitchModes & PHONEHOOKSWITCHMODE_MICSPEAKER);
  // The shared permanent id is what ties the phone to its line.
  EXPECT_EQ(phone.dwPermanentPhoneID, caps.dwPermanentLineID);

  EXPECT_EQ(lineGetDevCaps(apps.line, 1, TAPI_VERSION_1_4, 0, &caps), LINEERR_BADDEVICEID);
}

TEST(TapiModems, ABufferThatIsTooSmallGetsTheFixedPartWithTheSizeItNeeds) {
  AddModem("0000", "Velor Twinboard Modem Device", "5550101");
  Apps apps;
  // A total of exactly the fixed part is accepted, and the call succeeds with empty texts. One
  // byte less, as in tiny below, is an error instead.
  auto buf = DevCaps(apps.line, 0, sizeof(LINEDEVCAPS));
  auto caps = Head<LINEDEVCAPS>(buf);
  EXPECT_EQ(caps.dwUsedSize, sizeof(LINEDEVCAPS));
  EXPECT_GT(caps.dwNeededSize, sizeof(LINEDEVCAPS));
  EXPECT_EQ(caps.dwLineNameSize, 0u);
  EXPECT_EQ(caps.dwDevSpecificSize, 0u);
  std::vector<uint8_t> tiny(sizeof(LINEDEVCAPS) - 1, 0);
  DWORD total = static_cast<DWORD>(tiny.size());
  std::memcpy(tiny.data(), &total, 4);
  EXPECT_EQ(lineGetDevCaps(apps.line, 0, TAPI_VERSION_1_4, 0, reinterpret_cast<LINEDEVCAPS*>(tiny.data())),
            LINEERR_STRUCTURETOOSMALL);
}

TEST(TapiModems, ModemsLackingWhatTheTelephoneConnectionsLookFor) {
  struct Case {
    const char* value;
    DWORD setting;
    const char* what;
  } cases[] = {
      {"BearerModes", LINEBEARERMODE_VOICE, "no passthrough"},
      {"MediaModes", 0x2 | 0x4 | 0x8 | 0x10, "no G3 fax"},
      {"HookSwitchDevices", PHONEHOOKSWITCHDEV_HANDSET, "no speakerphone"},
      {"Phone", 0, "no phone device"},
  };
  // Row i becomes modem 000i and, as devices follow the order of the key names, line device i. The
  // checks below can therefore use the row's index as the device id. The phone ids agree with it
  // as well, because the one modem without a phone comes last.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string instance = "000" + std::to_string(i);
    AddModem(instance, std::string("Modem ") + cases[i].what, "555010" + std::to_string(i));
    SetDword(kClass + "\\" + instance + "\\Stand-in", cases[i].value, cases[i].setting);
  }
  Apps apps;
  ASSERT_EQ(apps.lines, 4u);
  ASSERT_EQ(apps.phones, 3u) << "the fourth has no phone device";
  EXPECT_EQ(Head<LINEDEVCAPS>(DevCaps(apps.line, 0)).dwBearerModes, LINEBEARERMODE_VOICE);
  EXPECT_EQ(Head<LINEDEVCAPS>(DevCaps(apps.line, 1)).dwMediaModes & LINEMEDIAMODE_G3FAX, 0u);
  EXPECT_EQ(Head<PHONECAPS>(PhoneCaps(apps.phone, 2)).dwHookSwitchDevs, PHONEHOOKSWITCHDEV_HANDSET);
  // Without a speaker among the hook switch devices there are no modes to report for it.
  EXPECT_EQ(Head<PHONECAPS>(PhoneCaps(apps.phone, 2)).dwSpeakerHookSwitchModes, 0u);
  PHONECAPS small{sizeof(PHONECAPS)};
  EXPECT_EQ(phoneGetDevCaps(apps.phone, 3, TAPI_VERSION_1_4, 0, &small), PHONEERR_BADDEVICEID);
}

TEST(TapiModems, SettingsOutOfRangeTakeTheirDefaultsAndAreTraced) {
  std::vector<std::string> traces;
  // Attached before the applications start so that traces from reading the settings are caught.
  // The text is copied into a string, as the view need not outlive the call.
  qz::AttachDebugger([&](std::string_view text) { traces.emplace_back(text); });
  // The hyphen makes the number invalid. Unlike the settings below it has no default to fall back
  // on, which shows when the line is opened.
  AddModem("0000", "Bad settings", "555-0101");
  const std::string standIn = kClass + "\\0000\\Stand-in";
  SetDword(standIn, "MaxRate", 100);
  SetDword(standIn, "Withheld", 2);
  SetDword(standIn, "HookSwitchDevices", 0x8);
  SetDword(standIn, "BearerModes", 0x80);
  SetText(standIn, "CallerName", std::string(200, 'n'));
  SetDword(standIn, "SpeakerToneFrequency", 4000);
  SetDword(standIn, "SetToneFrequency", 0);
  SetDword(standIn, "SpeakerToneLevel", 3);
  // The registry stores an unsigned value, so -91 is written as 0xFFFFFFA5 and has to be read back
  // as signed to be seen as out of range.
  SetDword(standIn, "SetToneLevel", static_cast<DWORD>(-91));
  Apps apps;
  auto caps = Head<LINEDEVCAPS>(DevCaps(apps.line, 0));
  EXPECT_EQ(caps.dwMaxRate, 33600u);
  EXPECT_EQ(caps.dwBearerModes, LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH);
  EXPECT_EQ(Head<PHONECAPS>(PhoneCaps(apps.phone, 0)).dwHookSwitchDevs, 0x3u);
  HLINE line = nullptr;
  EXPECT_EQ(lineOpen(apps.line, 0, &line, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_OWNER, 0, nullptr),
            LINEERR_OPERATIONFAILED)
      << "a number that is not digits: the line fails to open";
  // The callback holds a reference to traces, so it must be detached before that vector goes away.
  qz::AttachDebugger({});
  // The tone settings are not looked up in the capability records here, so they are read from the
  // loaded modems directly.
  const auto modems = qz::tapi::LoadModems();
  ASSERT_EQ(modems.size(), 1u);
  EXPECT_EQ(modems[0].speakerToneFrequency, 1000u);
  EXPECT_EQ(modems[0].setToneFrequency, 800u);
  EXPECT_EQ(modems[0].speakerToneLevel, -12);
  EXPECT_EQ(modems[0].setToneLevel, -12);
  for (const char* value : {"MaxRate", "Withheld", "HookSwitchDevices", "BearerModes", "CallerName", "Number",
                            "SpeakerToneFrequency", "SetToneFrequency", "SpeakerToneLevel", "SetToneLevel"}) {
    bool traced = false;
    // The quotes around the name make the whole name match, so a longer name or a word in the
    // message that merely contains it does not count.
    for (const std::string& t : traces)
      traced = traced || t.find(std::string("\"") + value + "\"") != std::string::npos;
    EXPECT_TRUE(traced) << value;
  }
}

TEST(TapiModems, AtMostSixteenInTheirKeysNameOrder) {
  // Seventeen modems are added, from 0016 down to 0000. Taken in the order of creation, device 1
  // would be Modem 0015; in key order it is Modem 0001, and 0016 is the one left out.
  for (int i = 16; i >= 0; --i) {
    char instance[16];
    // The zero padding makes the order of the names the same as the order of the numbers.
    std::snprintf(instance, sizeof(instance), "%04d", i);
    AddModem(instance, std::string("Modem ") + instance, "55501" + std::to_string(10 + i));
  }
  Apps apps;
  EXPECT_EQ(apps.lines, 16u);
  auto buf = DevCaps(apps.line, 1);
  auto caps = Head<LINEDEVCAPS>(buf);
  EXPECT_EQ(TextAt(buf, caps.dwUsedSize, caps.dwLineNameSize, caps.dwLineNameOffset), "Modem 0001");
}

}  // namespace
