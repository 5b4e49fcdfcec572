// The telephony API's records in TAPI 1.4's 32-bit layouts, fixed by static_assert. Handle fields
// (hLine, the entries of LINECALLLIST) hold the 32-bit handle-table token of the handle.
//
// Variable-size records follow TAPI's rule: a fixed part, then texts and lists placed after it and
// found through (size, offset) pairs counted in bytes from the record's start; texts are ANSI and
// their sizes count the terminating zero. The caller sets dwTotalSize; dwNeededSize says how much the
// whole answer takes and dwUsedSize how much was written.
#pragma once

#include <cstddef>

#include "base/wintypes.h"

// This block has no size header because it is embedded by value: three times in LINEDEVCAPS, once
// each in LINECALLINFO and LINECALLPARAMS. One more DWORD here would move what follows it by 12
// bytes in LINEDEVCAPS and by 4 in the other two.
struct LINEDIALPARAMS {
  DWORD dwDialPause;
  DWORD dwDialSpeed;
  DWORD dwDigitDuration;
  DWORD dwWaitForDialtone;
};

// Its members are DWORDs or blocks of DWORDs, so no padding arises and a field's position is four
// times the number of DWORDs before it. The first eleven fields sit at the same offsets as those
// of PHONECAPS, up to dwStringFormat at 40.
struct LINEDEVCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwProviderInfoSize;
  DWORD dwProviderInfoOffset;
  DWORD dwSwitchInfoSize;
  DWORD dwSwitchInfoOffset;
  DWORD dwPermanentLineID;
  DWORD dwLineNameSize;
  DWORD dwLineNameOffset;
  DWORD dwStringFormat;
  DWORD dwAddressModes;
  DWORD dwNumAddresses;
  DWORD dwBearerModes;
  DWORD dwMaxRate;
  DWORD dwMediaModes;
  DWORD dwGenerateToneModes;
  DWORD dwGenerateToneMaxNumFreq;
  DWORD dwGenerateDigitModes;
  DWORD dwMonitorToneMaxNumFreq;
  DWORD dwMonitorToneMaxNumEntries;
  DWORD dwMonitorDigitModes;
  DWORD dwGatherDigitsMinTimeout;
  DWORD dwGatherDigitsMaxTimeout;
  DWORD dwMedCtlDigitMaxListSize;
  DWORD dwMedCtlMediaMaxListSize;
  DWORD dwMedCtlToneMaxListSize;
  DWORD dwMedCtlCallStateMaxListSize;
  DWORD dwDevCapFlags;
  DWORD dwMaxNumActiveCalls;
  DWORD dwAnswerMode;
  DWORD dwRingModes;
  DWORD dwLineStates;
  DWORD dwUUIAcceptSize;
  DWORD dwUUIAnswerSize;
  DWORD dwUUIMakeCallSize;
  DWORD dwUUIDropSize;
  DWORD dwUUISendUserUserInfoSize;
  DWORD dwUUICallInfoSize;
  // The three blocks lie back to back at 156, 172 and 188, which puts dwNumTerminals at 204.
  LINEDIALPARAMS MinDialParams;
  LINEDIALPARAMS MaxDialParams;
  LINEDIALPARAMS DefaultDialParams;
  DWORD dwNumTerminals;
  DWORD dwTerminalCapsSize;
  DWORD dwTerminalCapsOffset;
  // The width of one entry in bytes, while dwTerminalTextSize covers the whole list: two terminals
  // with 16-byte texts give 16 here and 32 there.
  DWORD dwTerminalTextEntrySize;
  DWORD dwTerminalTextSize;
  DWORD dwTerminalTextOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwLineFeatures;
};

