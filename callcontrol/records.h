// Records exchanged with the session manager and the capability store, and their bounded readers.
// Everything a back end hands over is read within the length it states: a text without its
// terminator within its field is taken as empty, a count that overruns the bytes given is refused,
// and nothing is read through a null pointer. Texts written into fixed fields are refused when they
// do not fit, never cut into the next field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backendapi.h"
#include "base/wintypes.h"

namespace cfx {

// A dotted IPv4 text as a number, the first number most significant; each piece gives its low 8 bits
// (leading blanks and a sign allowed, parsing stops at the first other character); missing pieces are
// 0 and pieces after the fourth are ignored. The text is not changed.
uint32_t ParseDottedIPv4(const char* text);

// The session manager's address record. Type 1: a text from byte 10 (258 bytes, NUL-terminated);
// type 2: the IPv4 number at byte 12. The wide form holds up to 255 UTF-16 units from byte 10.
inline constexpr uint32_t kAddressText = 1;
inline constexpr uint32_t kAddressIpv4 = 2;
struct SmAddress {
  static constexpr size_t kSize = 268;
  static constexpr size_t kTextOffset = 10;
  static constexpr size_t kTextBytes = 258;
  uint8_t bytes[kSize] = {};
};
struct SmAddressWide {
  static constexpr size_t kSize = 520;
  static constexpr size_t kTextUnits = 255;
  uint8_t bytes[kSize] = {};
};
static_assert(sizeof(SmAddress) == 268 && sizeof(SmAddressWide) == 520);

SmAddress MakeIpv4Address(uint32_t address, uint16_t port);
// False (and the record untouched) when the text with its terminator exceeds 258 bytes or holds a NUL.
bool MakeTextAddress(std::string_view text, uint16_t port, SmAddress* out);
uint32_t AddressType(const SmAddress& a);
uint16_t AddressPort(const SmAddress& a);
uint32_t AddressIpv4(const SmAddress& a);
std::string AddressText(const SmAddress& a);  // up to the terminator, never past the field
// The conversions between the narrow and the wide record (null for null). A type 2 record keeps its
// number; other types convert their text through code page 1252. A text too long for the other form
// gives null rather than a cut address.
std::unique_ptr<SmAddressWide> AddressRecordToWide(const SmAddress* record);
std::unique_ptr<SmAddress> AddressRecordToNarrow(const SmAddressWide* record);

// The maker's T.35 triple that identifies the program's own non-standard data and messages.
struct T35Triple {
  uint8_t country = 0;
  uint8_t extension = 0;
  uint16_t manufacturer = 0;
  bool operator==(const T35Triple&) const = default;
};
T35Triple ProgramT35();

// A non-standard parameter as the session manager passes it (16 bytes): the data and its length.
struct SmNonStandardParam {
  const uint8_t* data;
  uint32_t length;
  uint8_t t35Country;
  uint8_t t35Extension;
  uint16_t manufacturer;
};
static_assert(sizeof(SmNonStandardParam) == 16 && offsetof(SmNonStandardParam, length) == 8 &&
              offsetof(SmNonStandardParam, manufacturer) == 14);

// The media data types the session is given: two records of three words, (0, 1, 1) and (0, 2, 0).
struct SmMediaDataType {
  uint32_t reserved;
  uint32_t mediaType;
  uint32_t flag;
};
static_assert(sizeof(SmMediaDataType) == 12);
inline constexpr SmMediaDataType kMediaDataTypes[2] = {{0, 1, 1}, {0, 2, 0}};

// The vendor information record.
struct SmVendorInfo {
  uint8_t t35Country;
  uint8_t t35Extension;
  uint16_t manufacturer;
  uint32_t reserved;
  const char* productName;
  const char* version;
};
static_assert(sizeof(SmVendorInfo) == 24 && offsetof(SmVendorInfo, productName) == 8);

// The call-setup block given to smMakeCall: fourteen pointer-sized words; the session manager fills
// the out words. Kept by the call control and completed per call.
struct SmCallSetupBlock {
  uintptr_t reserved0;
  const SmAddress* destination;
  uintptr_t reserved2, reserved3;
  const SmMediaDataType* mediaTypes;
  uintptr_t mediaTypeCount;  // 2
  SMCALL call;               // out
  const char* emptyText;
  const char* callingName;
  uintptr_t reserved9, reserved10;
  const SmNonStandardParam* nonStandard;
  SMCALL secondCall;     // out
  uintptr_t thirdValue;  // out
};
static_assert(sizeof(SmCallSetupBlock) == 14 * sizeof(void*) && offsetof(SmCallSetupBlock, call) == 6 * sizeof(void*) &&
              offsetof(SmCallSetupBlock, secondCall) == 12 * sizeof(void*));

// The accept block given to smAcceptCall: eight pointer-sized words.
struct SmAcceptBlock {
  SMCALL call;  // out
  const char* emptyText;
  const SmMediaDataType* mediaTypes;
  uintptr_t mediaTypeCount;  // 2
  const char* aliasName;
  uintptr_t reserved5;
  const SmNonStandardParam* nonStandard;
  uintptr_t thirdValue;  // out
};
static_assert(sizeof(SmAcceptBlock) == 8 * sizeof(void*) && offsetof(SmAcceptBlock, thirdValue) == 7 * sizeof(void*));

// The program's non-standard call data (136 bytes): e-mail address and directory server name (64
// bytes each, at most 63 characters), "CALL", and a word that is 1 for an audio call, 0 for video.
inline constexpr size_t kCallDataSize = 136;
inline constexpr size_t kCallDataFieldBytes = 64;
using CallData = std::array<uint8_t, kCallDataSize>;
// Texts longer than 63 characters keep their first 63.
CallData BuildCallData(std::string_view email, std::string_view server, bool audioCall);

struct CallerData {
  std::string email;
  std::string server;
  bool marked = false;     // "CALL" at byte 128
  bool videoCall = false;  // marked, and the word at 132 is 0
};
// Reads call data of `size` bytes: nullopt when shorter than 136 bytes.
std::optional<CallerData> ReadCallData(const uint8_t* data, size_t size);

// The caller record given with a call request (datum of the advise message; extra is its size).
struct SmCallerRecord {
  const char* displayName;  // the caller's name: displayNameSize bytes, up to its terminator
  uint32_t displayNameSize;
  uint32_t reserved;
  const SmNonStandardParam* nonStandard;  // null when the caller sent none
  char ipAddress[16];                     // dotted text, NUL-terminated
};
static_assert(sizeof(SmCallerRecord) == 40 && offsetof(SmCallerRecord, nonStandard) == 16 &&
              offsetof(SmCallerRecord, ipAddress) == 24);

inline constexpr size_t kMaxDisplayName = 255;
struct CallerInfo {
  std::string name;
  std::string ipAddress;
  std::optional<CallerData> data;  // only from a parameter with the program's triple and full length
};
// nullopt for a null record or one smaller than the caller record.
std::optional<CallerInfo> ReadCallerRecord(const void* record, size_t size);

// The maker's three identifying values of a capability record: the word at 8, the 16-bit value at 16
// (its bits 0x1FFF; the bits above are option flags) and the 16-bit value at 24. The capability store
// writes the same ones.
struct MakersValues {
  uint32_t word8;
  uint16_t value16;
  uint16_t value24;
};
inline constexpr MakersValues kMakersValues{0x5A51, 0x0020, 0x0133};
inline constexpr uint16_t kMakerValue16Mask = 0x1FFF;

// A capability record (72 bytes).
inline constexpr size_t kCapabilityRecordSize = 72;
inline constexpr size_t kMaxCapabilityRecords = 256;
struct CapabilityRecord {
  uint8_t bytes[kCapabilityRecordSize] = {};

