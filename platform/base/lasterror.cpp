/*
 * Keeps one last-error value per thread, which starts at 0.
 */
#include "base/winerror.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }
