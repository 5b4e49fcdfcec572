// The voice-first telephone connection: the two people talk on their telephone sets, the connection
// attaches to that call and then asks for, offers or accepts video on the same line. It never places
// or answers the voice call itself; its owner line only watches the call.
//
// Threading: UI thread only.
#pragma once

#include <memory>

#include "c324connection.h"

class C324TVCFConnectionWnd;

class C324TVCFConnection : public C324Connection {
  DECLARE_DYNAMIC(C324TVCFConnection)
  explicit C324TVCFConnection(IConnectionListener* listener);
  // Closes the owner line without hanging up (the sets talk on), then the window, then the call control.
  ~C324TVCFConnection() override;

  // 0 or E_FAIL.
  int Connect(LPCSTR lineName, BOOL highBandwidth) override;
  int RequiresVoiceSetup() override { return 0; }
  int CanChangeState(ConnectionState newState) override;
  int DoTransition(BOOL byUser, ConnectionState newState) override;

  C324TVCFConnectionWnd* GetLineWnd() const { return m_pLineWnd.get(); }

  // The transition table: the action for (current, requested), 0 for none.
  static int ActionFor(ConnectionState from, ConnectionState to);

 private:
  friend class C324TVCFConnectionWnd;
  int RunAction(int action, BOOL byUser);
  void Handset(bool on);

  std::unique_ptr<C324TVCFConnectionWnd> m_pLineWnd;
};

class C324TVCFConnectionWnd : public C324LineWnd {
 public:
  explicit C324TVCFConnectionWnd(C324TVCFConnection* owner);

  // One owner-line message (1126, 1134, 1141); 1 when it was one of them.
  BOOL OnLineMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  C324TVCFConnection* m_pConnection;
};
