// Tests: message registration made to fail on request, for the paths that handle a
// RegisterWindowMessageA of 0.
#pragma once

namespace qz {

// The n-th RegisterWindowMessageA of the calling thread from now (1 = the next) gives 0 with
// ERROR_NOT_ENOUGH_MEMORY; 0 clears. Per thread, as other threads register names at any time.
void FailNthMessageRegistration(int n);

}  // namespace qz
