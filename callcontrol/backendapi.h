// The entry points of the six back-end modules the program binds at run time, in the order they are
// looked up, with the records that cross into them. Records are read and written field by field; a
// struct that crosses whole has its layout fixed here. backends/README.md states what each module owes.
//
// Every list is an X-macro of X(name, result, parameters): the binding, the typed entry-point tables
// and the recording fakes are all made from it, so they cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"

// Opaque handles the back ends give out; the program only passes them back.
using SMSESSION = struct SmSessionTag*;
using SMCALL = struct SmCallTag*;
using H323SESSION = struct H323SessionTag*;
using H323STREAM = struct H323StreamTag*;
using ZQVHANDLE = struct ZqvInstanceTag*;
using KESHHANDLE = struct KeshHandleTag*;
using KESHREG = struct KeshRegistrationTag*;

// The session manager's advise function: (message, call, datum, extra), on a thread of its own. For
// a call request the datum points to a caller record and extra is its size in bytes; for the remote
// capabilities (52) the datum points to a capability report and extra is its size.
using SmAdviseFn = void (*)(DWORD message, SMCALL call, LPARAM datum, LPARAM extra);
// The H.245 indications of a call: (context, message, status, value, value, record, record size).
using SmSessionCallbackFn = void (*)(void* context, DWORD message, DWORD status, DWORD_PTR value1, DWORD_PTR value2,
                                     const void* record, DWORD recordSize);
// The video control's callback: (object, ZQV_CB_ code, a, b), on a thread of its own.
using ZqvCallbackFn = LRESULT (*)(void* object, int code, LPARAM a, LPARAM b);
// The modem call control's event callback: (context, event, data, extra); the program's result for the
// event (non-zero where it could not act on it, as on a video connection whose channels failed).
using KeshCallbackFn = DWORD (*)(void* context, DWORD event, DWORD data, DWORD extra);

// H.323 comm module (its file name is configured).
#define QZ_COMM_REQUIRED(X)                                                                               \
  X(H323Init, LONG, (LPCSTR settingsPath, const void* commBlock, DWORD a, DWORD b, H323SESSION* session)) \
  X(H323OpenStream, LONG, (H323SESSION session, DWORD receive, void* channelBlock, H323STREAM* stream))   \
  X(H323CloseStream, LONG, (H323STREAM stream))                                                           \
  X(H323ShutDown, LONG, (H323SESSION session))                                                            \
  X(H323SessionIOControl, LONG, (H323SESSION session, DWORD code, const void* data, DWORD size))
#define QZ_COMM_OPTIONAL(X)

// zqv.dll, the video communication control.
#define QZ_ZQV_REQUIRED(X)                                                                                    \
  X(zqvCreate, ZQVHANDLE, (LPCSTR settingsPath, LPCSTR instanceName))                                         \
  X(zqvRelease, int, (ZQVHANDLE instance))                                                                    \
  X(zqvRegisterCallback, int, (ZQVHANDLE instance, ZqvCallbackFn function, void* object))                     \
  X(zqvRegisterHwnd, int, (ZQVHANDLE instance, HWND window, DWORD flags, DWORD display, DWORD fourcc))        \
  X(zqvRegisterHwndEx, int,                                                                                   \
    (ZQVHANDLE instance, HWND window, DWORD flags, DWORD width, DWORD height, DWORD display, DWORD fourcc))   \
  X(zqvUnRegisterHwnd, int, (ZQVHANDLE instance))                                                             \
  X(zqvLineMakeCall, int, (ZQVHANDLE instance, LPCSTR number))                                                \
  X(zqvLineAnswerCall, int, (ZQVHANDLE instance))                                                             \
  X(zqvLineDrop, int, (ZQVHANDLE instance))                                                                   \
  X(zqvStartSendingVideoEx, int,                                                                              \
    (ZQVHANDLE instance, DWORD flags, DWORD fourcc, DWORD bitRate, DWORD qualityAndPeriod, DWORD altFourcc,   \
     DWORD reserved, LPARAM channel, DWORD stillWidth, DWORD stillHeight))                                    \
  X(zqvResizeVideo, int, (ZQVHANDLE instance))                                                                \
  X(zqvStopSendingVideo, int, (ZQVHANDLE instance))                                                           \
  X(zqvGetLastCommError, int, (ZQVHANDLE instance))                                                           \
  X(zqvGrabFrame, int, (ZQVHANDLE instance, LPARAM a, LPARAM b, LPARAM c, LPARAM d, LPARAM e, DWORD fourcc))  \
  X(zqvDrawFrame, int, (ZQVHANDLE instance, LPARAM a, LPARAM b, LPARAM c, LPARAM d, DWORD fourcc))            \
  X(zqvSendStill, int, (ZQVHANDLE instance, LPARAM a, LPARAM b))                                              \
  X(zqvStopStill, int, (ZQVHANDLE instance))                                                                  \
  X(zqvControl, int, (ZQVHANDLE instance, int code, LPARAM v1, LPARAM v2, LPARAM v3, LPARAM v4))              \
  X(zqvAvicap, LRESULT, (ZQVHANDLE instance, UINT message, WPARAM wParam, LPARAM lParam))                     \
  X(zqvcapCreateCaptureWindow, HWND,                                                                          \
    (ZQVHANDLE instance, LPCSTR name, DWORD style, int x, int y, int width, int height, HWND parent, int id)) \
  X(zqvcapGetDriverDescription, BOOL,                                                                         \
    (ZQVHANDLE instance, int index, LPSTR name, int nameSize, LPSTR version, int versionSize))                \
  X(zqvGetVideoMode, int, (ZQVHANDLE instance))