// Three variable parts can follow the 180 fixed bytes: the address, the device-specific data and
// the completion messages. Each is found through its own pair, so their order in the buffer
// carries no meaning.
struct LINEADDRESSCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwLineDeviceID;
  DWORD dwAddressSize;
  DWORD dwAddressOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwAddressSharing;
  DWORD dwAddressStates;
  DWORD dwCallInfoStates;
  DWORD dwCallerIDFlags;
  DWORD dwCalledIDFlags;
  DWORD dwConnectedIDFlags;
  DWORD dwRedirectionIDFlags;
  DWORD dwRedirectingIDFlags;
  DWORD dwCallStates;
  DWORD dwDialToneModes;
  DWORD dwBusyModes;
  DWORD dwSpecialInfo;
  DWORD dwDisconnectModes;
  DWORD dwMaxNumActiveCalls;
  DWORD dwMaxNumOnHoldCalls;
  DWORD dwMaxNumOnHoldPendingCalls;
  DWORD dwMaxNumConference;
  DWORD dwMaxNumTransConf;
  DWORD dwAddrCapFlags;
  DWORD dwCallFeatures;
  DWORD dwRemoveFromConfCaps;
  DWORD dwRemoveFromConfState;
  DWORD dwTransferModes;
  DWORD dwParkModes;
  DWORD dwForwardModes;
  DWORD dwMaxForwardEntries;
  DWORD dwMaxSpecificEntries;
  DWORD dwMinFwdNumRings;
  DWORD dwMaxFwdNumRings;
  DWORD dwMaxCallCompletions;
  DWORD dwCallCompletionConds;
  DWORD dwCallCompletionModes;
  DWORD dwNumCompletionMessages;
  DWORD dwCompletionMsgTextEntrySize;
  DWORD dwCompletionMsgTextSize;
  DWORD dwCompletionMsgTextOffset;
  DWORD dwAddressFeatures;
};

struct LINEADDRESSSTATUS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumInUse;
  DWORD dwNumActiveCalls;
  DWORD dwNumOnHoldCalls;
  DWORD dwNumOnHoldPendCalls;
  DWORD dwAddressFeatures;
  DWORD dwNumRingsNoAnswer;
  // Counts entries, whereas dwForwardSize counts the bytes they take; a reader needs both to walk
  // the list.
  DWORD dwForwardNumEntries;
  DWORD dwForwardSize;
  DWORD dwForwardOffset;
  DWORD dwTerminalModesSize;
  DWORD dwTerminalModesOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
};

// The line is kept as a DWORD token rather than an HLINE, since a pointer-sized handle would take
// 8 bytes in a 64-bit build and shift the fields after it.
struct LINECALLINFO {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD hLine;  // the line's handle token
  DWORD dwLineDeviceID;
  DWORD dwAddressID;
  DWORD dwBearerMode;
  DWORD dwRate;
  DWORD dwMediaMode;
  DWORD dwAppSpecific;
  DWORD dwCallID;
  DWORD dwRelatedCallID;
  DWORD dwCallParamFlags;
  DWORD dwCallStates;
  DWORD dwMonitorDigitModes;
  DWORD dwMonitorMediaModes;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigin;
  DWORD dwReason;
  DWORD dwCompletionID;
  DWORD dwNumOwners;
  DWORD dwNumMonitors;
  DWORD dwCountryCode;
  DWORD dwTrunk;
  // Five identity groups start here: caller, called, connected, redirection and redirecting. Each
  // is flags, then a pair for the number and a pair for the name, 20 bytes in all, so they run
  // from 108 to 208.
  DWORD dwCallerIDFlags;
  DWORD dwCallerIDSize;
  DWORD dwCallerIDOffset;
  DWORD dwCallerIDNameSize;
  DWORD dwCallerIDNameOffset;
  DWORD dwCalledIDFlags;
  DWORD dwCalledIDSize;
  DWORD dwCalledIDOffset;
  DWORD dwCalledIDNameSize;
  DWORD dwCalledIDNameOffset;
  DWORD dwConnectedIDFlags;
  DWORD dwConnectedIDSize;
  DWORD dwConnectedIDOffset;
  DWORD dwConnectedIDNameSize;
  DWORD dwConnectedIDNameOffset;
  DWORD dwRedirectionIDFlags;
  DWORD dwRedirectionIDSize;
  DWORD dwRedirectionIDOffset;
  DWORD dwRedirectionIDNameSize;
  DWORD dwRedirectionIDNameOffset;
  DWORD dwRedirectingIDFlags;
  DWORD dwRedirectingIDSize;
  DWORD dwRedirectingIDOffset;
  DWORD dwRedirectingIDNameSize;
  DWORD dwRedirectingIDNameOffset;
  // From here to the end the record is eleven (size, offset) pairs, 88 bytes from 208 to 296.
  DWORD dwAppNameSize;
  DWORD dwAppNameOffset;
  DWORD dwDisplayableAddressSize;
  DWORD dwDisplayableAddressOffset;
  DWORD dwCalledPartySize;
  DWORD dwCalledPartyOffset;
  DWORD dwCommentSize;
  DWORD dwCommentOffset;
  DWORD dwDisplaySize;
  DWORD dwDisplayOffset;
  DWORD dwUserUserInfoSize;
  DWORD dwUserUserInfoOffset;
  DWORD dwHighLevelCompSize;
  DWORD dwHighLevelCompOffset;
  DWORD dwLowLevelCompSize;
  DWORD dwLowLevelCompOffset;
  DWORD dwChargingInfoSize;
  DWORD dwChargingInfoOffset;
  DWORD dwTerminalModesSize;
  DWORD dwTerminalModesOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
};

