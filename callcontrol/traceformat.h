// The media layer's printf-style formatter: the placeholders of the platform's wvsprintf, always
// bounded by the buffer. Integers print as 32-bit values ("l" takes a C long and prints its low 32
// bits, as long is 32-bit on the platform) or 16-bit with "h";
// %s of a null pointer gives "(null)"; an incomplete or unknown placeholder is copied as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace cfx {

// Formats into out[0..size): the text is cut to size - 1 characters and always terminated (size 0
// writes nothing). Returns the length written.
size_t FormatTrace(char* out, size_t size, const char* format, va_list args);

}  // namespace cfx
