// The stand-in printer: a printer DC draws each page on a GDI memory surface at the printer's
// resolution (32 bits, a Letter page, no margins), and the document's pages go to a PDF file.
//
// The output is the document's output name when one is given (a Windows path), else
// "<document name>-<n>.pdf" (the first n not taken) in the printer's output folder, the name kept to
// letters, digits, space, '-' and '_'. The file appears when EndDoc succeeds; AbortDoc, or deleting the
// DC in the middle of a document, leaves none.
//
// Settings under HKLM\System\CurrentControlSet\Control\Print\Printers\<name>:
//   "Resolution"   (REG_DWORD) dots per inch, 72-1200 (else 300)
//   "OutputFolder" (REG_SZ)    a Windows folder (else C:\PRINTED, made when first used)
#pragma once

#include "base/wintypes.h"

struct DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;
  LPCSTR lpszDatatype;
  DWORD fwType;
};
using LPDOCINFOA = DOCINFOA*;

inline constexpr int SP_ERROR = -1;
inline constexpr int DT_RASPRINTER = 2;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;

// A DC of the printer named `device` (driver and port are not used, nor a device mode); null for an
// empty name or one with a backslash.
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* deviceMode);
// A job number above 0, or SP_ERROR (no printer DC, a document already started, an output refused).
int StartDocA(HDC hdc, const DOCINFOA* info);
// Above 0 on success, else SP_ERROR or 0.
int StartPage(HDC hdc);
int EndPage(HDC hdc);
int EndDoc(HDC hdc);
int AbortDoc(HDC hdc);

inline HDC CreateDC(LPCSTR d, LPCSTR n, LPCSTR p, const void* m) { return CreateDCA(d, n, p, m); }
inline int StartDoc(HDC h, const DOCINFOA* i) { return StartDocA(h, i); }

namespace qz::gdi {
struct PrinterState;
// GetDeviceCaps for a printer DC (under the GDI lock).
int PrinterDeviceCaps(const PrinterState& printer, int index);
}  // namespace qz::gdi
