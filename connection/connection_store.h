// The connection property store: the call's and its media's shared state between the connection
// objects, the video and snapshot windows and the main dialog, with the process-wide helpers made
// with it (the OEM fix library's calls, the debug window, the TAPI application object).
//
// Threading: UI thread only, like the store itself.
#pragma once

#include <span>

#include "base/wintypes.h"

class CPropertyStore;

inline constexpr char kConnectionStoreRoot[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC";

enum class ConnectionDefault : BYTE { kFixed, kLumaro, kLxq };

struct ConnectionPropertyRow {
  WORD id;
  const char* valueName;
  bool integer;
  int scope;
  int intDefault;
  const char* textDefault;
  ConnectionDefault from;
  const char* keyPath;  // null: the store's root
};

// The declared rows, by id.
std::span<const ConnectionPropertyRow> ConnectionPropertyRows();

// The helpers that other parts of the program provide; each may be absent (null hooks do nothing).
struct ConnectionHelperHooks {
  // Creates the debug window with the title word and refresh interval and shows it minimised.
  void (*createDebugWindow)(LPCSTR title, UINT intervalMs) = nullptr;
  void (*destroyDebugWindow)() = nullptr;
  // Creates the TAPI application object and initialises it; its result is not checked.
  void (*createTapiApplication)(LPCSTR executable, LPCSTR programKey) = nullptr;
  // Shuts TAPI down through the object and deletes it.
  void (*destroyTapiApplication)() = nullptr;
};
// Replaces the hooks (a null pointer: none). Set before CreateConnectionProperties.
void SetConnectionHelperHooks(const ConnectionHelperHooks* hooks);

// Creates the store with every property loaded and the helpers; 1 when ready, 0 when the OEM fix
// library's initialisation answered 0 (the store then exists, without debug window or TAPI object).
int CreateConnectionProperties();
// Tears down what CreateConnectionProperties made, in any state it left: the TAPI object, the OEM
// library's exit call (only when its initialisation did not answer 0), the debug window, and the store,
// which saves its changed properties. Nothing happens when there is no store.
void DestroyConnectionProperties();

// The store, or null outside Create/Destroy.
CPropertyStore* GetConnectionStore();
