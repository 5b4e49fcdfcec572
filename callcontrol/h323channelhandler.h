// CH323ChannelHandler: the one H.323 channel handler of the process. It keeps the call's video
// channels, receives every H.245 indication of the call from the session manager (SessionCallback),
// relays what belongs to the video layer to the video objects, sends the program's non-standard
// messages and the video control's H.245 requests (the control entry of its comm block).
//
// It is built on first use and never destroyed, so a late back-end thread never meets a destroyed
// handler. The session manager and the video control know it only by its token.
#pragma once

#include <array>
#include <atomic>

#include "channelhandler.h"
#include "records.h"

// What the handler needs of the registered H.323 call control.
class CH323CallSide {
 public:
  virtual ~CH323CallSide() = default;
  virtual int IsConnected() = 0;
  virtual void HandleOpenChannel(const cfx::SmOpenAck& ack) = 0;
  // Null when the session manager gave no record.
  virtual void HandleOpenChannelRequest(const cfx::SmOpenRequest* request) = 0;
  virtual bool IsVideoOffered() const = 0;
  // The peer closed its video channel (the session manager's message 47).
  virtual void OnPeerVideoClosed() = 0;
  virtual void PostEvent(int code, LPARAM datum) = 0;
  virtual cfx::T35Triple OwnTriple() const = 0;
  virtual DWORD RemoteVersion() = 0;
  virtual int SendFlowControlPdu(DWORD channel, DWORD code, DWORD parameter) = 0;
  // The peer accepted our flow-control request with this parameter (rate unit x 100).
  virtual void OnFlowControlAccepted(DWORD parameter) = 0;
};

class CH323ChannelHandler : public CChannelHandler {
 public:
  static CH323ChannelHandler& Instance();

  void SessionCallback(DWORD message, DWORD status, DWORD_PTR value1, DWORD_PTR value2, const void* record,
                       DWORD recordSize) override;
  int CreateChannel(CChannel** channel, int direction, void* block) override;
  int RemoveChannel(CChannel* channel) override;
  int OpenChannel(CChannel* channel, DWORD value, int mediaType, const void* capability) override;
  int CloseChannel(CChannel* channel) override;
  int IsConnected() override;

  BOOL AddCallSide(CH323CallSide* side) { return CallControls().AddTail(side); }
  BOOL RemoveCallSide(CH323CallSide* side) { return CallControls().Remove(side); }

  // The context and function given to scRegisterSessCallback.
  void* SessionContext() const;
  static void SessionCallbackThroughToken(void* context, DWORD message, DWORD status, DWORD_PTR value1,
                                          DWORD_PTR value2, const void* record, DWORD recordSize);
  // The control entry of the comm block.
  static LONG ControlEntry(void* commBlock, DWORD kind, const void* record, DWORD_PTR value);

  // Calls `use` with the first registered call control, under its list's lock; false when none.
  bool WithCallSide(const std::function<void(CH323CallSide&)>& use);
  // Calls `use` with the channel of that number, under the channel list's lock; false when none.
  bool WithChannel(DWORD number, const std::function<void(CChannel&)>& use);

 private:
  CH323ChannelHandler();
  void OnNonStandardMessage(CH323CallSide& side, const cfx::ProgramMessage& m);
  void OnMiscellaneousCommand(const cfx::SmMiscCommand& command);
  void OnFlowControl(CH323CallSide& side, const cfx::SmFlowControl& command);
  void OnRequestMode(const uint8_t* request, size_t size);
  void AcknowledgeThroughLocalVideo(DWORD codeValue, DWORD parameter);
  LONG Control(DWORD kind, const void* record, DWORD_PTR value);
  // A 16-byte record handed to the video objects; they read it after the relay returns, so the
  // handler keeps the last few instead of giving out one it would have to free.
  uint32_t* NextRecord();

  DWORD m_dwToken = 0;
  std::array<std::array<uint32_t, 4>, 8> m_records{};
  std::atomic<unsigned> m_nextRecord{0};
};
