/*
 * Reports a failed operation on stderr and aborts the process, and defines the run-time class
 * records of the five concrete collection classes.
 */
#include "framework/collections.h"

#include <cstdio>
#include <cstdlib>

namespace afx_detail {

void InvalidElement(const char* operation) {
  std::fprintf(stderr, "%s: position or index names no element of the collection\n", operation);
  std::fflush(stderr);
  std::abort();
}

}  // namespace afx_detail

IMPLEMENT_DYNAMIC(CObList, CObject)
IMPLEMENT_DYNAMIC(CPtrList, CObject)
IMPLEMENT_DYNAMIC(CStringList, CObject)
IMPLEMENT_DYNAMIC(CMapStringToPtr, CObject)
IMPLEMENT_DYNAMIC(CMapPtrToPtr, CObject)
