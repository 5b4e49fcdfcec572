/*
 * Passes a typed character on to the edit when FieldAcceptsChar allows it, otherwise beeps.
 */
#include "shellbase/filtered_edit.h"

BEGIN_MESSAGE_MAP(CFilteredEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

void CFilteredEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  if (FieldAcceptsChar(m_filter, nChar)) {
    CEdit::OnChar(nChar, nRepCnt, nFlags);
  } else {
    ::MessageBeep(0);
  }
}