  uint32_t Kind() const { return U32(0); }
  uint32_t Word8() const { return U32(8); }
  uint16_t Options() const { return U16(16); }
  uint16_t Value(size_t offset) const { return U16(offset); }  // 18, 20, 22 or 24
  uint32_t MaxBitRate() const { return U32(28); }
  uint8_t PictureInterval(int size) const { return bytes[32 + size]; }  // 0 SQCIF .. 4 16CIF
  void SetKind(uint32_t v) { Put32(0, v); }
  void SetOptions(uint16_t v) { Put16(16, v); }
  void SetValue(size_t offset, uint16_t v) { Put16(offset, v); }
  void SetMaxBitRate(uint32_t v) { Put32(28, v); }
  void SetPictureInterval(int size, uint8_t v) { bytes[32 + size] = v; }

 private:
  uint32_t U32(size_t o) const;
  uint16_t U16(size_t o) const;
  void Put32(size_t o, uint32_t v);
  void Put16(size_t o, uint16_t v);
};
static_assert(sizeof(CapabilityRecord) == 72);

// `count` records packed in `size` bytes; nullopt when they overrun the bytes or exceed the limit.
std::optional<std::vector<CapabilityRecord>> ReadCapabilityRecords(const uint8_t* data, size_t size, size_t count);

// The remote capability report (datum of advise message 52; extra is its size).
struct SmRemoteCapabilities {
  const SmAddress* address;  // null when none
  const uint8_t* records;    // count packed 72-byte records in recordBytes; null when none
  uint32_t recordBytes;
  uint16_t count;
  uint16_t reserved;
};
static_assert(sizeof(SmRemoteCapabilities) == 24);
struct RemoteCapabilities {
  std::optional<SmAddress> address;
  std::optional<std::vector<CapabilityRecord>> table;  // nullopt: none carried, or refused
};
std::optional<RemoteCapabilities> ReadRemoteCapabilities(const void* report, size_t size);

// Takes over a capability table from the capability store: copies `count` records and frees each and
// the array (malloc'd). A count out of range copies and frees no record (they may not exist) and only
// the array is freed.
std::vector<CapabilityRecord> TakeCapabilityTable(void** table, int count);

// ---- Channels, the comm block and the video control's requests ----

// The control entry the video control sends its H.245 requests through: (comm block, request kind,
// request record, further value); an HRESULT.
using CommControlFn = LONG (*)(void* commBlock, DWORD kind, const void* record, DWORD_PTR value);

// The comm block of the channel handler: the call's handles, three words, the control entry and its
// context (the handler's token). Handed out as a token (the comm handle), never as its address.
struct CommBlock {
  SMCALL call;
  SMCALL secondCall;
  uintptr_t thirdValue;
  uintptr_t words[3];
  CommControlFn control;
  void* context;
};
static_assert(sizeof(CommBlock) == 8 * sizeof(void*) && offsetof(CommBlock, control) == 6 * sizeof(void*));

// A video channel's block, owned by the call control (one to send, one to receive): offsets 0-39 as
// the comm module and the session manager read them, then the pointer-sized fields.
struct ChannelBlock {
  uint32_t channelNumber;
  uint32_t localAddress;  // first dotted number most significant
  uint32_t remoteAddress;
  uint16_t localRtpPort;  // set by the comm module when the stream opens
  uint16_t reserved14;
  uint16_t localRtcpPort;
  uint16_t reserved18;
  uint32_t remoteRtpPort;
  uint32_t remoteRtcpPort;
  uint32_t payloadType;  // 34 for H.263
  uint32_t maxBitRate;   // rate units of 100 bit/s above 18800 bit/s
  uint32_t currentBitRate;
  CommBlock* commBlock;
  H323STREAM stream;
  H323SESSION session;
  uintptr_t reserved;
};
static_assert(offsetof(ChannelBlock, localAddress) == 4 && offsetof(ChannelBlock, remoteAddress) == 8 &&
              offsetof(ChannelBlock, localRtpPort) == 12 && offsetof(ChannelBlock, localRtcpPort) == 16 &&
              offsetof(ChannelBlock, remoteRtpPort) == 20 && offsetof(ChannelBlock, remoteRtcpPort) == 24 &&
              offsetof(ChannelBlock, payloadType) == 28 && offsetof(ChannelBlock, maxBitRate) == 32 &&
              offsetof(ChannelBlock, currentBitRate) == 36 && offsetof(ChannelBlock, commBlock) == 40 &&
              offsetof(ChannelBlock, stream) == 48 && offsetof(ChannelBlock, session) == 56 &&
              sizeof(ChannelBlock) == 72);

// The remote program's version word: low 16 bits the major, high 16 bits the minor version; 0 unknown.
inline uint16_t VersionMajor(DWORD v) { return static_cast<uint16_t>(v & 0xFFFFu); }
inline uint16_t VersionMinor(DWORD v) { return static_cast<uint16_t>(v >> 16); }
// The parts are compared one by one, as peers of the program do: a 3.0 peer counts as older than 2.11.
inline bool IsVersion211OrLater(DWORD v) { return VersionMajor(v) >= 2 && VersionMinor(v) >= 11; }
inline bool IsKnownAndOlderThan211(DWORD v) { return v != 0 && (VersionMajor(v) < 2 || VersionMinor(v) < 11); }
// The flow-control answers need a 2.x peer of minor 11 or later.
inline bool AnswersFlowControl(DWORD v) { return VersionMajor(v) == 2 && VersionMinor(v) >= 11; }

// A record of the session callback, copied when the bytes given hold it whole; a short or null one
// gives nothing.
template <class T>
std::optional<T> ReadSessionRecord(const void* record, size_t size) {
  if (record == nullptr || size < sizeof(T)) {
    return std::nullopt;
  }
  T out;
  std::memcpy(&out, record, sizeof out);
  return out;
}

// The evaluation of a mode request (the session callback's message 24).
struct ModeDecision {
  bool accepted = false;
  uint32_t sizeFlags = 0;  // 4 SQCIF, 2 QCIF, 1 CIF, plus 0x40, 0x20, 0x8, 0x10 for the options
  uint32_t bitRate = 0;
};
// Accepted only for exactly two entries, each an H.263 picture entry or the second kind the program
// sends, within `size` bytes.
ModeDecision EvaluateModeRequest(const uint8_t* request, size_t size);
// 1 when the two flag words differ in their three size bits.
int PictureSizesDiffer(uint32_t a, uint32_t b);

// The control entry's records, from the video control.
inline constexpr DWORD kControlKindMessage = 0;
inline constexpr DWORD kControlKindRequestMode = 2;
inline constexpr DWORD kControlKindModeResponse = 3;
inline constexpr uint16_t kControlNonStandard = 1;
inline constexpr uint16_t kControlMiscCommand = 7;
inline constexpr uint16_t kControlRequestMode = 9;
inline constexpr uint16_t kControlModeResponse = 15;
inline constexpr uint16_t kControlModeResponseEx = 16;
// Kind 0, first value 1: a non-standard message to send.
struct ControlNonStandard {
  uint16_t first;
  uint16_t reserved2;
  uint32_t reserved4;
  uint8_t t35Country;
  uint8_t reserved9;
  uint8_t t35Extension;
  uint8_t reserved11;
  uint16_t manufacturer;
  uint16_t reserved14;
  uint16_t length;
  uint16_t reserved18;
  const uint8_t* data;
};
static_assert(offsetof(ControlNonStandard, t35Country) == 8 && offsetof(ControlNonStandard, t35Extension) == 10 &&
              offsetof(ControlNonStandard, manufacturer) == 12 && offsetof(ControlNonStandard, length) == 16 &&
              offsetof(ControlNonStandard, data) == 24 && sizeof(ControlNonStandard) == 32);
// Kind 0, first value 7: a miscellaneous command, its bytes (a SmMiscCommand) from byte 4.
struct ControlMiscCommand {
  uint16_t first;
  uint16_t reserved2;
  uint8_t command[8];
};
static_assert(offsetof(ControlMiscCommand, command) == 4 && sizeof(ControlMiscCommand) == 12);
// Kind 2, first value 9: a mode request; the block holds a word, then the mode data (a 16-bit count
// and its entries, as in a mode request received).
struct ControlRequestMode {
  uint16_t first;
  uint16_t reserved2;
  uint32_t reserved4;
  const uint8_t* block;
};
static_assert(offsetof(ControlRequestMode, block) == 8 && sizeof(ControlRequestMode) == 16);
// Kind 3, first value 15 or 16: the answer to the peer's mode request.
struct ControlModeResponse {
  uint16_t first;
  uint16_t reserved2;
  uint16_t reserved4;
  uint16_t answer;
};
static_assert(offsetof(ControlModeResponse, answer) == 6 && sizeof(ControlModeResponse) == 8);

// The program's own non-standard H.245 message: five little-endian words.
inline constexpr size_t kProgramMessageSize = 20;
inline constexpr uint32_t kAckWanted = 0x40000000u;
inline constexpr uint32_t kIsAck = 0x10000000u;
inline constexpr uint32_t kCodeMask = 0x0FFFFFFFu;
struct ProgramMessage {
  uint32_t words[5] = {};
  T35Triple sender;
};
std::array<uint8_t, kProgramMessageSize> BuildProgramMessage(uint32_t channel, uint32_t codeWord, uint32_t parameter);
// The message's words from `size` bytes; nullopt when shorter than 20.
std::optional<ProgramMessage> ReadProgramMessageData(const uint8_t* data, size_t size);

// The non-standard indication of the session callback (message 13).
struct SmNonStandardIndication {
  uint32_t reserved0;
  uint32_t reserved1;
  const uint8_t* data;
  uint32_t dataLength;
  uint8_t t35Country;
  uint8_t t35Extension;
  uint16_t manufacturer;
};
static_assert(sizeof(SmNonStandardIndication) == 24 && offsetof(SmNonStandardIndication, data) == 8);
std::optional<ProgramMessage> ReadNonStandardIndication(const void* record, size_t size);

// The session manager's advise messages (smSetSessionAdvise): (message, call, datum, extra).
inline constexpr DWORD kSmCallRequest = 1;  // datum: SmCallerRecord, extra: its size
inline constexpr DWORD kSmCallRinging = 2;
inline constexpr DWORD kSmCallConnected = 3;
inline constexpr DWORD kSmCallFailed = 4;  // extra: the failure HRESULT
inline constexpr DWORD kSmRemoteHungUp = 6;
inline constexpr DWORD kSmCallCancelled = 7;
inline constexpr DWORD kSmPeerJoined = 27;
inline constexpr DWORD kSmPeerLeft = 29;
inline constexpr DWORD kSmJoinRequest = 30;
inline constexpr DWORD kSmPeerRejectedChannel = 38;
inline constexpr DWORD kSmVideoRemoteHungUp = 47;
inline constexpr DWORD kSmRemoteNotResponding = 48;
inline constexpr DWORD kSmLocalNotResponding = 49;
inline constexpr DWORD kSmRemoteCapabilities = 52;  // datum: SmRemoteCapabilities, extra: its size

// The call-failed HRESULTs our session manager gives (extra of kSmCallFailed).
inline constexpr uint32_t kSmFailBusy = 0xA086A008u;
inline constexpr uint32_t kSmFailNoAnswer = 0xA086A009u;
inline constexpr uint32_t kSmFailUnreachable = 0xA086A00Au;
inline constexpr uint32_t kSmFailDeclined = 0xA086A00Du;
inline constexpr uint32_t kSmFailIncompatible = 0xA086A00Eu;
inline constexpr uint32_t kSmFailNoCommonAudio = 0xA086A01Au;

// The H.245 indications of the session callback (the low 8 bits of its message), each with the record
// below: (context, message, status, channel, 0, record, record size).
inline constexpr DWORD kScOpenAck = 3;           // SmOpenAck; status 0 accepted, else rejected
inline constexpr DWORD kScOpenRequest = 4;       // SmOpenRequest
inline constexpr DWORD kScChannelClosed = 5;     // SmChannelRecord: the peer closed its channel
inline constexpr DWORD kScNonStandard = 13;      // SmNonStandardIndication
inline constexpr DWORD kScMiscCommand = 16;      // SmMiscCommand: the command's bytes as the peer sent them
inline constexpr DWORD kScFlowControl = 22;      // SmFlowControl
inline constexpr DWORD kScCloseOurChannel = 23;  // SmChannelRecord: the peer asks us to close our channel
inline constexpr DWORD kScModeRequest = 24;      // the modes as sent (kModeEntriesOffset, kModeEntrySize)
inline constexpr DWORD kScModeResponse = 25;     // SmModeResponse

// The peer's answer to our channel open (message 3).
struct SmOpenAck {
  uint32_t channel;
  const SmAddress* rtp;   // the peer's RTP address and port; null when rejected
  const SmAddress* rtcp;  // likewise for RTCP
  uint32_t cause;         // the rejection's cause (the fourth word); 0 when accepted
  void* channelBlock;     // the block given to scH245OpenChannel for this channel
};
static_assert(sizeof(SmOpenAck) == 40 && offsetof(SmOpenAck, rtp) == 8 && offsetof(SmOpenAck, rtcp) == 16 &&
              offsetof(SmOpenAck, cause) == 24 && offsetof(SmOpenAck, channelBlock) == 32);

// The peer asks to open its channel to us (message 4).
struct SmOpenRequest {
  uint32_t channel;
  const uint8_t* capability;  // the peer's 72-byte capability record
  uint8_t mediaType;          // 2 video
  const SmAddress* rtp;
  const SmAddress* rtcp;
  uint8_t payloadType;  // 0: the program's default
};
static_assert(sizeof(SmOpenRequest) == 48 && offsetof(SmOpenRequest, capability) == 8 &&
              offsetof(SmOpenRequest, mediaType) == 16 && offsetof(SmOpenRequest, rtp) == 24 &&
              offsetof(SmOpenRequest, rtcp) == 32 && offsetof(SmOpenRequest, payloadType) == 40);

// A channel closed by the peer, or one the peer asks us to close (messages 5 and 23).
struct SmChannelRecord {
  uint32_t channel;
  uint32_t reserved;
};
static_assert(sizeof(SmChannelRecord) == 8);

// A miscellaneous command (message 16): the bytes given to scH245MiscellaneousCommand.
struct SmMiscCommand {
  uint32_t channel;
  uint16_t type;   // 6 fast picture update, 8 temporal-spatial trade-off
  uint16_t value;  // the trade-off's value
};
static_assert(sizeof(SmMiscCommand) == 8 && offsetof(SmMiscCommand, type) == 4 && offsetof(SmMiscCommand, value) == 6);
inline constexpr uint16_t kMiscFastPictureUpdate = 6;
inline constexpr uint16_t kMiscTradeOff = 8;

// The peer's flow-control command on our channel (message 22).
struct SmFlowControl {
  uint32_t channel;
  uint32_t bitRate;
};
static_assert(sizeof(SmFlowControl) == 8 && offsetof(SmFlowControl, bitRate) == 4);

// The peer's answer to our mode request (message 25): `answer` as given to scH245RequestModeResponse
// (0 accepts); `accepted` (the third word) non-zero when it accepted.
struct SmModeResponse {
  uint32_t channel;
  uint32_t answer;
  uint32_t accepted;
};
static_assert(sizeof(SmModeResponse) == 12 && offsetof(SmModeResponse, accepted) == 8);

// A mode request (message 24, and what scH245RequestMode is given): a 16-bit count and from byte 4
// the entries of 108 bytes.
inline constexpr size_t kModeEntriesOffset = 4;
inline constexpr size_t kModeEntrySize = 108;
inline constexpr size_t kMaxModeEntries = 16;
// The most data a non-standard message or a miscellaneous command carries.
inline constexpr size_t kMaxNonStandardData = 256;

}  // namespace cfx
