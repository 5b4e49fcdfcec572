/*
 * Builds and holds the process's one connection property store, together with the helpers made
 * alongside it. Creation walks the row table to declare each property, then calls the OEM library,
 * then makes the debug window and the TAPI object through the hooks. That order matters because
 * the library name and the debug window switch are read from the store itself. Teardown uses the
 * flags in g_state to choose which helpers to take down, and drops the store last.
 */
#include "connection_store.h"

#include <memory>
#include <string_view>

#include "shellbase/cpu_info.h"
#include "modules/modules.h"
#include "shellbase/property_store.h"

namespace {

constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";

// Shorthand for an integer row with a fixed default under the store's root. Rows whose default is
// computed are written out in full in the table.
constexpr ConnectionPropertyRow I(WORD id, const char* name, int scope, int def) {
  return {id, name, true, scope, def, nullptr, ConnectionDefault::kFixed, nullptr};
}
constexpr ConnectionPropertyRow S(WORD id, const char* name, int scope, const char* def) {
  return {id, name, false, scope, 0, def, ConnectionDefault::kFixed, nullptr};
}

// The ids have gaps (there is no 3 or 8), so a row must be found by its id field, not by its
// index.
constexpr ConnectionPropertyRow kRows[] = {
    I(1, "CallState", 2, 1),
    I(2, "LogoPlaying", 2, 0),
    I(4, "PauseVideo", 2, 0),
    I(5, "CallType", 2, 0),
    I(6, "CommHandle", 2, 0),
    S(7, "CallLogFile", 0, ""),
    S(10, "OemFixLibrary", 1, ""),
    I(11, "DebugWindow", 1, 0),
    I(12, "DebugWindowMinimized", 1, 1),
    I(13, "SnapShowSendActive", 2, 0),
    I(14, "SnapShotRecvActive", 2, 0),
    I(15, "LocalWindowHandle", 2, 0),
    I(16, "RemoteWindowHandle", 2, 0),
    I(17, "SnapQueryBeginSession", 2, 0),
    I(18, "PhotoSendInProgress", 2, 0),
    I(19, "PhotoRecvInProgress", 2, 0),
    I(20, "RemoteCameraLive", 2, 0),
    I(21, "LocalVideoPlaying", 2, 0),
    I(23, "PhotoLastSaveIndex", 1, 0),
    I(24, "323StackInitialized", 2, 0),
    I(25, "ReceiveOnly", 2, 0),
    I(26, "GuestDeclinedPhoto", 2, 0),
    I(27, "RemoteVideoPlaying", 2, 0),
    I(28, "RemoteEndpointVersion", 2, 0),
    I(29, "DirectX", 1, 1),
    I(30, "ConnectTimeOut", 1, 70),
    I(31, "RequestTimeOut", 1, 45),
    I(32, "SnapshotAlbumMaxLimit", 1, 36),
    I(33, "SendSnapTimeOut", 1, 5),
    I(34, "InternalChangeToSnapmode", 2, 3),
    I(35, "ArtboxInUse", 1, 1),
    S(36, "ArtboxPath", 1, ""),
    I(37, "ILSNewLogonState", 2, 0),
    I(38, "SnapshotSendAborted", 1, 0),
    I(39, "QueryAlbum", 2, 0),
    S(41, "TapiLineName", 4, "Velor Twinboard Modem Device"),
    I(43, "TapiMicGain", 4, 255),
    I(44, "EnableAudioIndicators", 4, 1),
    I(45, "AudioOperationMode", 4, 1),
    S(46, "SnapReceive", 4, ""),
    I(47, "GuestrRejectedPhoto", 2, 0),
    I(48, "324ConnectTimeOut", 1, 60),
    I(49, "324RequestTimeOut", 1, 30),
    I(50, "SnapshotrRcvInterrupted", 1, 0),
    I(54, "CameraControlsOpen", 2, 0),
    I(55, "RemoteRing", 2, 0),
    I(56, "Q931SetupTimeOut", 1, 35),
    I(57, "EnableRemoveVideo", 4, 0),
    I(58, "AudTxChanHandle", 2, 0),
    I(59, "AudRxChanHandle", 2, 0),
    I(60, "VidTxChanHandle", 2, 0),
    I(61, "VidRxChanHandle", 2, 0),
    {62, "Lumaro", true, 4, 0, nullptr, ConnectionDefault::kLumaro, kShellKey},
    {63, "LXQ", true, 4, 0, nullptr, ConnectionDefault::kLxq, kShellKey},
    I(64, "RemoteEndpointLXQ", 2, 0),
    I(65, "VideoEnding", 2, 0),
};

constexpr WORD kOemFixLibrary = 10;
constexpr WORD kDebugWindow = 11;

// The two helper flags record that a create hook was called, so that teardown calls only the
// matching destroy hooks.
struct State {
  std::unique_ptr<CPropertyStore> store;
  bool debugWindow = false;
  bool tapiApplication = false;
  bool oemDeclined = false;  // the OEM library's initialisation answered 0
};
State g_state;
ConnectionHelperHooks g_hooks;

// The OEM library is named by a registry value, so only a bare file name is taken: the module search
// then finds it among the program's own modules and folders, never in the current folder or a path the
// value chose.
HMODULE LoadOemLibrary() {
  LPCSTR name = g_state.store->GetString(kOemFixLibrary);
  // The default name is empty, which means there is no library to load.
  if (!name || !*name) return nullptr;
  std::string_view text(name);
  // The colon is refused too, since "C:fix.dll" names a drive without any slash. "fix.dll" passes;
  // "sub\fix.dll" and ".." do not.
  if (text.find_first_of("\\/:") != std::string_view::npos || text == "." || text == "..") return nullptr;
  return LoadLibraryA(name);
}

}  // namespace

