// The process-wide shell property store. Start-up creates the store and sets it here; components that
// write shell properties by id find it here. Until it is set (and after it is cleared) there is none.
#pragma once

class CPropertyStore;

// The shell store, or null. UI thread only.
CPropertyStore* GetShellStore();
// Sets (or, with null, clears) the shell store; the caller keeps ownership.
void SetShellStore(CPropertyStore* store);
