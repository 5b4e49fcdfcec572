// The process heap: GetProcessHeap and the Heap* functions over it. Every block is listed (address
// and size, in allocation order), so a debug view can walk them; a test hook makes a chosen
// allocation fail.
//
// Thread safety: every function may be called from any thread; one lock guards the block list.
#pragma once

#include <vector>

#include "base/wintypes.h"

inline constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
inline constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
inline constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010;

// The one heap of the process (a handle-table token).
HANDLE GetProcessHeap();
// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be made, ERROR_INVALID_HANDLE for another heap.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// A block of the new size with the old contents (the grown part zeroed with HEAP_ZERO_MEMORY); on
// failure null, and the old block stays valid. HEAP_REALLOC_IN_PLACE_ONLY succeeds only when the
// block does not grow.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
// FALSE (ERROR_INVALID_PARAMETER) for a block the heap did not give; a null block is freed as nothing.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
// The block's size, or (SIZE_T)-1 for a block the heap did not give.
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);
// Nothing to coalesce: the largest block the heap could make is unknown, so 0 with NO_ERROR.
SIZE_T HeapCompact(HANDLE heap, DWORD flags);

namespace qz {

struct HeapBlock {
  const void* address;
  SIZE_T size;
};
// The live blocks of the process heap, in allocation order.
std::vector<HeapBlock> HeapBlocks();
// Tests: the n-th allocation from now (1 = the next; growing re-allocations count) fails; 0 clears.
void FailNthHeapAllocation(int n);

}  // namespace qz