std::span<const ConnectionPropertyRow> ConnectionPropertyRows() { return kRows; }

void SetConnectionHelperHooks(const ConnectionHelperHooks* hooks) {
  // The hooks are copied, so the caller's structure need not outlive the call.
  g_hooks = hooks ? *hooks : ConnectionHelperHooks{};
}

CPropertyStore* GetConnectionStore() { return g_state.store.get(); }

int CreateConnectionProperties() {
  // A repeated call keeps the existing store and repeats the first answer: 0 after the OEM library
  // declined, otherwise 1.
  if (g_state.store) return g_state.oemDeclined ? 0 : 1;
  g_state = State{};
  g_state.store = std::make_unique<CPropertyStore>(kConnectionStoreRoot);
  CPropertyStore& store = *g_state.store;
  for (const ConnectionPropertyRow& row : kRows) {
    if (row.integer) {
      int def = row.intDefault;
      // The table is constexpr, so defaults that depend on the machine can only be worked out
      // here, at run time.
      if (row.from == ConnectionDefault::kLumaro) def = IsLumaroCpu() ? 1 : 0;
      if (row.from == ConnectionDefault::kLxq) def = IsLXQSupported() ? 1 : 0;
      store.CreateInt(row.id, def, row.scope, row.valueName, row.keyPath);
    } else {
      store.CreateString(row.id, row.textDefault, row.scope, row.valueName, row.keyPath);
    }
  }

  if (HMODULE oem = LoadOemLibrary()) {
    auto init = reinterpret_cast<int (*)()>(GetProcAddress(oem, "OEMFIX_InitInstance"));
    // A library without this export counts as no objection, and creation goes on.
    if (init && init() == 0) {
      g_state.oemDeclined = true;  // the library stays loaded, as its maker expects
      // Leaving here keeps both helper flags false, so teardown skips their destroy hooks.
      return 0;
    }
    FreeLibrary(oem);
  }

  if (store.GetInt(kDebugWindow) != 0 && g_hooks.createDebugWindow) {
    g_hooks.createDebugWindow("Ombrel", 250);
    g_state.debugWindow = true;
  }
  if (g_hooks.createTapiApplication) {
    g_hooks.createTapiApplication("qz30.exe", "SOFTWARE\\Velor\\Ombrel\\3.3.0.X");
    g_state.tapiApplication = true;
  }
  return 1;
}

void DestroyConnectionProperties() {
  if (!g_state.store) return;
  if (g_state.tapiApplication && g_hooks.destroyTapiApplication) g_hooks.destroyTapiApplication();
  g_state.tapiApplication = false;
  if (!g_state.oemDeclined) {
    // LoadOemLibrary reads the name from the store, so this step has to come before the state is
    // reset.
    if (HMODULE oem = LoadOemLibrary()) {
      if (auto exitFn = reinterpret_cast<void (*)()>(GetProcAddress(oem, "OEMFIX_ExitInstance"))) exitFn();
      FreeLibrary(oem);
    }
  }
  if (g_state.debugWindow && g_hooks.destroyDebugWindow) g_hooks.destroyDebugWindow();
  // The fresh State also clears the flags, so a later create starts from nothing.
  g_state = State{};  // deleting the store saves its changed properties
}
