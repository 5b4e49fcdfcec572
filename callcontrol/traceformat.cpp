/*
 * Expands a printf-style format and its argument list into a caller's buffer, cutting the text to
 * fit and returning the number of characters stored. FormatTrace copies plain text and parses each
 * placeholder into a Spec, then takes the matching argument. Integers go through PutInteger and
 * the other types straight to PutField, which adds padding and prefix. All output ends in one
 * Writer, which alone enforces the buffer limit, so the parsing code need not care about
 * truncation.
 */
#include "traceformat.h"

#include <cstdint>
#include <cstring>

namespace cfx {
namespace {

// Keeps len_ at or below cap_, which leaves one place for the terminator: a size of 8 stores at
// most 7 characters. With size 0 the buffer is never touched.
class Writer {
 public:
  Writer(char* out, size_t size) : out_(out), cap_(size == 0 ? 0 : size - 1) {}
  void Put(char c) {
    if (len_ < cap_) {
      out_[len_++] = c;
    }
  }
  void Put(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      Put(text[i]);
    }
  }
  void Pad(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      Put(c);
    }
  }
  // The size must be the one given to the constructor, since cap_ can't tell sizes 0 and 1 apart.
  // The terminator isn't counted in the result.
  size_t Finish(size_t size) {
    if (size != 0) {
      out_[len_] = '\0';
    }
    return len_;
  }

 private:
  char* out_;
  size_t cap_;
  size_t len_ = 0;
};

struct Spec {
  bool left = false;
  bool alternate = false;
  bool zero = false;
  size_t width = 0;
  // Separates a precision of 0 from none: "%.0s" prints nothing, "%s" the whole text.
  bool hasPrecision = false;
  size_t precision = 0;
};

// Spaces go before the prefix but zeros after it, so -42 with "%06d" becomes "-00042". Left
// alignment overrides the zero flag.
void PutField(Writer& w, const Spec& spec, const char* body, size_t n, const char* prefix = "") {
  size_t prefixLen = std::strlen(prefix);
  size_t total = n + prefixLen;
  size_t pad = spec.width > total ? spec.width - total : 0;
  if (!spec.left && !spec.zero) {
    w.Pad(' ', pad);
  }
  w.Put(prefix, prefixLen);
  if (!spec.left && spec.zero) {
    w.Pad('0', pad);
  }
  w.Put(body, n);
  if (spec.left) {
    w.Pad(' ', pad);
  }
}

void PutInteger(Writer& w, const Spec& spec, char type, uint32_t bits) {
  char digits[16];
  size_t n = 0;
  bool negative = false;
  uint32_t value = bits;
  if (type == 'd' || type == 'i') {
    int32_t s = static_cast<int32_t>(bits);
    negative = s < 0;
    // Unsigned negation gives the magnitude without signed overflow, even for 0x80000000, which
    // becomes 2147483648.
    value = negative ? 0u - bits : bits;
  }
  unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
  const char* set = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are reversed below. The loop runs at least once, so zero
  // yields "0".
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  char body[24];
  size_t len = 0;
  size_t minDigits = spec.hasPrecision ? spec.precision : 1;
  // At most 12 leading zeros plus 10 digits fit the 24-byte body. For 42 with "%.5d", three zeros
  // give "00042".
  for (size_t i = n; i < minDigits && len < 12; ++i) {
    body[len++] = '0';
  }
  while (n > 0) {
    body[len++] = digits[--n];
  }
  const char* prefix = negative ? "-" : "";
  if (spec.alternate && base == 16 && bits != 0) {
    prefix = type == 'X' ? "0X" : "0x";
  }
  PutField(w, spec, body, len, prefix);
}

}  // namespace

size_t FormatTrace(char* out, size_t size, const char* format, va_list args) {
  Writer w(out, size);
  if (format == nullptr) {
    return w.Finish(size);
  }
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      w.Put(*p++);
      continue;
    }
    // Kept so that an unrecognised placeholder can be copied from its percent sign.
    const char* start = p++;
    if (*p == '%') {
      w.Put('%');
      ++p;
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '#') {
        spec.alternate = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    while (*p >= '0' && *p <= '9') {
      // Digits past the limit are consumed but ignored, which prevents overflow: "12345" gives
      // 1234.
      spec.width = spec.width < 1000 ? spec.width * 10 + static_cast<size_t>(*p - '0') : spec.width;
      ++p;
    }
    if (*p == '.') {
      spec.hasPrecision = true;
      ++p;
      while (*p >= '0' && *p <= '9') {
        spec.precision = spec.precision < 1000 ? spec.precision * 10 + static_cast<size_t>(*p - '0') : spec.precision;
        ++p;
      }
    }
    char sizeMark = 0;
    if (*p == 'l' || *p == 'h') {
      sizeMark = *p++;
    }
    char type = *p;
    switch (type) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        // The argument has the C type the mark names (the compiler checks it against the format);
        // the value printed is its low 32 bits, as the platform's long is 32-bit.
        uint32_t bits =
            sizeMark == 'l' ? static_cast<uint32_t>(va_arg(args, long)) : static_cast<uint32_t>(va_arg(args, int));
        // For the bits 0xFFFF, "%hd" prints -1 and "%hu" prints 65535.
        if (sizeMark == 'h') {
          bits = (type == 'd' || type == 'i') ? static_cast<uint32_t>(static_cast<int16_t>(bits)) : (bits & 0xFFFFu);
        }
        PutInteger(w, spec, type, bits);
        ++p;
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        PutField(w, spec, &c, 1);
        ++p;
        break;
      }
      case 's':
      case 'S': {
        bool wide = type == 'S' || sizeMark == 'l';
        if (wide) {
          const char16_t* text = va_arg(args, const char16_t*);
          char narrow[256];
          size_t n = 0;
          if (text == nullptr) {
            std::memcpy(narrow, "(null)", 6);
            n = 6;
          } else {
            // The copy is bounded by the local array, so wide text is cut at 256 units even
            // without a precision.
            size_t limit = spec.hasPrecision && spec.precision < sizeof narrow ? spec.precision : sizeof narrow;
            for (; n < limit && text[n] != 0; ++n) {
              narrow[n] = text[n] < 0x100 ? static_cast<char>(text[n]) : '?';
            }
          }
          PutField(w, spec, narrow, n);
        } else {
          const char* text = va_arg(args, const char*);
          if (text == nullptr) {
            text = "(null)";
          }
          // With a precision, strnlen reads no further than that many bytes, so the text need not
          // be terminated.
          size_t n = spec.hasPrecision ? strnlen(text, spec.precision) : std::strlen(text);
          PutField(w, spec, text, n);
        }
        ++p;
        break;
      }
      case 'p': {
        void* ptr = va_arg(args, void*);
        char body[20];
        uint64_t v = reinterpret_cast<uintptr_t>(ptr);
        // Takes the highest four bits first and always writes 16 digits, so 0x1234 prints with
        // twelve leading zeros.
        for (int i = 15; i >= 0; --i) {
          body[15 - i] = "0123456789ABCDEF"[(v >> (i * 4)) & 0xF];
        }
        PutField(w, spec, body, 16);
        ++p;
        break;
      }
      default:
        // Incomplete or unknown: the placeholder stands as written, and no argument is taken.
        w.Put(start, static_cast<size_t>(p - start));
        // p still stands on the unrecognised character, which the main loop handles next: "%5q"
        // gives "%5" here and then "q". At the end of the format p rests on the terminator and the
        // loop stops.
        break;
    }
  }
  return w.Finish(size);
}

}  // namespace cfx
