// The user-information fields' edits: each passes on only the characters its field takes (and copy,
// backspace and paste), and beeps at the rest. Typed characters are filtered; pasted text is not.
#pragma once

#include "shellbase/field_validators.h"
#include "framework/afxwin.h"

class CFilteredEdit : public CEdit {
 public:
  explicit CFilteredEdit(FieldFilter filter) : m_filter(filter) {}

 protected:
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  DECLARE_MESSAGE_MAP()

 private:
  FieldFilter m_filter;
};

// First and last names.
class CNameEdit : public CFilteredEdit {
 public:
  CNameEdit() : CFilteredEdit(FieldFilter::kName) {}
};
class CEmailEdit : public CFilteredEdit {
 public:
  CEmailEdit() : CFilteredEdit(FieldFilter::kEmail) {}
};
class CCityEdit : public CFilteredEdit {
 public:
  CCityEdit() : CFilteredEdit(FieldFilter::kCity) {}
};
class CCountryEdit : public CFilteredEdit {
 public:
  CCountryEdit() : CFilteredEdit(FieldFilter::kCountry) {}
};