// Device-specific data is the only variable part, so an answer without any needs exactly 36 bytes.
struct LINECALLSTATUS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwCallState;
  DWORD dwCallStateMode;
  DWORD dwCallPrivilege;
  DWORD dwCallFeatures;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
};

// The list holds dwCallsNumEntries call handle tokens of 4 bytes each.
struct LINECALLLIST {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  // Three calls listed straight after the fixed part give 3 here, dwCallsSize 12, dwCallsOffset 24
  // and dwNeededSize 36.
  DWORD dwCallsNumEntries;
  DWORD dwCallsSize;
  DWORD dwCallsOffset;
};

// This record travels from the caller to lineOpen and lineMakeCall through a const pointer. It
// therefore has dwTotalSize but no needed or used size, and its second field is already data: code
// written for the answer records' three-field header does not fit it.
struct LINECALLPARAMS {
  DWORD dwTotalSize;
  DWORD dwBearerMode;
  DWORD dwMinRate;
  DWORD dwMaxRate;
  DWORD dwMediaMode;
  DWORD dwCallParamFlags;
  DWORD dwAddressMode;
  DWORD dwAddressID;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigAddressSize;
  DWORD dwOrigAddressOffset;
  DWORD dwDisplayableAddressSize;
  DWORD dwDisplayableAddressOffset;
  DWORD dwCalledPartySize;
  DWORD dwCalledPartyOffset;
  DWORD dwCommentSize;
  DWORD dwCommentOffset;
  DWORD dwUserUserInfoSize;
  DWORD dwUserUserInfoOffset;
  DWORD dwHighLevelCompSize;
  DWORD dwHighLevelCompOffset;
  DWORD dwLowLevelCompSize;
  DWORD dwLowLevelCompOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
};

// DeliverDword fills this with a 4-byte value: dwStringSize 4, dwStringOffset 24, needed and used
// size 28. With a dwTotalSize of 24 to 27 it writes needed 28, used 24 and a (0, 0) pair, while
// dwStringFormat still says binary.
struct VARSTRING {
  // Must be set before the call: Deliver reads it before overwriting the record and writes the
  // same value back, so the caller can compare it with dwNeededSize and retry with a larger
  // buffer.
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStringFormat;
  DWORD dwStringSize;
  DWORD dwStringOffset;
};

// An array element without a size header; lineGenerateTone gets the number of elements separately,
// and they follow each other every 16 bytes.
struct LINEGENERATETONE {
  DWORD dwFrequency;
  DWORD dwCadenceOn;
  DWORD dwCadenceOff;
  DWORD dwVolume;
};

