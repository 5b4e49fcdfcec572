/*
 * Allocates, measures and frees length-prefixed texts, and clears variants that own one. A BSTR
 * points just past its 32-bit byte count, so measuring and freeing step back by that much and must
 * be given only pointers made here. An atomic count follows the live allocations across threads.
 */
#include "com/oleauto.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int64_t> g_liveBstrs{0};

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBstrChars) return nullptr;
  // The byte length, the characters, a terminator.
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (size_t{length} + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  // The stored count leaves out the terminator: with 2-byte characters, length 3 stores 6 in a
  // block of 4 + 8 bytes. The bound on length keeps the product within 32 bits.
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = 0;
  g_liveBstrs.fetch_add(1);
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  UINT length = 0;
  while (text[length] != 0) {
    if (++length > kMaxBstrChars) return nullptr;
  }
  return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  g_liveBstrs.fetch_sub(1);
  std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt == VT_UNKNOWN && v->punkVal != nullptr) v->punkVal->Release();
  // Emptying the variant drops the old pointer, so a second clear frees nothing twice.
  VariantInit(v);
  return S_OK;
}

namespace qz::com {
int64_t LiveBstrCount() { return g_liveBstrs.load(); }
}  // namespace qz::com
