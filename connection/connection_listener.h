// What a connection reports to its owner (the main dialog). None of the results is used by the
// connections.
//
// Threading: every call comes on the UI thread, from a request, an event or the connection's tick.
#pragma once

#include "base/wintypes.h"

class CConnection;

// Kinds of OnCallOffered.
inline constexpr int kOfferCall = 0;
inline constexpr int kOfferCallerInfo = 2;
inline constexpr int kOfferWithdrawn = 3;
// Media of an offer, kinds of OnConnected and OnDisconnected.
inline constexpr int kMediaVoice = 1;
inline constexpr int kMediaVideo = 2;
// OnLineStatus's statuses.
inline constexpr int kLineInUse = 1;
inline constexpr int kLineFree = 2;
inline constexpr int kLineVideoOffered = 3;
inline constexpr int kLineVideoDeclined = 4;
inline constexpr int kLineVideoConnected = 5;
inline constexpr int kLineVideoEnded = 6;
inline constexpr int kLineBackToVoice = 7;
inline constexpr int kLineRemoteRinging = 8;

class IConnectionListener {
 public:
  // The operations in their fixed slot order.
  virtual void OnCallOffered(CConnection* connection, int kind, LPCSTR name, LPCSTR address, LPCSTR alias,
                             int media) = 0;
  virtual void OnConnected(CConnection* connection, int kind) = 0;
  virtual void OnDisconnected(CConnection* connection, int kind, int reason) = 0;
  // transmit 1 for the microphone side, 0 for the received side.
  virtual void OnAudioLevel(CConnection* connection, int transmit, int active, BYTE level) = 0;
  virtual void OnLineStatus(CConnection* connection, int status) = 0;
  virtual void OnRetrain(LPARAM value) = 0;
  virtual void OnNewBitRate(LPARAM bitRate) = 0;
  virtual void OnChannelOpened(CConnection* connection) = 0;
  virtual void OnChannelClosed(CConnection* connection) = 0;
  virtual void OnLineQuality(LPARAM highWord, LPARAM value) = 0;

 protected:
  // The owner keeps its listener; nobody deletes one through this interface.
  ~IConnectionListener() = default;
};
