// The bridge to the data-conferencing program: its manager while a data conference is possible, the
// sinks of its conference and calls, and the lowering of the local video's sending rate while a data
// call is set up. A ringing data call is accepted only when it comes from the running call's peer;
// any other is cancelled. The program's settings are imposed while the manager exists and put back
// afterwards (CNetMeetingSettings).
//
// UI thread only; the program's notifications reach the sinks there.
#pragma once

#include <functional>
#include <memory>

#include "com/connpt.h"
#include "com/nm.h"
#include "framework/cstring.h"
#include "netmeeting_settings.h"

class CNetMeeting;

// A sink advised on one connection point of a source.
class CConnectionPointLink {
 public:
  CConnectionPointLink() = default;
  ~CConnectionPointLink();
  CConnectionPointLink(const CConnectionPointLink&) = delete;
  CConnectionPointLink& operator=(const CConnectionPointLink&) = delete;

  // The first failing result; the result of Advise on success.
  HRESULT Connect(IUnknown* source, REFIID iid, IUnknown* sink);
  // E_FAIL when not advised.
  HRESULT Disconnect();
  bool IsConnected() const { return m_dwCookie != kNoCookie; }

 private:
  static constexpr DWORD kNoCookie = 0xFFFFFFFF;
  IConnectionPointContainer* m_pContainer = nullptr;
  IConnectionPoint* m_pPoint = nullptr;
  DWORD m_dwCookie = kNoCookie;
};

// What the controller hears: the program's conference and call states, unchanged.
class IDataConferenceNotify {
 public:
  virtual ~IDataConferenceNotify() = default;
  virtual void OnConferenceStateChanged(int state) = 0;
  virtual void OnCallStateChanged(int state) = 0;
};

// The sink of one conference, holding its sharing and file-transfer channels.
class CNetMeetingConf : public qz::com::Object<INmConferenceNotify> {
 public:
  CNetMeetingConf(CNetMeeting* owner, INmConference* conference);
  // What going away does: the channels dropped, the conference left, the sink unadvised (which breaks
  // the conference's reference to it) and the conference released. The holder calls it before its
  // Release; once is enough.
  void Close();
  HRESULT SendFile(LPCSTR path);
  // One more reference each; null stays null.
  INmConference* GetConference();
  INmChannelAppShare* GetAppShareChannel();
  bool HasFileTransferChannel() const { return m_pFileTransferChannel != nullptr; }

  HRESULT NmUI(int) override { return S_OK; }
  HRESULT StateChanged(int state) override;
  HRESULT MemberChanged(int notify, IUnknown* member) override;
  HRESULT ChannelChanged(int notify, INmChannel* channel) override;

 protected:
  ~CNetMeetingConf() override;

 private:
  HRESULT OnChannelAdded(INmChannel* channel);
  HRESULT OnChannelRemoved(INmChannel* channel);

  CConnectionPointLink m_link;
  INmChannelAppShare* m_pAppShareChannel = nullptr;
  INmChannelFt* m_pFileTransferChannel = nullptr;
  CNetMeeting* m_pOwner;
  INmConference* m_pConference;
};

// The sink of one call.
class CNetMeetingCall : public qz::com::Object<INmCallNotify> {
 public:
  CNetMeetingCall(INmCall* call, CNetMeeting* owner);
  // What going away does: the rate restored, the sink unadvised and the call released; once is enough.
  void Close();
  HRESULT Accept();
  HRESULT Cancel();

  HRESULT NmUI(int) override { return S_OK; }
  HRESULT StateChanged(int state) override;
  HRESULT Failed(ULONG) override { return S_OK; }
  HRESULT Accepted(INmConference*) override { return S_OK; }

 protected:
  ~CNetMeetingCall() override;

 private:
  CNetMeeting* m_pOwner;
  INmCall* m_pCall;
  CConnectionPointLink m_link;
};

class CNetMeeting {
 public:
  // Makes the manager; the default makes the registered class. Tests give a recording one.
  using ManagerFactory = std::function<HRESULT(INmManager** out)>;
  // Lowers (1) or restores (2) the local video's sending rate.
  using VideoThrottle = std::function<void(int mode)>;

  CNetMeeting();
  virtual ~CNetMeeting();
  CNetMeeting(const CNetMeeting&) = delete;
  CNetMeeting& operator=(const CNetMeeting&) = delete;

  HRESULT Initialize(LPCSTR conferenceName, int addressType, int requested, LPCSTR userName, LPCSTR emailAddress,
                     IDataConferenceNotify* owner);
  HRESULT Shutdown();
  HRESULT PlaceCall(LPCSTR address);
  HRESULT LeaveConference();
  void CancelCall();
  HRESULT SendFile(LPCSTR path);
  // One more reference, the caller's to release; null without one.
  INmChannelAppShare* GetAppShareChannel();
  void ThrottleVideo(int mode);
  static void HideNetMeetingWindow();

  void SetManagerFactory(ManagerFactory factory) { m_factory = std::move(factory); }
  void SetVideoThrottle(VideoThrottle throttle) { m_throttle = std::move(throttle); }
  // The only address a ringing call is accepted from.
  void SetPeerAddress(LPCSTR address) { m_strPeerAddress = address != nullptr ? address : ""; }

  bool IsRunning() const { return m_pManager != nullptr; }
  IDataConferenceNotify* GetOwner() const { return m_pOwner; }
  CNetMeetingConf* GetConferenceSink() const { return m_pConferenceSink; }
  CNetMeetingSettings& GetSettings() { return *m_pSettings; }
  int GetAddressType() const { return m_nAddressType; }

  // The manager's notifications (through the nested sink).
  HRESULT ConferenceCreated(INmConference* conference);
  HRESULT CallCreated(INmCall* call);
  // Whether a ringing call comes from the running call's peer.
  bool IsFromPeer(INmCall* call) const;

 private:
  struct ManagerNotify : INmManagerNotify {
    explicit ManagerNotify(CNetMeeting* owner) : owner(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT NmUI(int) override { return S_OK; }
    HRESULT ConferenceCreated(INmConference* conference) override { return owner->ConferenceCreated(conference); }
    HRESULT CallCreated(INmCall* call) override { return owner->CallCreated(call); }
    CNetMeeting* owner;
    ULONG refs = 1;
  };
  static void ReleaseSink(CNetMeetingCall*& sink);
  static void ReleaseSink(CNetMeetingConf*& sink);

  INmManager* m_pManager = nullptr;
  ULONG m_nOptions = 0;
  ULONG m_nCapabilities = 0x31;
  CString m_strConferenceName;
  CString m_strUserName;
  std::unique_ptr<CNetMeetingSettings> m_pSettings;
  CNetMeetingConf* m_pConferenceSink = nullptr;
  CNetMeetingCall* m_pCreatedCallSink = nullptr;
  CNetMeetingCall* m_pPlacedCallSink = nullptr;
  IDataConferenceNotify* m_pOwner = nullptr;
  CConnectionPointLink m_link;
  int m_nAddressType = 0;
  CString m_strPeerAddress;
  ManagerFactory m_factory;
  VideoThrottle m_throttle;
  ManagerNotify m_notify{this};
};

// The data-conferencing program's main window (class "MPWClass..."), or null.
HWND FindNetMeetingWindow();
// Asks that window to close and ends the program's hidden window's loop ("ConfHiddenWindow...").
void CloseNetMeetingWindows();