// Also a plain array element, counted by lineMonitorTones's numEntries, with a stride of 20 bytes.
struct LINEMONITORTONE {
  DWORD dwAppSpecific;
  DWORD dwDuration;
  DWORD dwFrequency1;
  DWORD dwFrequency2;
  DWORD dwFrequency3;
};

// Heads two lists of different strides: LINELOCATIONENTRY at 68 bytes and LINECARDENTRY at 44. Two
// locations placed first would fill 44 to 180, and a card list placed next would start at 180.
struct LINETRANSLATECAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumLocations;
  DWORD dwLocationListSize;
  DWORD dwLocationListOffset;
  DWORD dwCurrentLocationID;
  DWORD dwNumCards;
  DWORD dwCardListSize;
  DWORD dwCardListOffset;
  DWORD dwCurrentPreferredCardID;
};

// The entry has no header of its own. Its text offsets count from the start of the enclosing
// LINETRANSLATECAPS, not from the entry, which matches the offsets RecordWriter returns.
struct LINELOCATIONENTRY {
  DWORD dwPermanentLocationID;
  DWORD dwLocationNameSize;
  DWORD dwLocationNameOffset;
  DWORD dwCountryCode;
  DWORD dwCityCodeSize;
  DWORD dwCityCodeOffset;
  DWORD dwPreferredCardID;
  DWORD dwLocalAccessCodeSize;
  DWORD dwLocalAccessCodeOffset;
  DWORD dwLongDistanceAccessCodeSize;
  DWORD dwLongDistanceAccessCodeOffset;
  DWORD dwTollPrefixListSize;
  DWORD dwTollPrefixListOffset;
  DWORD dwCountryID;
  DWORD dwOptions;
  DWORD dwCancelCallWaitingSize;
  DWORD dwCancelCallWaitingOffset;
};

// As with locations, the offsets are relative to the LINETRANSLATECAPS. The size of 44 equals that
// of LINECOUNTRYENTRY, but the fields differ, so the two cannot stand in for each other.
struct LINECARDENTRY {
  DWORD dwPermanentCardID;
  DWORD dwCardNameSize;
  DWORD dwCardNameOffset;
  DWORD dwCardNumberDigits;
  DWORD dwSameAreaRuleSize;
  DWORD dwSameAreaRuleOffset;
  DWORD dwLongDistanceRuleSize;
  DWORD dwLongDistanceRuleOffset;
  DWORD dwInternationalRuleSize;
  DWORD dwInternationalRuleOffset;
  DWORD dwOptions;
};

// Carries two texts. A dialable string of 7 characters takes 8 bytes with its terminator; placed
// first, it sits at 40 and the next text at 48.
struct LINETRANSLATEOUTPUT {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwDialableStringSize;
  DWORD dwDialableStringOffset;
  DWORD dwDisplayableStringSize;
  DWORD dwDisplayableStringOffset;
  DWORD dwCurrentCountry;
  DWORD dwDestCountry;
  DWORD dwTranslateResults;
};

// With two countries the entries fill 24 to 112, and texts appended after them begin at 112.
struct LINECOUNTRYLIST {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwNumCountries;
  DWORD dwCountryListSize;
  DWORD dwCountryListOffset;
};

// Text offsets here count from the start of the LINECOUNTRYLIST that holds the entry.
struct LINECOUNTRYENTRY {
  DWORD dwCountryID;
  DWORD dwCountryCode;
  // Links to another country by its id, not by a byte offset into the record.
  DWORD dwNextCountryID;
  DWORD dwCountryNameSize;
  DWORD dwCountryNameOffset;
  DWORD dwSameAreaRuleSize;
  DWORD dwSameAreaRuleOffset;
  DWORD dwLongDistanceRuleSize;
  DWORD dwLongDistanceRuleOffset;
  DWORD dwInternationalRuleSize;
  DWORD dwInternationalRuleOffset;
};

