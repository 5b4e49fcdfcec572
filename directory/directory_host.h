// What the directory layer reaches outside itself: the main dialog's call, the message boxes, the
// resource strings, the computer's address, the beep and the reachability probe. The main dialog
// installs its own host; without one, boxes and strings go through the shell's usual routes and
// calls go nowhere.
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"

class IUlsClient;

class IDirectoryHost {
 public:
  virtual ~IDirectoryHost() = default;
  // The main dialog: place the call to a found user's address, or end the call that waited for one.
  virtual void PlaceCall(LPCSTR address) = 0;
  virtual void HangUp() = 0;
  // A box of string `id` with buttons `type`, dismissed with `dismissResult` when a call comes: the
  // button chosen.
  virtual int MessageBox(DWORD dismissResult, UINT id, UINT type) = 0;
  virtual CString LoadText(UINT id) = 0;
  // The computer's address by the host-address rule, without the dial-up check; "" when none.
  virtual CString LocalAddress() = 0;
  virtual void Beep() = 0;
  // On the reachability worker's thread: 1 when an HTTP GET of the URL answers 200-399.
  virtual BOOL Probe(LPCSTR url) = 0;
};

// The shell's own routes (boxes through ShowMessageBoxId, strings of the resource module).
IDirectoryHost& DefaultDirectoryHost();
// Where the shell's own host sends a found user's address and the hang-up of a failed lookup: the main
// dialog's call commands. Without a target (or with null functions) they go nowhere.
struct DirectoryCallTarget {
  void* context = nullptr;
  void (*placeCall)(void* context, LPCSTR address) = nullptr;
  void (*hangUp)(void* context) = nullptr;
};
void DirectorySetCallTarget(const DirectoryCallTarget& target);
// Null restores the default. Set while no directory session runs.
void DirectorySetHost(IDirectoryHost* host);
// The client library the layer drives; null gives the program's own (uls_library.h).
void DirectorySetClient(IUlsClient* client);
