// Counted strings.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "kernelmode/internal.h"

namespace {

// The largest even number a USHORT holds, since a length in bytes must cover whole two-byte
// characters.
constexpr USHORT kMaxUnicodeBytes = 0xFFFE;
constexpr USHORT kMaxAnsiBytes = 0xFFFF;
const ULONG kStringTag = qz::kernelmode::Tag("Strg");

// Counts characters, not bytes. The text must end in a zero and must not be null.
size_t WideLength(PCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::u16string_view View(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  // Length is in bytes, so an odd trailing byte is dropped: a Length of 5 views 2 characters.
  return {s->Buffer, static_cast<size_t>(s->Length / sizeof(WCHAR))};
}

}  // namespace

extern "C" {

// Copies no text: dest points at source, which must outlive it. For "abc" Length becomes 6 and
// MaximumLength 8, the difference being the closing zero.
void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source) {
  dest->Buffer = const_cast<PWSTR>(source);
  if (!source) {
    dest->Length = dest->MaximumLength = 0;
    return;
  }
  // A text too long for a counted string is cut to the longest one that still has room for its zero.
  const size_t bytes = std::min(WideLength(source) * sizeof(WCHAR), size_t{kMaxUnicodeBytes - sizeof(WCHAR)});
  dest->Length = static_cast<USHORT>(bytes);
  dest->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

void RtlInitAnsiString(PANSI_STRING dest, PCSTR source) {
  dest->Buffer = const_cast<PCHAR>(source);
  if (!source) {
    dest->Length = dest->MaximumLength = 0;
    return;
  }
  // Stops at 65534 characters, so that adding one for the zero still fits a USHORT.
  const size_t bytes = std::min(std::strlen(source), size_t{kMaxAnsiBytes - 1});
  dest->Length = static_cast<USHORT>(bytes);
  dest->MaximumLength = static_cast<USHORT>(bytes + 1);
}

// Cuts the text to dest's buffer without reporting it. A null source empties dest but leaves its
// buffer as it was.
void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
  if (!source || !source->Buffer) {
    dest->Length = 0;
    return;
  }
  // Clearing the lowest bit keeps whole characters: with 10 bytes of source and room for 7, 6 are
  // copied.
  const USHORT bytes = static_cast<USHORT>(std::min(source->Length, dest->MaximumLength) & ~1u);
  std::memmove(dest->Buffer, source->Buffer, bytes);
  dest->Length = bytes;
  // The closing zero is optional. With 6 bytes copied into 7 there is no room for it, and the text
  // ends by Length alone.
  if (bytes + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
  const size_t add = source && source->Buffer ? source->Length : 0;
  if (add == 0) return STATUS_SUCCESS;
  // All or nothing: a Length of 6 plus 6 more bytes does not fit a MaximumLength of 10, and dest
  // stays unchanged.
  if (dest->Length + add > dest->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  std::memmove(reinterpret_cast<char*>(dest->Buffer) + dest->Length, source->Buffer, add);
  dest->Length = static_cast<USHORT>(dest->Length + add);
  if (dest->Length + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[dest->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source) {
  if (!source) return STATUS_SUCCESS;
  const size_t bytes = WideLength(source) * sizeof(WCHAR);
  // Checked before the narrowing below, where 65536 bytes would turn into a length of 0 and the
  // append would appear to succeed.
  if (bytes > kMaxUnicodeBytes) return STATUS_BUFFER_TOO_SMALL;
  UNICODE_STRING s{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), const_cast<PWSTR>(source)};
  return RtlAppendUnicodeStringToString(dest, &s);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  const auto x = View(a), y = View(b);
  if (x.size() != y.size()) return FALSE;
  if (!caseInsensitive) return x == y;
  return qz::CompareNoCaseUtf16(x, y) == 0;
}

// With allocate set, dest gets a new buffer that RtlFreeUnicodeString must release, and whatever
// Buffer held before is overwritten, not freed. Without it, the caller's buffer is filled. The
// failure returns come before any field of dest is changed.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING dest, PCANSI_STRING source, BOOLEAN allocate) {
  const std::string_view text =
      source && source->Buffer ? std::string_view(source->Buffer, source->Length) : std::string_view();
  const std::u16string wide = qz::Cp1252ToUtf16(text);
  const size_t bytes = wide.size() * sizeof(WCHAR);
  if (bytes + sizeof(WCHAR) > kMaxUnicodeBytes) return STATUS_INVALID_PARAMETER;
  if (allocate) {
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, bytes + sizeof(WCHAR), kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    dest->Buffer = buffer;
    dest->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (bytes > dest->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  std::memcpy(dest->Buffer, wide.data(), bytes);
  dest->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[wide.size()] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING dest, PCUNICODE_STRING source, BOOLEAN allocate) {
  const std::string text = qz::Utf16ToCp1252(View(source));
  // The zero is counted too, so the longest text accepted is 65534 characters, giving a
  // MaximumLength of 65535.
  if (text.size() + 1 > kMaxAnsiBytes) return STATUS_INVALID_PARAMETER;
  if (allocate) {
    auto* buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(NonPagedPool, text.size() + 1, kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    dest->Buffer = buffer;
    dest->MaximumLength = static_cast<USHORT>(text.size() + 1);
  } else if (text.size() > dest->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  std::memcpy(dest->Buffer, text.data(), text.size());
  dest->Length = static_cast<USHORT>(text.size());
  if (text.size() + 1 <= dest->MaximumLength) dest->Buffer[text.size()] = 0;
  return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  // The tag check stops the kernel if the buffer did not come from the allocating conversion
  // above, so a string set up by RtlInitUnicodeString must not be passed here.
  if (string->Buffer) ExFreePoolWithTag(string->Buffer, kStringTag);
  // Cleared so that freeing the same string again does nothing.
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING string) {
  if (string->Buffer) ExFreePoolWithTag(string->Buffer, kStringTag);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

}  // extern "C"
