// BSTR and VARIANT, as far as property bags need them. A BSTR is a WCHAR text with its byte length
// stored before it; lengths are bounded so no text from a device or file can ask for a huge one.
#pragma once

#include <cstdint>

#include "base/wintypes.h"
#include "com/com.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using VARTYPE = WORD;

inline constexpr UINT kMaxBstrChars = 1u << 20;

// A copy of the zero-terminated text (null for a text longer than kMaxBstrChars, or null input).
BSTR SysAllocString(const OLECHAR* text);
// `length` characters of text (or zeros when text is null); null beyond kMaxBstrChars.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

enum : VARTYPE { VT_EMPTY = 0, VT_NULL = 1, VT_I4 = 3, VT_BSTR = 8, VT_UNKNOWN = 13 };

struct VARIANT {
  VARTYPE vt;
  WORD reserved1, reserved2, reserved3;
  union {
    LONG lVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    int64_t llVal;
  };
};

void VariantInit(VARIANT* v);
// Frees a BSTR, releases an object; the variant is empty after.
HRESULT VariantClear(VARIANT* v);

namespace qz::com {
// BSTRs allocated and not yet freed in the process.
int64_t LiveBstrCount();
}  // namespace qz::com
