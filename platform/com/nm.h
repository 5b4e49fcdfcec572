// The data-conferencing program's interfaces, as its manager, conferences, calls and channels answer
// them and as their sinks are called: typed once for the program's bridge and the program's stand-in.
// Texts are code page 1252, owned by the caller for the duration of a call.
#pragma once

#include "com/com.h"

extern const CLSID CLSID_NmManager;

struct INmConference;
struct INmCall;
struct INmChannel;
struct IEnumNmSharableApp;

// Conference states, call states, call types and address types.
inline constexpr int NM_CONFERENCE_IDLE = 0;
inline constexpr int NM_CONFERENCE_ACTIVE = 3;
inline constexpr int NM_CALL_INVALID = 0;
inline constexpr int NM_CALL_INIT = 1;
inline constexpr int NM_CALL_RING = 2;
inline constexpr int NM_CALL_REJECTED = 6;
inline constexpr int NM_CALL_CANCELED = 7;
inline constexpr int NM_CALL_T120 = 1;
inline constexpr int NM_ADDR_IP = 1;
inline constexpr int NM_ADDR_PORT = 0;  // the telephone call's data channel, named by its port
// Member and channel notifications.
inline constexpr int NM_MEMBER_ADDED = 0;
inline constexpr int NM_CHANNEL_ADDED = 0;
inline constexpr int NM_CHANNEL_REMOVED = 1;

struct INmManager : IUnknown {
  static const IID& kIid;
  virtual HRESULT Initialize(ULONG* options, ULONG* capabilities) = 0;
  virtual HRESULT CreateConference(INmConference** out, LPCSTR name, LPCSTR password, ULONG capabilities) = 0;
  virtual HRESULT CreateCall(INmCall** out, int callType, int addressType, LPCSTR address, INmConference* conference) = 0;
};

struct INmManagerNotify : IUnknown {
  static const IID& kIid;
  virtual HRESULT NmUI(int confirm) = 0;
  virtual HRESULT ConferenceCreated(INmConference* conference) = 0;
  virtual HRESULT CallCreated(INmCall* call) = 0;
};

struct INmConference : IUnknown {
  static const IID& kIid;
  virtual HRESULT Leave() = 0;
  virtual HRESULT GetMemberCount(ULONG* count) = 0;
};

struct INmConferenceNotify : IUnknown {
  static const IID& kIid;
  virtual HRESULT NmUI(int confirm) = 0;
  virtual HRESULT StateChanged(int state) = 0;
  virtual HRESULT MemberChanged(int notify, IUnknown* member) = 0;
  virtual HRESULT ChannelChanged(int notify, INmChannel* channel) = 0;
};

struct INmCall : IUnknown {
  static const IID& kIid;
  virtual HRESULT GetState(int* state) = 0;
  // The other end's address as the call's connection sees it (for a telephone call's data channel, the
  // channel's port name), copied into `address` (size bytes, terminated).
  virtual HRESULT GetAddress(LPSTR address, DWORD size) = 0;
  virtual HRESULT Accept() = 0;
  virtual HRESULT Cancel() = 0;
};

struct INmCallNotify : IUnknown {
  static const IID& kIid;
  virtual HRESULT NmUI(int confirm) = 0;
  virtual HRESULT StateChanged(int state) = 0;
  virtual HRESULT Failed(ULONG error) = 0;
  virtual HRESULT Accepted(INmConference* conference) = 0;
};

struct INmChannel : IUnknown {
  static const IID& kIid;
  // The channel's own interface id (INmChannelFt's or INmChannelAppShare's).
  virtual HRESULT GetInterface(IID* iid) = 0;
  // S_OK when both are the same channel.
  virtual HRESULT IsSameAs(INmChannel* other) = 0;
};

struct INmChannelFt : INmChannel {
  static const IID& kIid;
  // member null: every member. The transfer object is the caller's to release.
  virtual HRESULT SendFile(IUnknown** transfer, IUnknown* member, LPCSTR path, ULONG options) = 0;
};

struct INmSharableApp : IUnknown {
  static const IID& kIid;
  // The name is copied into `name` (size bytes, terminated).
  virtual HRESULT GetName(LPSTR name, DWORD size) = 0;
  virtual HRESULT GetHwnd(HWND* hwnd) = 0;
  virtual HRESULT GetState(int* state) = 0;
  virtual HRESULT SetState(int state) = 0;
};

struct IEnumNmSharableApp : IUnknown {
  static const IID& kIid;
  // S_FALSE when fewer than `count` were left.
  virtual HRESULT Next(ULONG count, INmSharableApp** apps, ULONG* fetched) = 0;
};

struct INmChannelAppShare : INmChannel {
  static const IID& kIid;
  virtual HRESULT EnumSharableApp(IEnumNmSharableApp** out) = 0;
};