struct PHONECAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwProviderInfoSize;
  DWORD dwProviderInfoOffset;
  DWORD dwPhoneInfoSize;
  DWORD dwPhoneInfoOffset;
  DWORD dwPermanentPhoneID;
  DWORD dwPhoneNameSize;
  DWORD dwPhoneNameOffset;
  DWORD dwStringFormat;
  DWORD dwPhoneStates;
  DWORD dwHookSwitchDevs;
  DWORD dwHandsetHookSwitchModes;
  DWORD dwSpeakerHookSwitchModes;
  DWORD dwHeadsetHookSwitchModes;
  DWORD dwVolumeFlags;
  DWORD dwGainFlags;
  DWORD dwDisplayNumRows;
  DWORD dwDisplayNumColumns;
  DWORD dwNumRingModes;
  DWORD dwNumButtonLamps;
  DWORD dwButtonModesSize;
  DWORD dwButtonModesOffset;
  DWORD dwButtonFunctionsSize;
  DWORD dwButtonFunctionsOffset;
  DWORD dwLampModesSize;
  DWORD dwLampModesOffset;
  DWORD dwNumSetData;
  DWORD dwSetDataSize;
  DWORD dwSetDataOffset;
  DWORD dwNumGetData;
  DWORD dwGetDataSize;
  DWORD dwGetDataOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
};

struct PHONESTATUS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStatusFlags;
  DWORD dwNumOwners;
  DWORD dwNumMonitors;
  DWORD dwRingMode;
  DWORD dwRingVolume;
  // Handset, speaker and headset each have a hook mode, volume and gain in that order, 12 bytes
  // per group, starting at 32, 44 and 56.
  DWORD dwHandsetHookSwitchMode;
  DWORD dwHandsetVolume;
  DWORD dwHandsetGain;
  DWORD dwSpeakerHookSwitchMode;
  DWORD dwSpeakerVolume;
  DWORD dwSpeakerGain;
  DWORD dwHeadsetHookSwitchMode;
  DWORD dwHeadsetVolume;
  DWORD dwHeadsetGain;
  DWORD dwDisplaySize;
  DWORD dwDisplayOffset;
  DWORD dwLampModesSize;
  DWORD dwLampModesOffset;
  DWORD dwOwnerNameSize;
  DWORD dwOwnerNameOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
};

using LPLINEDEVCAPS = LINEDEVCAPS*;
using LPLINEADDRESSCAPS = LINEADDRESSCAPS*;
using LPLINEADDRESSSTATUS = LINEADDRESSSTATUS*;
using LPLINECALLINFO = LINECALLINFO*;
using LPLINECALLSTATUS = LINECALLSTATUS*;
using LPLINECALLLIST = LINECALLLIST*;
using LPLINECALLPARAMS = LINECALLPARAMS*;
using LPCLINECALLPARAMS = const LINECALLPARAMS*;
using LPVARSTRING = VARSTRING*;
using LPLINETRANSLATECAPS = LINETRANSLATECAPS*;
using LPLINELOCATIONENTRY = LINELOCATIONENTRY*;
using LPLINECARDENTRY = LINECARDENTRY*;
using LPLINETRANSLATEOUTPUT = LINETRANSLATEOUTPUT*;
using LPLINECOUNTRYLIST = LINECOUNTRYLIST*;
using LPLINECOUNTRYENTRY = LINECOUNTRYENTRY*;
using LPPHONECAPS = PHONECAPS*;
using LPPHONESTATUS = PHONESTATUS*;

