/*
 * Keeps at most one application object per process: creation does nothing while one exists, and
 * deletion clears the pointer for a later creation.
 */
#include "tapiapphook.h"

#include <new>

#include "tapiclasses.h"

namespace {
CNamedTapiApplication* g_made = nullptr;
}

void CreateTapiApplication(LPCSTR executable, LPCSTR programKey) {
  if (g_made) return;
  g_made = new (std::nothrow) CNamedTapiApplication;
  if (g_made) g_made->Init(executable, programKey);
}

void DestroyTapiApplication() {
  if (!g_made) return;
  g_made->Shutdown();
  delete g_made;
  g_made = nullptr;
}
