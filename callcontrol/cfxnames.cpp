/*
 * Turns numeric callback and error codes into printable names. Each code list is expanded into an
 * array of strings that is indexed by the code itself, and callers take either a whole table with
 * its length or one name.
 */
#include "cfxcodes.h"

namespace cfx {
namespace {

#define QZ_CFX_NAME(name) #name,
constexpr const char* kZqvCallbackNames[] = {QZ_ZQV_CB_CODES(QZ_CFX_NAME)};
constexpr const char* kZqvErrorNames[] = {QZ_ZQV_ERR_CODES(QZ_CFX_NAME)};
constexpr const char* kVfxErrorNames[] = {QZ_VFX_ERR_CODES(QZ_CFX_NAME)};
#undef QZ_CFX_NAME

// The build stops if a list and its count constant disagree in length.
static_assert(std::size(kZqvCallbackNames) == ZQV_CB_COUNT);
static_assert(std::size(kZqvErrorNames) == ZQV_ERR_COUNT);
static_assert(std::size(kVfxErrorNames) == VFX_ERR_COUNT);

template <size_t N>
const char* Lookup(const char* const (&table)[N], int code) {
  // A negative code, or one at or past N, gives "<unknown>", so the result is never null.
  return code >= 0 && static_cast<size_t>(code) < N ? table[code] : "<unknown>";
}

}  // namespace

NameTable ZqvCallbackNames() { return {kZqvCallbackNames, std::size(kZqvCallbackNames)}; }
NameTable ZqvErrorNames() { return {kZqvErrorNames, std::size(kZqvErrorNames)}; }
NameTable VfxErrorNames() { return {kVfxErrorNames, std::size(kVfxErrorNames)}; }

const char* ZqvCallbackName(int code) { return Lookup(kZqvCallbackNames, code); }
const char* ZqvErrorName(int code) { return Lookup(kZqvErrorNames, code); }
const char* VfxErrorName(int code) { return Lookup(kVfxErrorNames, code); }

}  // namespace cfx