#define QZ_ZQV_OPTIONAL(X)

struct BITMAPINFOHEADER;
// The record ZQV_CNTL_CONVERT_BITMAP converts through (v1 its address, v2 the source's upper-cased
// FOURCC). The caller fills the source and prepares the target header (compression, bit count, 1 plane,
// room for 256 colours at 8 bits); the control completes the header and stores bits it allocated with
// malloc, which the program frees with free.
struct VfxConvertRecord {
  const BITMAPINFOHEADER* sourceHeader;
  const void* sourceBits;
  BITMAPINFOHEADER* targetHeader;
  void* targetBits;
};
static_assert(sizeof(VfxConvertRecord) == 4 * sizeof(void*));
// The picture of the camera's snapshot button that zqv.dll reports with ZQV_CB_FOTREL_SNAPSHOT (b its
// address, valid during the call): the header's length (a 40-byte header and its colour table), the
// header and the bits, in the camera's layout.
struct VfxFotrelSnapshot {
  uint32_t headerLength;
  const void* header;
  const void* bits;
};

// kesh20.dll, the modem call control.
#define QZ_KESH_REQUIRED(X)                                          \
  X(KESH_Open, KESHHANDLE, (KeshCallbackFn callback, void* context)) \
  X(KESH_Close, int, (KESHHANDLE handle))                            \
  X(KESH_StartVideo, int, (KESHHANDLE handle, LPSTR number))         \
  X(KESH_AnswerVideo, int, (KESHHANDLE handle, BOOL accept))         \
  X(KESH_StopVideo, int, (KESHHANDLE handle, DWORD how))             \
  X(KESH_IsVoiceCallActive, int, (KESHHANDLE handle))                \
  X(KESH_SetVolumeControl, int, (KESHHANDLE handle, DWORD volume))   \
  X(KESH_GetVolume, int, (KESHHANDLE handle, DWORD * volume))        \
  X(KESH_MuteAudio, int, (KESHHANDLE handle))                        \
  X(KESH_GetMuteState, int, (KESHHANDLE handle))                     \
  X(KESH_UnMuteAudio, int, (KESHHANDLE handle))                      \
  X(KESH_RegisterVoiceApp, KESHREG, (HWND window, DWORD deviceId))   \
  X(KESH_SetModemType, int, (DWORD type))                            \
  X(KESH_HookSwitchControl, int, (DWORD value))                      \
  X(KESH_DeRegisterVoiceApp, int, (KESHREG registration))            \
  X(KESH_SetVoiceCallState, int, (KESHREG registration, DWORD state))
