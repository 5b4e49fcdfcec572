// Resource type ids and the integer-resource convention: a resource type or name is either a small
// integer carried in a pointer (MAKEINTRESOURCE) or a text name.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

// The cast to WORD keeps the low 16 bits, so 65537 becomes 1. The result is a number in pointer
// form and must not be dereferenced.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEA(i)
// True for pointer values 0 to 65535, so a null pointer counts as integer 0.
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// The type ids as plain numbers, for comparing with a parsed id. The RT_ macros below carry the
// same numbers as pointers for the FindResource calls, so a change to one list must be made in the
// other.
inline constexpr WORD kRtCursor = 1;
inline constexpr WORD kRtBitmap = 2;
inline constexpr WORD kRtIcon = 3;
inline constexpr WORD kRtMenu = 4;
inline constexpr WORD kRtDialog = 5;
inline constexpr WORD kRtString = 6;
inline constexpr WORD kRtFontDir = 7;
inline constexpr WORD kRtFont = 8;
inline constexpr WORD kRtAccelerator = 9;
inline constexpr WORD kRtRcData = 10;
inline constexpr WORD kRtMessageTable = 11;
inline constexpr WORD kRtGroupCursor = 12;
inline constexpr WORD kRtGroupIcon = 14;
inline constexpr WORD kRtVersion = 16;
inline constexpr WORD kRtDlgInclude = 17;
inline constexpr WORD kRtPlugPlay = 19;
inline constexpr WORD kRtVxd = 20;
inline constexpr WORD kRtAniCursor = 21;
inline constexpr WORD kRtAniIcon = 22;
inline constexpr WORD kRtHtml = 23;

// Macros, because a reinterpret_cast from an integer to a pointer cannot initialise a constexpr
// variable.
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_FONTDIR MAKEINTRESOURCEA(7)
#define RT_FONT MAKEINTRESOURCEA(8)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEA(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)
#define RT_DLGINCLUDE MAKEINTRESOURCEA(17)
#define RT_PLUGPLAY MAKEINTRESOURCEA(19)
#define RT_VXD MAKEINTRESOURCEA(20)
#define RT_ANICURSOR MAKEINTRESOURCEA(21)
#define RT_ANIICON MAKEINTRESOURCEA(22)
#define RT_HTML MAKEINTRESOURCEA(23)

// Language ids.
#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
// The low ten bits are the primary language and the six above them the sublanguage: 0x0409 gives
// 0x09, with sublanguage 1.
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3ff)
inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;
