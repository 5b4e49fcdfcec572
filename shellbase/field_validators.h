// The validators of the texts a user types that the program later sends or dials, with one shared set
// of results, and the character filters of the user-information fields. Neither shows anything; the
// message for a result is ValidationMessageId's string.
//
// Every validator works on a copy trimmed of leading and trailing white space (codes 9 to 13 and 32);
// lengths are the trimmed text's. A null text counts as empty.
#pragma once

#include "base/wintypes.h"

enum ValidationResult : DWORD {
  kValidationOk = 0,
  kValidationTooLong = 1,
  kValidationEmpty = 2,
  kValidationNoAtSign = 3,
  kValidationBadCharacter = 4,
};

// Empty; 128 characters or more; a control character; else valid.
DWORD ValidateText(const char* text);
// Empty; over 20 characters (80 when extended); a character other than a digit, "()- " and, when
// extended, "*#$@!,wWpPtT"; else valid.
DWORD ValidatePhoneNumber(const char* text, BOOL extended);
// Empty; 128 characters or more; extended: valid; no "@"; a character other than a letter, a digit
// and "-.@_"; else valid.
DWORD ValidateEmailAddress(const char* text, BOOL extended);
// A dotted address: empty; over 15 characters; not only digits and dots; fewer than three dots or a
// part above 255. The last part is read up to its first dot and an empty part reads as 0, so
// "1.2.3.4.5" and "1..2.3" pass, as callers of the program have always seen.
DWORD ValidateIPAddress(const char* text);
// The string the program shows for a result: too long, empty or bad character, no "@"; 0 for any
// other result (nothing is shown).
UINT ValidationMessageId(DWORD result);

// The user-information fields whose edits filter typed characters.
enum class FieldFilter { kName, kEmail, kCity, kCountry };
// Whether a typed character (a WM_CHAR code) reaches the edit: copy (3), backspace (8) and paste (22)
// always do; otherwise the field's own characters. A refused character is dropped with a beep by the
// edit. Pasted text is not filtered.
bool FieldAcceptsChar(FieldFilter field, UINT ch);
