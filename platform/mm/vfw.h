// Video for Windows capture drivers: the list the capture service answers from.
//
// The installed capture drivers are the entries "msvideo" (index 0) and "msvideo1" to "msvideo9" of
// section [drivers] in C:\WINDOWS\SYSTEM.INI, as on the systems the program was written for; each
// entry names the driver's file. Its description is that file's entry in section [drivers.desc], else
// the file name. A driver's version text is empty.
#pragma once

#include "base/wintypes.h"

// Capture driver indices run from 0 to 9.
inline constexpr WORD kMaxCaptureDriverIndex = 9;

// The description and version of the capture driver at `index`, each cut to fit its buffer (and
// always terminated when the buffer has room for one character); FALSE when no driver is installed
// there or the index is out of range.
BOOL capGetDriverDescriptionA(WORD index, LPSTR name, int nameSize, LPSTR version, int versionSize);
