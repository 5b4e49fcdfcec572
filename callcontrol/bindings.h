// Run-time binding of the back-end modules. Each module has one process-wide binding: its module
// handle, a use count and the typed table of its entry points. Acquire loads and binds it on first use
// (a missing required export fails the whole binding; a missing optional one leaves its entry null)
// and counts further users; the release that takes the count to 0 frees the module.
//
// Acquire and release belong to the UI thread (inside Create and Release of the call controls and
// video objects); a lock keeps them whole all the same. The entry points may be read from any thread
// while the binding is held.
#pragma once

#include <string>
#include <vector>

#include "backendapi.h"
#include "base/wintypes.h"
#include "modules/modules.h"

namespace cfx {

enum class Backend { Comm, Zqv, Kesh, Halvor, Morvek, Quenby };
inline constexpr Backend kAllBackends[] = {Backend::Comm,   Backend::Zqv,    Backend::Kesh,
                                           Backend::Halvor, Backend::Morvek, Backend::Quenby};

struct BackendExport {
  const char* name;
  bool required;
};

// The module's exports in lookup order: the required ones, then the optional ones.
std::vector<BackendExport> BackendExports(Backend backend);
// The file name a module is loaded by; empty for the comm module, whose name is configured.
std::string BackendFileName(Backend backend);
// The result an acquirer gives when this module does not bind.
int BackendFailureCode(Backend backend);
// The binding's state (for the acquirers' clean-up checks and tests).
int BackendUseCount(Backend backend);
HMODULE BackendModule(Backend backend);
// A bound entry point by export name; null while unbound, for a missing optional export, or an
// unknown name.
FARPROC BackendEntry(Backend backend, const char* name);

// Each acquire returns the module handle, or null when the module does not load or lacks a required
// export. The comm module is named by the configuration: only a bare file name is taken, found like
// any module (built-in table, program folder, system folder); a name with a path or a drive is
// refused, so a registry value cannot point the program at code elsewhere.
HMODULE AcquireComm(const char* fileName);
HMODULE AcquireZqv();
HMODULE AcquireKesh();
HMODULE AcquireHalvor();
HMODULE AcquireMorvek();
HMODULE AcquireQuenby();
// Generic form of the five fixed-name acquires (the comm module needs its name: use AcquireComm).
HMODULE Acquire(Backend backend);
// A release without a matching acquire changes nothing.
void Release(Backend backend);

// The entry points; all null while the module is unbound.
const CommApi& Comm();
const ZqvApi& Zqv();
const KeshApi& Kesh();
const HalvorApi& Halvor();
const MorvekApi& Morvek();
const QuenbyApi& Quenby();

}  // namespace cfx