// Also proves that DWORD is 4 bytes, on which the other layouts rest.
static_assert(sizeof(LINEDIALPARAMS) == 16);
// The total size matters beyond compatibility: Deliver copies lists and texts from sizeof(Fixed)
// onwards and reports that size as used when the buffer is too small.
static_assert(sizeof(LINEDEVCAPS) == 240);
// A size check alone would miss two swapped DWORDs, so chosen offsets are pinned as well. Only the
// named fields are tied down; others can still trade places unnoticed.
static_assert(offsetof(LINEDEVCAPS, dwPermanentLineID) == 28 && offsetof(LINEDEVCAPS, dwLineNameOffset) == 36);
static_assert(offsetof(LINEDEVCAPS, dwNumAddresses) == 48 && offsetof(LINEDEVCAPS, MinDialParams) == 156);
static_assert(offsetof(LINEDEVCAPS, dwDevSpecificSize) == 228 && offsetof(LINEDEVCAPS, dwLineFeatures) == 236);
static_assert(sizeof(LINEADDRESSCAPS) == 180);
static_assert(offsetof(LINEADDRESSCAPS, dwAddressOffset) == 20 && offsetof(LINEADDRESSCAPS, dwAddressFeatures) == 176);
static_assert(sizeof(LINEADDRESSSTATUS) == 64);
static_assert(offsetof(LINEADDRESSSTATUS, dwNumInUse) == 12 && offsetof(LINEADDRESSSTATUS, dwDevSpecificOffset) == 60);
static_assert(sizeof(LINECALLINFO) == 296);
static_assert(offsetof(LINECALLINFO, hLine) == 12 && offsetof(LINECALLINFO, DialParams) == 64);
static_assert(offsetof(LINECALLINFO, dwOrigin) == 80 && offsetof(LINECALLINFO, dwCallerIDFlags) == 108);
// 124 is the last field of the caller group (108 + 16), and 208 is the first field after all five
// groups (108 + 5 * 20).
static_assert(offsetof(LINECALLINFO, dwCallerIDNameOffset) == 124 && offsetof(LINECALLINFO, dwAppNameSize) == 208);
static_assert(offsetof(LINECALLINFO, dwDevSpecificOffset) == 292);
static_assert(sizeof(LINECALLSTATUS) == 36 && offsetof(LINECALLSTATUS, dwCallPrivilege) == 20);
static_assert(sizeof(LINECALLLIST) == 24);
static_assert(sizeof(LINECALLPARAMS) == 112);
// Eight DWORDs put DialParams at 32; its 16 bytes and the original address pair then lead to 56.
static_assert(offsetof(LINECALLPARAMS, DialParams) == 32 && offsetof(LINECALLPARAMS, dwDisplayableAddressSize) == 56);
static_assert(offsetof(LINECALLPARAMS, dwDevSpecificOffset) == 108);
static_assert(sizeof(VARSTRING) == 24);
// These sizes are the strides of the callers' tone arrays, so a wrong one would misread every
// element after the first.
static_assert(sizeof(LINEGENERATETONE) == 16 && sizeof(LINEMONITORTONE) == 20);
static_assert(sizeof(LINETRANSLATECAPS) == 44);
static_assert(sizeof(LINELOCATIONENTRY) == 68 && offsetof(LINELOCATIONENTRY, dwCountryID) == 52);
static_assert(sizeof(LINECARDENTRY) == 44 && offsetof(LINECARDENTRY, dwCardNumberDigits) == 12);
static_assert(sizeof(LINETRANSLATEOUTPUT) == 40 && offsetof(LINETRANSLATEOUTPUT, dwTranslateResults) == 36);
static_assert(sizeof(LINECOUNTRYLIST) == 24);
static_assert(sizeof(LINECOUNTRYENTRY) == 44 && offsetof(LINECOUNTRYENTRY, dwCountryNameOffset) == 16);
static_assert(sizeof(PHONECAPS) == 144);
static_assert(offsetof(PHONECAPS, dwPhoneNameOffset) == 36 && offsetof(PHONECAPS, dwHookSwitchDevs) == 48);
static_assert(offsetof(PHONECAPS, dwDevSpecificOffset) == 140);
static_assert(sizeof(PHONESTATUS) == 100);
// 52 closes the speaker group: 32 plus one 12-byte handset group, plus 8.
static_assert(offsetof(PHONESTATUS, dwHandsetHookSwitchMode) == 32 && offsetof(PHONESTATUS, dwSpeakerGain) == 52);
