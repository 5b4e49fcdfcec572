// TAPI32.DLL: the platform's telephony functions under their Win32 names, a thin export table made from
// the function list (the platform's own symbols carry C++ names, so the module lists the Win32 ones).
#include "modules/export.h"
#include "tapi/tapi.h"

#define QZ_TAPI32_ENTRY(kind, name, params) {#name, reinterpret_cast<void*>(&::name)},
QZ_EXPORT const QzWin32Export qz_win32_exports[] = {QZ_TAPI_FUNCTIONS(QZ_TAPI32_ENTRY){nullptr, nullptr}};
#undef QZ_TAPI32_ENTRY