#define QZ_KESH_OPTIONAL(X)                                                          \
  X(KESH_LipSyncEnable, int, (KESHHANDLE handle))                                    \
  X(KESH_T120Enable, int, (BOOL enable))                                             \
  X(KESH_LipSyncDisable, int, (KESHHANDLE handle))                                   \
  X(KESH_GetMicGain, int, (KESHHANDLE handle, DWORD * gain))                         \
  X(KESH_SetMicGain, int, (KESHHANDLE handle, DWORD gain))                           \
  X(KESH_SetAudioDuplex, int, (KESHHANDLE handle, DWORD value))                      \
  X(KESH_GetAudioDuplex, int, (KESHHANDLE handle, DWORD * value))                    \
  X(KESH_SetVoxSensitivity, int, (KESHHANDLE handle, DWORD value))                   \
  X(KESH_GetVoxSensitivity, int, (KESHHANDLE handle, DWORD * value))                 \
  X(KESH_GetCurrentLineSpeed, int, (KESHHANDLE handle, DWORD * speed))               \
  X(KESH_GetVolumeRange, int, (KESHHANDLE handle, DWORD * minimum, DWORD * maximum)) \
  X(KESH_GetAudioVisualIndicators, int, (KESHHANDLE handle, const BYTE** block))

// halvor.dll, the H.323 session manager (63 required, 7 optional).
#define QZ_HALVOR_REQUIRED(X)                                                                                     \
  X(smCreate, SMSESSION, ())                                                                                      \
  X(smRelease, LONG, (SMSESSION sm))                                                                              \
  X(smSetAutoAnswer, LONG, (SMSESSION sm, DWORD value))                                                           \
  X(smGetAutoAnswer, LONG, (SMSESSION sm, DWORD * value))                                                         \
  X(smSetAutoReject, LONG, (SMSESSION sm, DWORD value))                                                           \
  X(smGetAutoReject, LONG, (SMSESSION sm, DWORD * value))                                                         \
  X(smSetUserName, LONG, (SMSESSION sm, LPCSTR text))                                                             \
  X(smGetUserName, LONG, (SMSESSION sm, LPSTR buffer, DWORD * size))                                              \
  X(smSetProductID, LONG, (SMSESSION sm, LPCSTR text))                                                            \
  X(smGetProductID, LONG, (SMSESSION sm, LPSTR buffer, DWORD * size))                                             \
  X(smSetCanonicalName, LONG, (SMSESSION sm, LPCSTR text))                                                        \
  X(smGetCanonicalName, LONG, (SMSESSION sm, LPSTR buffer, DWORD * size))                                         \
  X(smSetNonStandardData, LONG, (SMSESSION sm, const void* parameter))                                            \
  X(smGetNonStandardData, LONG, (SMSESSION sm, void* parameter))                                                  \
  X(smSetVendorInfo, LONG, (SMSESSION sm, const void* vendor))                                                    \
  X(smGetVendorInfo, LONG, (SMSESSION sm, void* vendor))                                                          \
  X(smSetAliasNames, LONG, (SMSESSION sm, LPCSTR names))                                                          \
  X(smGetAliasNames, LONG, (SMSESSION sm, LPSTR buffer, DWORD * size))                                            \
  X(smSetSessionAdvise, LONG, (SMSESSION sm, SmAdviseFn advise))                                                  \
  X(smSetMediaDataTypes, LONG, (SMSESSION sm, const void* types, DWORD count))                                    \
  X(smGetMediaDataTypes, LONG, (SMSESSION sm, void* types, DWORD* count))                                         \
  X(smSetCallTimeouts, LONG, (SMSESSION sm, DWORD connect, DWORD answer))                                         \
  X(smGetCallTimeouts, LONG, (SMSESSION sm, DWORD * connect, DWORD * answer))                                     \
  X(smSetEnableMultipoint, LONG, (SMSESSION sm, DWORD value))                                                     \
  X(smGetEnableMultipoint, LONG, (SMSESSION sm, DWORD * value))                                                   \
  X(smSetForceHalfDuplex, LONG, (SMSESSION sm, DWORD value))                                                      \
  X(smGetForceHalfDuplex, LONG, (SMSESSION sm, DWORD * value))                                                    \
  X(smSetVideoType, LONG, (SMSESSION sm, DWORD value))                                                            \
  X(smStartListen, LONG, (SMSESSION sm, const void* address))                                                     \
  X(smStopListen, LONG, (SMSESSION sm, DWORD value))                                                              \
  X(smGetListenAddrs, LONG, (SMSESSION sm, void* addresses, DWORD* count))                                        \
  X(smAcceptCall, LONG, (SMSESSION sm, SMCALL offered, void* acceptBlock, BOOL accept, DWORD reason))             \
  X(smHangupCall, LONG, (SMSESSION sm, SMCALL call, DWORD value))                                                 \
  X(smMakeCall, LONG, (SMSESSION sm, void* setupBlock))                                                           \
  X(scTransmitAudio, LONG, (SMCALL call))                                                                         \
  X(scStopTransmitAudio, LONG, (SMCALL call))                                                                     \
  X(scSetAudioVolume, LONG, (SMCALL call, DWORD volume))                                                          \
  X(scGetAudioVolume, LONG, (SMCALL call, DWORD * volume))                                                        \
  X(scIncreaseVolume, LONG, (SMCALL call, DWORD step))                                                            \
  X(scDecreaseVolume, LONG, (SMCALL call, DWORD step))                                                            \
  X(scMuteAudio, LONG, (SMCALL call, DWORD value))                                                                \
  X(scUnMuteAudio, LONG, (SMCALL call, DWORD value))                                                              \
  X(scGetFullDuplex, LONG, (SMCALL call, DWORD * value))                                                          \
  X(scSetVoiceActThreshold, LONG, (SMCALL call, DWORD value))                                                     \
  X(scGetVoiceActThreshold, LONG, (SMCALL call, DWORD * value))                                                   \
  X(scGetPeerAddress, LONG, (SMCALL call, void* address))                                                         \
  X(scGetLocalAddress, LONG, (SMCALL call, void* address))                                                        \
  X(scRequestVideoChannel, LONG, (SMCALL call, DWORD value))                                                      \
  X(scOpenVideoChannel, LONG, (SMCALL call, DWORD value))                                                         \
  X(scOpenVideoChannelRequest, LONG, (SMCALL call, DWORD value))                                                  \
  X(scCloseVideoChannel, LONG, (SMCALL call, DWORD value))                                                        \
  X(scH245CloseChannel, LONG, (SMCALL call, DWORD channel))                                                       \
  X(scH245CloseChannelResponse, LONG, (SMCALL call, DWORD channel, DWORD value))                                  \
  X(scH245OpenChannel, LONG,                                                                                      \
    (SMCALL call, SMCALL second, DWORD * channel, DWORD mediaType, DWORD a, DWORD b, const void* capability,      \
     const void* address, DWORD c, DWORD maxBitRate, void* channelBlock))                                         \
  X(scH245AcceptChannel, LONG,                                                                                    \
    (SMCALL call, DWORD channel, const void* rtpAddress, const void* rtcpAddress, DWORD maxBitRate))              \
  X(scH245RejectChannel, LONG, (SMCALL call, DWORD channel, DWORD cause))                                         \
  X(scH245MiscellaneousCommand, LONG, (SMCALL call, SMCALL second, DWORD value, const void* command, DWORD size)) \
  X(scH245MiscellaneousIndication, LONG,                                                                          \
    (SMCALL call, SMCALL second, DWORD value, const void* indication, DWORD size))                                \
  X(scH245RequestMode, LONG, (SMCALL call, SMCALL second, DWORD value, const void* modes, DWORD size))            \
  X(scH245RequestModeResponse, LONG, (SMCALL call, SMCALL second, DWORD answer))                                  \
  X(scH245SendNonStandardMessage, LONG, (SMCALL call, SMCALL second, DWORD kind, const void* parameter))          \
  X(scH245FlowControl, LONG, (SMCALL call, DWORD channel, DWORD bitRate))                                         \
  X(scRegisterSessCallback, LONG, (SMCALL call, void* context, SmSessionCallbackFn callback))
