// The directory layer: logs the user on to one primary and up to three secondary directory servers,
// off again, and looks directory users up so that a call can be placed to their address. Progress
// goes into the shell properties "InternetConnecting" (1600) and "ILSLogonState" (1620), the status
// lines HKCU "...\qzv20\323Servers" "Actual1".."Actual10" and the failure record "DirectoryError".
// Completions come back through the callback queue (callback_queue.h), which applies them here.
//
// Threading: UI thread only; slot changes happen when the queue delivers, which is from its timer or
// from the delivery wait inside DirectoryLogOff.
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"

// Layer results.
inline constexpr int DIR_OK = 0;
inline constexpr int DIR_E_GENERAL = -1;
inline constexpr int DIR_E_ARGUMENT = -2;
inline constexpr int DIR_E_RESOLVE = -3;
inline constexpr int DIR_E_NOT_WANTED = -4;
inline constexpr int DIR_E_BUSY = -6;
inline constexpr int DIR_E_NO_SESSION = -8;
inline constexpr int DIR_E_NO_SLOT = -9;
inline constexpr int DIR_E_HANDLE = -10;
inline constexpr int DIR_E_START = -12;
inline constexpr int DIR_E_UNREACHABLE = -13;
inline constexpr int DIR_E_BAD_ANSWER = -14;

// Lookup mode the main dialog uses: by user name (e-mail address or "First Last").
inline constexpr int DIR_RESOLVE_BY_NAME = 3;

// Starts the session with the computer's address and logs on to the configured servers.
int DirectoryLogOn(LPCSTR localAddress);
// Logs off every server and ends the session: 0, -1 when ending the library failed, -8 without one.
int DirectoryLogOff();
int DirectoryLogOnServer(LPCSTR serverName, BOOL isPrimary, int* slotOut);
// Starts a lookup on the primary server and, when it is non-empty and differs, on secondServer.
int DirectoryResolve(int mode, LPCSTR userName, LPCSTR secondServer);
int DirectoryCancelResolve();
BOOL DirectoryIsResolving();

class IDirectoryHost;
class CCallbackQueue;

namespace qz::directory {

inline constexpr int kSlotIdle = 100;
inline constexpr int kSlotLoggingOff = 101;
inline constexpr int kSlotLoggingOn = 102;
inline constexpr int kSlotLoggedOn = 103;
inline constexpr int kSlotCount = 4;

// Status kinds of a slot's report.
inline constexpr int kStatusNotLoggedOn = 0;
inline constexpr int kStatusCancelled = 1;
inline constexpr int kStatusLoggedOn = 2;
inline constexpr int kStatusLoggingOn = 3;
inline constexpr int kStatusFailed = 4;

struct Slot {
  CString name;
  DWORD handle = 0;
  int state = kSlotIdle;
};

struct Session {
  bool started = false;
  DWORD client = 0;
  CCallbackQueue* queue = nullptr;
  int primaryIndex = 0;
  int secondaryIndex = 0;
  DWORD pendingLookup = 0;
  int lookupMode = 0;
  CString resolved;
  bool loggingOff = false;
  bool loggedOn = false;
  int completions = 0;
  DWORD lastDelivered = 0;
  int primaryCounter = 1;
  int secondaryCounter = 2;
  Slot slots[kSlotCount];
};

// The process's one session (for the queue and the tests).
Session& State();
// The installed host, else the default one.
IDirectoryHost& DirectoryHost();
// Writes slot `slot`'s report of `kind` (slot 0 the primary line, 1-3 the secondary line).
void ReportStatus(int slot, int kind);
// Advances the line's counter, writes "Actual<n>" and sets "ILSLogonState" to n.
void WriteStatusLine(bool primary, LPCSTR text);
void WriteDirectoryError(LPCSTR text);
// Runs the thread's messages until the event of `handle` was delivered (1) or `timeoutMs` passed
// (0); a quit message ends it with 0 and is posted again.
int WaitForDelivery(DWORD handle, DWORD timeoutMs);

}  // namespace qz::directory
