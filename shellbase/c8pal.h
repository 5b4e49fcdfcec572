// The palette the whole skinned interface draws with, built from a picture's colour table.
#pragma once

#include "shellbase/c8dib.h"
#include "framework/afxgdi.h"

class C8Pal : public CPalette {
  DECLARE_DYNCREATE(C8Pal)

 public:
  // Entries 8 to n - 9 take the colour two further on; the first and last eight keep their own. 0 when
  // the picture has no colours.
  BOOL CreateFromDIB(const C8DIB* picture);
  // Makes this an identity palette of the system palette; 0 on displays without a palette.
  BOOL MakeIdentity();
};
