// The property handler's checks, the pin and topology handlers over descriptors, and intersection.
#include <gtest/gtest.h>

#include <string>

#include "kernelmode/ks/ks.h"
#include "kernelmode/ks/tests/ks_support.h"

namespace {

using kstest::Bytes;
using kstest::Request;

constexpr GUID kSet = {0x5D1B3A10, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Differs from kSet in one digit of the first field, so a comparison that skips that field would
// confuse the two.
constexpr GUID kOtherSet = {0x5D1B3A11, 0x1111, 0x4222, {0x93, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Cases set this to a known value first, so a change proves that SetWord ran.
ULONG gSetValue = 0;

// Writes 4 bytes without looking at the buffer length. It relies on the item's minimum data size
// of 4, which KsPropertyHandler must have checked before calling it.
NTSTATUS GetWord(PIRP irp, PKSIDENTIFIER, PVOID data) {
  const ULONG value = 0x11223344;
  std::memcpy(data, &value, 4);
  // The handler reports how much it wrote; this becomes the count the caller sees.
  irp->IoStatus.Information = 4;
  return STATUS_SUCCESS;
}
// Leaves Information alone, which is why a successful set is expected to report 0 bytes.
NTSTATUS SetWord(PIRP, PKSIDENTIFIER, PVOID data) {
  std::memcpy(&gSetValue, data, 4);
  return STATUS_SUCCESS;
}
// Writes its whole buffer and claims far more.
NTSTATUS Boastful(PIRP irp, PKSIDENTIFIER, PVOID data) {
  // The handler sees the caller's output length here, so it fills exactly that much before
  // overstating it.
  const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  std::memset(data, 0xAB, room);
  irp->IoStatus.Information = 4096;
  return STATUS_SUCCESS;
}

// Each item gives the smallest property and data sizes the handler may be called with. A null
// handler makes that verb unavailable, so item 1 can just be read and item 2 just be set. Item 3
// asks for no minimum data, which lets Boastful run with any length.
const KSPROPERTY_ITEM kItems[] = {
    DEFINE_KSPROPERTY_ITEM(1, GetWord, sizeof(KSPROPERTY), 4, nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(2, nullptr, sizeof(KSP_NODE), 4, SetWord, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(3, Boastful, sizeof(KSPROPERTY), 0, nullptr, nullptr, 0, nullptr, nullptr, 0),
};
// The set with no items comes first, so finding kSet means walking past it, and asking for it
// directly must end in not found without touching its null item list.
const KSPROPERTY_SET kSets[] = {DEFINE_KSPROPERTY_SET(&kOtherSet, 0, nullptr), DEFINE_KSPROPERTY_SET(&kSet, 3, kItems)};

// Carries both results out of the helpers, since the request they come from is destroyed on
// return.
struct Outcome {
  NTSTATUS status;
  ULONG_PTR information;
};

// Runs one request against kSets. The two lengths are what the request states, so a case can claim
// less than the buffers really hold.
Outcome RunProperty(const void* property, ULONG propertyBytes, void* data, ULONG dataBytes) {
  Request r;
  r.Buffers(property, propertyBytes, data, dataBytes);
  const NTSTATUS status = KsPropertyHandler(r.irp(), 2, kSets);
  return {status, r.information()};
}

TEST(KsPropertyHandler, BufferSizesAndVerbsGetTheirStatus) {
  struct Case {
    const char* label;
    GUID set;
    ULONG id;
    ULONG flags;
    // KSPROPERTY takes 24 bytes and KSP_NODE 32, so 23 and 31 are each one byte short of what
    // items 1 and 2 require.
    ULONG propertyBytes;
    // Zero asks for the size: the answer is STATUS_BUFFER_OVERFLOW with the needed count. A length
    // that is not zero but too small gets STATUS_BUFFER_TOO_SMALL and a count of 0, so callers can
    // tell the two apart.
    ULONG dataBytes;
    NTSTATUS status;
    // Basic support answers in two sizes. From 4 to 39 bytes it returns the 4-byte access flags
    // alone, and from 40 bytes the whole KSPROPERTY_DESCRIPTION. A size query names the larger
    // one.
    ULONG_PTR information;
  } const cases[] = {
      {"no property", kSet, 1, KSPROPERTY_TYPE_GET, 0, 4, STATUS_INVALID_BUFFER_SIZE, 0},
      {"property a byte short", kSet, 1, KSPROPERTY_TYPE_GET, 23, 4, STATUS_INVALID_BUFFER_SIZE, 0},
      {"get, no data: size query", kSet, 1, KSPROPERTY_TYPE_GET, 24, 0, STATUS_BUFFER_OVERFLOW, 4},
      {"get, data a byte short", kSet, 1, KSPROPERTY_TYPE_GET, 24, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"get, data exact", kSet, 1, KSPROPERTY_TYPE_GET, 24, 4, STATUS_SUCCESS, 4},
      {"get, data larger", kSet, 1, KSPROPERTY_TYPE_GET, 24, 16, STATUS_SUCCESS, 4},
      {"node property a byte short", kSet, 2, KSPROPERTY_TYPE_SET, 31, 4, STATUS_INVALID_BUFFER_SIZE, 0},
      {"set, no data", kSet, 2, KSPROPERTY_TYPE_SET, 32, 0, STATUS_BUFFER_OVERFLOW, 4},
      {"set, data a byte short", kSet, 2, KSPROPERTY_TYPE_SET, 32, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"set, data exact", kSet, 2, KSPROPERTY_TYPE_SET, 32, 4, STATUS_SUCCESS, 0},
      {"get of a set-only item", kSet, 2, KSPROPERTY_TYPE_GET, 32, 4, STATUS_INVALID_PARAMETER, 0},
      {"set of a get-only item", kSet, 1, KSPROPERTY_TYPE_SET, 24, 4, STATUS_INVALID_PARAMETER, 0},
      {"no verb", kSet, 1, 0, 24, 4, STATUS_INVALID_PARAMETER, 0},
      {"two verbs", kSet, 1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 24, 4, STATUS_INVALID_PARAMETER, 0},
      {"relations", kSet, 1, KSPROPERTY_TYPE_RELATIONS, 24, 4, STATUS_INVALID_PARAMETER, 0},
      {"topology bit beside a get", kSet, 1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, 24, 4, STATUS_SUCCESS, 4},
      {"unknown item", kSet, 9, KSPROPERTY_TYPE_GET, 24, 4, STATUS_NOT_FOUND, 0},
      {"unknown set", GUID_NULL, 1, KSPROPERTY_TYPE_GET, 24, 4, STATUS_NOT_FOUND, 0},
      {"set with no items", kOtherSet, 1, KSPROPERTY_TYPE_GET, 24, 4, STATUS_NOT_FOUND, 0},
      {"basic support, no data", kSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, 24, 0, STATUS_BUFFER_OVERFLOW, 40},
      {"basic support, 3 bytes", kSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, 24, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"basic support, access flags", kSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, 24, 4, STATUS_SUCCESS, 4},
      {"basic support, a byte short of the description", kSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, 24, 39, STATUS_SUCCESS,
       4},
      {"basic support, description", kSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, 24, 40, STATUS_SUCCESS, 40},
  };
  for (const auto& c : cases) {
    // The array is larger than the longest property used, 32 bytes, and its zeroed rest serves as
    // the node id for item 2.
    alignas(8) BYTE property[40] = {};
    const KSPROPERTY head{c.set, c.id, c.flags};
    std::memcpy(property, &head, sizeof(head));
    alignas(8) BYTE data[64] = {};
    // The seed is 7 and the data carries 99, so the value afterwards tells whether the set handler
    // ran, and whether it was given the caller's data.
    gSetValue = 7;
    const ULONG word = 99;
    std::memcpy(data, &word, 4);
    const Outcome o = RunProperty(property, c.propertyBytes, data, c.dataBytes);
    EXPECT_EQ(o.status, c.status) << c.label;
    EXPECT_EQ(o.information, c.information) << c.label;
    // Any refused set, and any request for another item, must leave the seed in place; checking
    // the status alone would miss a handler that ran before the refusal.
    if (c.id == 2 && o.status == STATUS_SUCCESS) {
      EXPECT_EQ(gSetValue, 99u) << c.label;
    } else {
      EXPECT_EQ(gSetValue, 7u) << c.label << ": a set handler ran";
    }
  }
}

TEST(KsPropertyHandler, AnswersLandInTheCallersBufferOnly) {
  const KSPROPERTY get{kSet, 1, KSPROPERTY_TYPE_GET};
  alignas(8) BYTE data[8];
  // A fill that is not part of the answer makes a write beyond the stated 4 bytes visible at byte
  // 4.
  std::memset(data, 0x5A, sizeof(data));
  ASSERT_EQ(RunProperty(&get, sizeof(get), data, 4).status, STATUS_SUCCESS);
  ULONG value;
  std::memcpy(&value, data, 4);
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_EQ(data[4], 0x5A) << "written past the data length";

  // A handler claiming more than fits: the caller sees its buffer's length and nothing past it.
  const KSPROPERTY boast{kSet, 3, KSPROPERTY_TYPE_GET};
  alignas(8) BYTE room[32];
  std::memset(room, 0, sizeof(room));
  // The buffer has 32 bytes but the request states 16. Boastful claims 4096, and the handler must
  // cut that to 16 before the caller sees it.
  const Outcome o = RunProperty(&boast, sizeof(boast), room, 16);
  EXPECT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, 16u);
  // Byte 15 is the last one inside the stated length and byte 16 the first one outside, so the
  // pair fixes the exact end of the write.
  EXPECT_EQ(room[15], 0xAB);
  EXPECT_EQ(room[16], 0);

  // A data length without a buffer.
  EXPECT_EQ(RunProperty(&get, sizeof(get), nullptr, 4).status, STATUS_INVALID_USER_BUFFER);

  KSPROPERTY_DESCRIPTION d{};
  const KSPROPERTY basic{kSet, 2, KSPROPERTY_TYPE_BASICSUPPORT};
  // Item 2 requires a KSP_NODE even for basic support, so the 24-byte header goes into a 32-byte
  // buffer.
  alignas(8) BYTE node[32] = {};
  std::memcpy(node, &basic, sizeof(basic));
  ASSERT_EQ(RunProperty(node, sizeof(node), &d, sizeof(d)).status, STATUS_SUCCESS);
  // Access flags follow the handlers present: item 2 has no get handler, so the get bit is
  // missing, while basic support is offered although the item supplies no handler for it.
  EXPECT_EQ(d.AccessFlags, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
  EXPECT_EQ(d.DescriptionSize, 40u);
  EXPECT_TRUE(d.PropTypeSet.Set == KSPROPTYPESETID_General);
}

// ---- Pins -------------------------------------------------------------------------------------

constexpr GUID kCategory = {0x0C1E7A90, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
constexpr GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kOtherInterfaceSet = {0x1A8766A1, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

const KSDATARANGE_AUDIO kAudio = {
    {88, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    1,
    16,
    16,
    8000,
    8000};
// A bare 64-byte range header with wildcards, which gives the list tests a second entry of a
// different size.
const KSDATARANGE kAnyVideo = {64, 0, 0, 0, kVideo, GUID_NULL, GUID_NULL};
// Pin 0 counts both entries. Pin 1 shares the array but counts one, so it offers the audio range
// alone.
const PKSDATARANGE kTwoRanges[] = {const_cast<PKSDATARANGE>(&kAudio.DataRange), const_cast<PKSDATARANGE>(&kAnyVideo)};
const KSPIN_INTERFACE kTwoInterfaces[] = {{KSINTERFACESETID_Standard, 0, 0}, {kOtherInterfaceSet, 5, 0}};
// The pins differ where the tests need it: pin 0 lists two interfaces and has a category, pin 1
// has neither. Both leave mediums out, so the default list is used.
const KSPIN_DESCRIPTOR kPins[] = {
    {2, kTwoInterfaces, 0, nullptr, 2, kTwoRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &kCategory, nullptr},
    {0, nullptr, 0, nullptr, 1, kTwoRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SOURCE, nullptr, nullptr},
};

// Calls the pin handler directly, with no property handler in front, so the size checks seen here
// are its own. A smaller propertyBytes shortens just the length stated; the whole KSP_PIN is still
// in memory.
Outcome RunPin(ULONG id, ULONG pinId, void* data, ULONG dataBytes, ULONG propertyBytes = sizeof(KSP_PIN)) {
  KSP_PIN p{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, pinId, 0};
  Request r;
  r.Buffers(&p, propertyBytes, data, dataBytes);
  const NTSTATUS status = KsPinPropertyHandler(r.irp(), &p.Property, data, 2, kPins);
  return {status, r.information()};
}

// Copies the word out because a byte buffer cannot be read through a ULONG pointer without
// assuming its type and alignment.
ULONG WordOf(const BYTE* data, size_t at = 0) {
  ULONG v;
  std::memcpy(&v, data + at, 4);
  return v;
}

TEST(KsPinPropertyHandler, ScalarItemsAndPinIds) {
  struct Case {
    const char* label;
    ULONG id;
    ULONG pinId;
    // The pin count concerns the whole filter, so a 24-byte KSPROPERTY is enough. Items about one
    // pin need the 32-byte KSP_PIN, and 31 bytes are refused before the id is used.
    ULONG propertyBytes;
    ULONG dataBytes;
    // Valid pin ids run from 0 to 1. An id of 2 tests the boundary, and 0xFFFFFFFF would pass a
    // signed comparison as -1. Instance counts change while a driver runs and are not in the
    // descriptors, so they are answered with not found.
    NTSTATUS status;
    // Compared on success alone; the other rows leave it 0.
    ULONG value;
  } const cases[] = {
      {"pin count", KSPROPERTY_PIN_CTYPES, 0, 24, 4, STATUS_SUCCESS, 2},
      {"pin count, size query", KSPROPERTY_PIN_CTYPES, 0, 24, 0, STATUS_BUFFER_OVERFLOW, 0},
      {"data flow out", KSPROPERTY_PIN_DATAFLOW, 0, 32, 4, STATUS_SUCCESS, KSPIN_DATAFLOW_OUT},
      {"data flow in", KSPROPERTY_PIN_DATAFLOW, 1, 32, 4, STATUS_SUCCESS, KSPIN_DATAFLOW_IN},
      {"data flow, a byte short", KSPROPERTY_PIN_DATAFLOW, 1, 32, 3, STATUS_BUFFER_TOO_SMALL, 0},
      {"communication sink", KSPROPERTY_PIN_COMMUNICATION, 0, 32, 4, STATUS_SUCCESS, KSPIN_COMMUNICATION_SINK},
      {"communication source", KSPROPERTY_PIN_COMMUNICATION, 1, 32, 4, STATUS_SUCCESS, KSPIN_COMMUNICATION_SOURCE},
      {"pin id at the count", KSPROPERTY_PIN_DATAFLOW, 2, 32, 4, STATUS_INVALID_PARAMETER, 0},
      {"pin id far out", KSPROPERTY_PIN_COMMUNICATION, 0xFFFFFFFF, 32, 4, STATUS_INVALID_PARAMETER, 0},
      {"no room for the pin id", KSPROPERTY_PIN_DATAFLOW, 0, 31, 4, STATUS_INVALID_BUFFER_SIZE, 0},
      {"no category", KSPROPERTY_PIN_CATEGORY, 1, 32, 16, STATUS_NOT_FOUND, 0},
      {"no name and no category", KSPROPERTY_PIN_NAME, 1, 32, 64, STATUS_NOT_FOUND, 0},
      {"instances are the driver's", KSPROPERTY_PIN_CINSTANCES, 0, 32, 8, STATUS_NOT_FOUND, 0},
      {"necessary instances too", KSPROPERTY_PIN_NECESSARYINSTANCES, 0, 32, 4, STATUS_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    alignas(8) BYTE data[16] = {};
    const Outcome o = RunPin(c.id, c.pinId, data, c.dataBytes, c.propertyBytes);
    EXPECT_EQ(o.status, c.status) << c.label;
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(o.information, 4u) << c.label;
      EXPECT_EQ(WordOf(data), c.value) << c.label;
    }
    if (c.status == STATUS_BUFFER_OVERFLOW) {
      EXPECT_EQ(o.information, 4u) << c.label;
    }
  }
  // The category is a 16-byte GUID and does not fit the table's one-word comparison, so it is
  // checked separately.
  alignas(8) BYTE guid[16] = {};
  ASSERT_EQ(RunPin(KSPROPERTY_PIN_CATEGORY, 0, guid, 16).status, STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(guid, &kCategory, 16), 0);
}

TEST(KsPinPropertyHandler, ListsAnswerBySize) {
  // Pin 0's ranges: the header, the 88-byte audio range at 8, the 64-byte video range at 96.
  constexpr ULONG kRangesTotal = 8 + 88 + 64;
  struct Case {
    const char* label;
    ULONG id;
    ULONG pinId;
    ULONG dataBytes;
    NTSTATUS status;
    // This count is what was returned, while the next field is the size of the full list. A 4-byte
    // buffer gets 4 bytes whose value is 160, and 8 bytes add the entry count, so a caller can
    // learn the size without a failed call.
    ULONG_PTR information;
    // Interfaces and mediums take 24 bytes each after the 8-byte header: two listed interfaces
    // make 56, and a single default makes 32, so 31 is one byte short. The row stays 0 where no
    // list is returned.
    ULONG total;  // the list's size, which its first word states
  } const cases[] = {
      {"ranges, size query", KSPROPERTY_PIN_DATARANGES, 0, 0, STATUS_BUFFER_OVERFLOW, kRangesTotal, 0},
      {"ranges, the size alone", KSPROPERTY_PIN_DATARANGES, 0, 4, STATUS_SUCCESS, 4, kRangesTotal},
      {"ranges, the header alone", KSPROPERTY_PIN_DATARANGES, 0, 8, STATUS_SUCCESS, 8, kRangesTotal},
      {"ranges, between size and header", KSPROPERTY_PIN_DATARANGES, 0, 6, STATUS_BUFFER_TOO_SMALL, 0, 0},
      {"ranges, a byte short", KSPROPERTY_PIN_DATARANGES, 0, kRangesTotal - 1, STATUS_BUFFER_TOO_SMALL, 0, 0},
      {"ranges, whole", KSPROPERTY_PIN_DATARANGES, 0, kRangesTotal, STATUS_SUCCESS, kRangesTotal, kRangesTotal},
      {"interfaces listed", KSPROPERTY_PIN_INTERFACES, 0, 256, STATUS_SUCCESS, 8 + 2 * 24, 8 + 2 * 24},
      {"interfaces by default", KSPROPERTY_PIN_INTERFACES, 1, 256, STATUS_SUCCESS, 8 + 24, 8 + 24},
      {"mediums by default", KSPROPERTY_PIN_MEDIUMS, 0, 256, STATUS_SUCCESS, 8 + 24, 8 + 24},
      {"mediums, a byte short", KSPROPERTY_PIN_MEDIUMS, 0, 31, STATUS_BUFFER_TOO_SMALL, 0, 0},
      {"ranges of a pin out of range", KSPROPERTY_PIN_DATARANGES, 2, 256, STATUS_INVALID_PARAMETER, 0, 0},
  };
  for (const auto& c : cases) {
    // As large as the biggest length in the table, so no case states more than there is.
    alignas(8) BYTE data[256] = {};
    const Outcome o = RunPin(c.id, c.pinId, data, c.dataBytes);
    EXPECT_EQ(o.status, c.status) << c.label;
    EXPECT_EQ(o.information, c.information) << c.label;
    if (o.status == STATUS_SUCCESS) {
      EXPECT_EQ(WordOf(data), c.total) << c.label;
    }
  }

  alignas(8) BYTE ranges[kRangesTotal];
  ASSERT_EQ(RunPin(KSPROPERTY_PIN_DATARANGES, 0, ranges, sizeof(ranges)).status, STATUS_SUCCESS);
  EXPECT_EQ(WordOf(ranges, 4), 2u) << "count";
  // Entries follow one another at multiples of 8. The audio range ends at 8 + 88 = 96, already
  // aligned, so the video range starts there without padding.
  EXPECT_EQ(std::memcmp(ranges + 8, &kAudio, 88), 0);
  EXPECT_EQ(std::memcmp(ranges + 96, &kAnyVideo, 64), 0);

  // Pin 1 lists no mediums, so the 32 bytes hold a header and one default entry, which must be the
  // standard one that connect requests name.
  alignas(8) BYTE mediums[32];
  ASSERT_EQ(RunPin(KSPROPERTY_PIN_MEDIUMS, 1, mediums, sizeof(mediums)).status, STATUS_SUCCESS);
  KSIDENTIFIER medium;
  std::memcpy(&medium, mediums + 8, sizeof(medium));
  EXPECT_TRUE(medium.Set == KSMEDIUMSETID_Standard);
  EXPECT_EQ(medium.Id, KSMEDIUM_TYPE_ANYINSTANCE);
}

TEST(KsPinPropertyHandler, NameComesFromTheCategorysRegistryEntry) {
  alignas(8) BYTE data[128] = {};
  EXPECT_EQ(RunPin(KSPROPERTY_PIN_NAME, 0, data, sizeof(data)).status, STATUS_NOT_FOUND) << "nothing registered yet";

  // The key is kCategory written as registry text, so the two must be changed together. The first
  // three groups are numbers; the rest are the last eight bytes in order.
  std::u16string path =
      u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\{0C1E7A90-2222-4333-8444-"
      u"555566667777}";
  UNICODE_STRING keyName{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  OBJECT_ATTRIBUTES a;
  InitializeObjectAttributes(&a, &keyName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key;
  ASSERT_EQ(ZwCreateKey(&key, 0xF003F, &a, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
  std::u16string valueText = u"Name";
  // Four characters at two bytes each give 8, without the terminator.
  UNICODE_STRING valueName{8, 8, valueText.data()};
  const char16_t text[] = u"Echo pin";
  ASSERT_EQ(ZwSetValueKey(key, &valueName, 0, 1, const_cast<char16_t*>(text), sizeof(text)), STATUS_SUCCESS);
  ZwClose(key);

  // Eight characters and the terminator make 18 bytes. The size query must name all 18, and 16,
  // which would hold the text but not its end, is refused.
  const ULONG bytes = sizeof(text);  // with its terminator
  EXPECT_EQ(RunPin(KSPROPERTY_PIN_NAME, 0, data, 0).information, bytes);
  EXPECT_EQ(RunPin(KSPROPERTY_PIN_NAME, 0, data, bytes - 2).status, STATUS_BUFFER_TOO_SMALL);
  const Outcome o = RunPin(KSPROPERTY_PIN_NAME, 0, data, sizeof(data));
  ASSERT_EQ(o.status, STATUS_SUCCESS);
  EXPECT_EQ(o.information, bytes);
  EXPECT_EQ(std::memcmp(data, text, bytes), 0);
}

TEST(KsTopologyPropertyHandler, ListsAndNodeNames) {
  const GUID categories[] = {KSCATEGORY_DATATRANSFORM};
  const GUID nodes[] = {KSNODETYPE_ACOUSTIC_ECHO_CANCEL};
  // KSFILTER_NODE marks an end that lies on one of the filter's own pins. Filter pins 3 and 1 feed
  // node 0 at its pins 1 and 2, and node 0 sends from its pins 0 and 3 to filter pins 2 and 0.
  const KSTOPOLOGY_CONNECTION connections[] = {
      {KSFILTER_NODE, 3, 0, 1}, {0, 0, KSFILTER_NODE, 2}, {KSFILTER_NODE, 1, 0, 2}, {0, 3, KSFILTER_NODE, 0}};
  // No node names are supplied, which is what makes the name query for node 0 fail further down.
  const KSTOPOLOGY topology{1, categories, 1, nodes, 4, connections, nullptr, 0};
  // Sends one topology query and returns its outcome. The node number matters for the name item;
  // the list items ignore it.
  auto run = [&](ULONG id, ULONG node, void* data, ULONG dataBytes) {
    KSP_NODE p{{KSPROPSETID_Topology, id, KSPROPERTY_TYPE_GET}, node, 0};
    Request r;
    r.Buffers(&p, sizeof(p), data, dataBytes);
    const NTSTATUS status = KsTopologyPropertyHandler(r.irp(), &p.Property, data, &topology);
    return Outcome{status, r.information()};
  };
  alignas(8) BYTE data[128] = {};
  // Four connections of 16 bytes follow the 8-byte header, 72 in all.
  EXPECT_EQ(run(KSPROPERTY_TOPOLOGY_CONNECTIONS, 0, data, 0).information, 8u + 4 * 16);
  ASSERT_EQ(run(KSPROPERTY_TOPOLOGY_CONNECTIONS, 0, data, sizeof(data)).status, STATUS_SUCCESS);
  EXPECT_EQ(WordOf(data, 4), 4u);
  EXPECT_EQ(std::memcmp(data + 8, connections, sizeof(connections)), 0);
  // The buffer still holds the connections, so the GUID compared next has to have been written by
  // this call.
  ASSERT_EQ(run(KSPROPERTY_TOPOLOGY_NODES, 0, data, sizeof(data)).information, 8u + 16);
  EXPECT_EQ(std::memcmp(data + 8, &KSNODETYPE_ACOUSTIC_ECHO_CANCEL, 16), 0);
  ASSERT_EQ(run(KSPROPERTY_TOPOLOGY_CATEGORIES, 0, data, sizeof(data)).information, 8u + 16);
  EXPECT_EQ(std::memcmp(data + 8, &KSCATEGORY_DATATRANSFORM, 16), 0);
  // With one node the valid index is 0, so 1 is a bad parameter. Node 0 is valid but has no name
  // to give, which is a different status.
  EXPECT_EQ(run(KSPROPERTY_TOPOLOGY_NAME, 1, data, sizeof(data)).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(run(KSPROPERTY_TOPOLOGY_NAME, 0, data, sizeof(data)).status, STATUS_NOT_FOUND);
  EXPECT_EQ(run(7, 0, data, sizeof(data)).status, STATUS_NOT_FOUND);
}

// ---- Intersection -------------------------------------------------------------------------------

struct Seen {
  // One entry per handler call, so both the number of calls and their order can be compared.
  std::vector<ULONG> formatSizes;
};
Seen gSeen;

// Answers an 88-byte format for a PCM range of at least a range header's size.
NTSTATUS Intersect(PIRP irp, PKSP_PIN, PKSDATARANGE range, PVOID data) {
  // Recorded before any refusal, so ranges the handler turns down are counted as well.
  gSeen.formatSizes.push_back(range->FormatSize);
  // This refusal tells the caller to try the next offered range. It catches a wildcard sub-format
  // and a FormatSize below 64.
  if (range->FormatSize < sizeof(KSDATARANGE) || !(range->SubFormat == KSDATAFORMAT_SUBTYPE_PCM))
    return STATUS_NO_MATCH;
  const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  // The size is set before the room is looked at, so a size query also learns that 88 bytes are
  // needed.
  irp->IoStatus.Information = 88;
  if (room == 0) return STATUS_BUFFER_OVERFLOW;
  if (room < 88) return STATUS_BUFFER_TOO_SMALL;
  std::memset(data, 0x77, 88);
  return STATUS_SUCCESS;
}

TEST(KsPinDataIntersection, OfferedRangesReachTheHandlerInTurn) {
  const KSDATARANGE pcm = {64, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, GUID_NULL};
  const KSDATARANGE audioAny = {64, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, GUID_NULL, GUID_NULL};
  const KSDATARANGE video = {64, 0, 0, 0, kVideo, GUID_NULL, GUID_NULL};
  // States 40 bytes but takes up 64 in the list built below, so the walk has to move on by a full
  // header to reach the range after it.
  const KSDATARANGE shortPcm = {40, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, GUID_NULL};
  // States 4000 bytes with 64 present, so it has to be refused before the handler is given a range
  // that runs past the list.
  const KSDATARANGE tooBig = {4000, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, GUID_NULL};
  struct Case {
    const char* label;
    std::vector<const KSDATARANGE*> ranges;
    ULONG pinId;
    // One extra in the count means the walk meets the end of the list after a range has been
    // handled, so the handler sees the first and the request still fails.
    ULONG countDelta;  // added to the count the list states
    // Eight extra bytes make the list end beyond the request, which must be caught before any
    // range is handed over.
    ULONG sizeDelta;   // added to the size the list states
    ULONG dataBytes;
    NTSTATUS status;
    // FormatSize of each range that reached the handler, in order. A video range is missing
    // because pin 1 offers audio alone, so it is dropped before the call.
    std::vector<ULONG> handlerSaw;
  } const cases[] = {
      {"one matching range", {&pcm}, 1, 0, 0, 88, STATUS_SUCCESS, {64}},
      {"size query", {&pcm}, 1, 0, 0, 0, STATUS_BUFFER_OVERFLOW, {64}},
      {"answer a byte short", {&pcm}, 1, 0, 0, 87, STATUS_BUFFER_TOO_SMALL, {64}},
      {"no ranges", {}, 1, 0, 0, 88, STATUS_NO_MATCH, {}},
      {"another major format never reaches the handler", {&video, &pcm}, 1, 0, 0, 88, STATUS_SUCCESS, {64}},
      {"a refused range, then a match", {&audioAny, &pcm}, 1, 0, 0, 88, STATUS_SUCCESS, {64, 64}},
      {"a short range is refused and stepped over", {&shortPcm, &pcm}, 1, 0, 0, 88, STATUS_SUCCESS, {40, 64}},
      {"only refusals", {&audioAny}, 1, 0, 0, 88, STATUS_NO_MATCH, {64}},
      {"pin id at the count", {&pcm}, 2, 0, 0, 88, STATUS_INVALID_PARAMETER, {}},
      {"more ranges counted than present", {&audioAny}, 1, 1, 0, 88, STATUS_INVALID_BUFFER_SIZE, {64}},
      {"a range larger than the list", {&tooBig}, 1, 0, 0, 88, STATUS_INVALID_BUFFER_SIZE, {}},
      {"a list larger than the request", {&pcm}, 1, 0, 8, 88, STATUS_INVALID_BUFFER_SIZE, {}},
  };
  for (const auto& c : cases) {
    Bytes request;
    request.Add(KSP_PIN{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, c.pinId, 0});
    request.Add(KSMULTIPLE_ITEM{});
    // Both branches come to 64 bytes, so each range takes the same space in the list whatever its
    // FormatSize claims.
    for (const auto* range : c.ranges) request.Add(*range, range->FormatSize < 64 ? 64 : sizeof(KSDATARANGE));
    auto* head = request.At<KSMULTIPLE_ITEM>(sizeof(KSP_PIN));
    // Filled in last, when the length is known. It covers the list header and the ranges but not
    // the KSP_PIN before them: one range gives 8 + 64 = 72.
    head->Size = request.size() - sizeof(KSP_PIN) + c.sizeDelta;
    head->Count = static_cast<ULONG>(c.ranges.size()) + c.countDelta;
    alignas(8) BYTE data[128] = {};
    Request r;
    r.Buffers(request.data(), request.size(), data, c.dataBytes);
    // Cleared for each case, since the record is global and would otherwise carry over earlier
    // calls.
    gSeen = {};
    const NTSTATUS status = KsPinDataIntersection(r.irp(), request.At<KSP_PIN>(0), data, 2, kPins, Intersect);
    EXPECT_EQ(status, c.status) << c.label;
    EXPECT_EQ(gSeen.formatSizes, c.handlerSaw) << c.label;
    if (status == STATUS_BUFFER_OVERFLOW) {
      EXPECT_EQ(r.information(), 88u) << c.label;
    }
  }
  Bytes tooShort;
  tooShort.Add(KSP_PIN{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, 0, 0});
  Request r;
  r.Buffers(tooShort.data(), tooShort.size() + 7, nullptr, 0);
  EXPECT_EQ(KsPinDataIntersection(r.irp(), tooShort.At<KSP_PIN>(0), nullptr, 2, kPins, Intersect),
            STATUS_INVALID_BUFFER_SIZE);
}

}  // namespace
