// The Internet side's connection: drives the H.323 call control through the 13-state machine with its
// own table and 32 actions, and offers the bit-rate controls of a video call.
//
// Threading: UI thread only.
#pragma once

#include "connection.h"

class CInternetCallControl;

// Makes the Internet call control a connection drives; tests install a recording fake.
using InternetCallControlFactory = CInternetCallControl* (*)();
// Null: the real one.
void SetInternetCallControlFactory(InternetCallControlFactory factory);

class C323Connection : public CConnection {
  DECLARE_DYNAMIC(C323Connection)
  explicit C323Connection(IConnectionListener* listener);
  // Goes idle (hanging up any call), clears "323StackInitialized", releases the call control.
  ~C323Connection() override;

  // 0, or -1 when the call control could not be created (the connection then has none).
  int CreateCallControl(LPCSTR userName, LPCSTR email, LPCSTR directoryServer, LPCSTR localAddress, BOOL dialUp,
                        BOOL highBandwidth);

  LPCSTR GetLocalAddress() override;
  int CanRemoveVideo() override;
  int IsWaveDeviceInUse() override;
  int OnRemoteRinging() override;
  int CanChangeState(ConnectionState newState) override;
  int DoTransition(BOOL byUser, ConnectionState newState) override;
  void UpdateRemoteInfo() override;

  int SetDirectoryServer(LPCSTR name);
  int SetEmailAddress(LPCSTR address);
  // Bit rates in bit/s; 90 without call control.
  int SetBandwidth(DWORD rate);
  int GetBandwidth(DWORD* rate);
  int GetMaxBandwidth(DWORD* rate);
  int CanAdjustBandwidth();

  CInternetCallControl* GetInternetCallControl() const { return m_pInternet; }

  // The transition table: the action for (current, requested), 0 for none.
  static int ActionFor(ConnectionState from, ConnectionState to);

 private:
  int RunAction(int action, BOOL byUser);
  bool Place(int callState, int callMode);
  bool Answer(int callState, bool applyFirst);
  void Connected(int callState, int kind);

  CInternetCallControl* m_pInternet = nullptr;  // the base's call control
  CString m_strLocalAddress;
};