#define QZ_HALVOR_OPTIONAL(X)                                 \
  X(scSetMicGain, LONG, (SMCALL call, DWORD gain))            \
  X(scGetMicGain, LONG, (SMCALL call, DWORD * gain))          \
  X(scSetVoxSensitivity, LONG, (SMCALL call, DWORD value))    \
  X(scGetVoxSensitivity, LONG, (SMCALL call, DWORD * value))  \
  X(scGetAudioHalfDuplex, LONG, (SMCALL call, DWORD * value)) \
  X(scSetAudioHalfDuplex, LONG, (SMCALL call, DWORD value))   \
  X(scGetVisualIndicatorPointer, LONG, (SMCALL call, const BYTE** block))

// morvek.dll, the audio media stack.
#define QZ_MORVEK_REQUIRED(X)        \
  X(GetAudioMediaStackType, int, ()) \
  X(SetAudioMediaOverride, int, (int value))
#define QZ_MORVEK_OPTIONAL(X)

// quenby.dll, the capability store. A capability table it gives out is an array of `count` pointers
// to 72-byte records, the array and each record allocated with malloc; the program frees them with
// free (one allocator serves every module of the process).
#define QZ_QUENBY_REQUIRED(X)                                                                                 \
  X(CreateRegStringValue, LONG, (LPCSTR key, LPCSTR name, LPCSTR value))                                      \
  X(CreateRegNumValue, LONG, (LPCSTR key, LPCSTR name, DWORD value))                                          \
  X(GetRegNumValue, LONG, (LPCSTR key, LPCSTR name, DWORD * value))                                           \
  X(GetRegStringValue, LONG, (LPCSTR key, LPCSTR name, LPSTR buffer, DWORD * size))                           \
  X(GetNumSubkeys, LONG, (LPCSTR key, DWORD * count))                                                         \
  X(GetSubkeyString, LONG, (LPCSTR key, LPCSTR subKey, DWORD index, LPSTR buffer, DWORD * size, DWORD flags)) \
  X(GetRegCapability, LONG, (LPCSTR key, LPCSTR name, void* record))                                          \
  X(CreateRegCapability, LONG, (LPCSTR key, LPCSTR name, const void* record))                                 \
  X(IsCapInteroperable, int, (const void* local, const void* remote, void* result))                           \
  X(IsVideoCapInteroperable, int, (const void* local, const void* remote, void* result))                      \
  X(GetRegCapTable, LONG, (LPCSTR servicesKey, LPCSTR root, LPCSTR service, void*** table, int* count, DWORD flags))
