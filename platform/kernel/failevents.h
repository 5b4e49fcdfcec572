// Tests: event creation made to fail on request, for the paths that handle CreateEventA's failure.
#pragma once

namespace qz {

// The n-th event the calling thread creates from now (1 = the next) fails with ERROR_NOT_ENOUGH_MEMORY;
// 0 clears. Per thread, so the platform's and back ends' own threads, which make events at any time,
// neither take the failure nor shift the count.
void FailNthEventCreation(int n);

}  // namespace qz
