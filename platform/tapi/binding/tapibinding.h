// The telephony functions bound at run time from TAPI32.DLL, as the system reaches them: qztapi::name
// has the signature of the platform's function of that name. The module is loaded by its bare name on
// first use (built-in modules first, then the program's and the system folder) and every function of
// the list looked up; while the module or a function is missing, a call gives LINEERR_OPERATIONUNAVAIL,
// PHONEERR_OPERATIONUNAVAIL or TAPIERR_REQUESTFAILED (by the function's kind) and calls nothing.
//
// Thread safety: any thread; the binding is made once under a lock, and Unbind must not race calls.
#pragma once

#include "modules/modules.h"
#include "tapi/tapi.h"

namespace qztapi {

inline constexpr char kModuleName[] = "TAPI32.DLL";

enum class Slot : int {
#define QZ_TAPI_SLOT(kind, name, params) name,
  QZ_TAPI_FUNCTIONS(QZ_TAPI_SLOT)
#undef QZ_TAPI_SLOT
      Count
};

// The bound entry of a slot, binding on first use; null when the module or the function is missing.
FARPROC Entry(Slot slot);
// Whether TAPI32.DLL is loaded (binds on first use).
bool Bound();
// Frees the module and forgets the binding, so the next call binds again (tests that swap modules).
void Unbind();

template <class Fn>
struct Caller;
template <class... A>
struct Caller<LONG (*)(A...)> {
  template <Slot S, LONG Unbound>
  static LONG Call(A... a) {
    FARPROC entry = Entry(S);
    return entry ? reinterpret_cast<LONG (*)(A...)>(entry)(a...) : Unbound;
  }
};

#define QZ_TAPI_BIND(kind, name, params) \
  inline constexpr LONG(*name) params = &Caller<LONG(*) params>::Call<Slot::name, kTapiUnbound##kind>;
QZ_TAPI_FUNCTIONS(QZ_TAPI_BIND)
#undef QZ_TAPI_BIND

}  // namespace qztapi