#define QZ_QUENBY_OPTIONAL(X)

// Typed entry-point tables: one member per export, null while unbound (an optional one stays null
// when the module lacks it).
#define QZ_BACKEND_TYPE(name, result, params) using name##_fn = result(*) params;
#define QZ_BACKEND_MEMBER(name, result, params) name##_fn name = nullptr;
#define QZ_BACKEND_API(Struct, REQUIRED, OPTIONAL) \
  struct Struct {                                  \
    REQUIRED(QZ_BACKEND_TYPE)                      \
    OPTIONAL(QZ_BACKEND_TYPE)                      \
    REQUIRED(QZ_BACKEND_MEMBER)                    \
    OPTIONAL(QZ_BACKEND_MEMBER)                    \
  };

QZ_BACKEND_API(CommApi, QZ_COMM_REQUIRED, QZ_COMM_OPTIONAL)
QZ_BACKEND_API(ZqvApi, QZ_ZQV_REQUIRED, QZ_ZQV_OPTIONAL)
QZ_BACKEND_API(KeshApi, QZ_KESH_REQUIRED, QZ_KESH_OPTIONAL)
QZ_BACKEND_API(HalvorApi, QZ_HALVOR_REQUIRED, QZ_HALVOR_OPTIONAL)
QZ_BACKEND_API(MorvekApi, QZ_MORVEK_REQUIRED, QZ_MORVEK_OPTIONAL)
QZ_BACKEND_API(QuenbyApi, QZ_QUENBY_REQUIRED, QZ_QUENBY_OPTIONAL)

#undef QZ_BACKEND_API
#undef QZ_BACKEND_MEMBER
#undef QZ_BACKEND_TYPE
