/*
 * Splits, checks and joins dotted IP addresses and drives typing across four one-octet edits.
 * CIpOctetEdit filters each character and asks its owner to move the focus when an octet is full
 * or left; the owner can do that with FocusOctetField, which maps the position to a field. The
 * owner pointer is used unchecked, so it must outlive the edit's input.
 */
#include "ip_octet_edit.h"

#include <algorithm>

#include "win32.h"

namespace octets {

std::array<std::optional<std::string>, 4> Split(std::string_view dotted) {
  std::array<std::optional<std::string>, 4> parts;
  std::string_view rest = dotted;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    // "10.5" stops here on the second round: octet 1 gets "10", octets 2 and 3 stay without a
    // value, and octet 4 gets "5".
    if (dot == std::string_view::npos) break;
    parts[i] = std::string(rest.substr(0, std::min(dot, kOctetChars)));
    rest.remove_prefix(dot + 1);
  }
  parts[3] = std::string(rest.substr(0, std::min(rest.size(), kOctetChars)));
  return parts;
}

int Value(std::string_view text) {
  // Three digits at most, so the sum cannot overflow. Values up to 999 pass; Join is what refuses
  // those above 255.
  if (text.empty() || text.size() > kOctetChars) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string Join(const std::array<int, 4>& values) {
  std::string text;
  for (int v : values) {
    if (v < 0 || v > 255) return std::string();
    if (!text.empty()) text += '.';
    text += std::to_string(v);
  }
  return text;
}

int FieldForPosition(int position) {
  switch (position) {
    case 0:
    case 4:
      return 4;
    case 1:
    case 5:
      return 1;
    case 2:
    case 3:
      return position;
    default:
      return 0;
  }
}

}  // namespace octets

bool FocusOctetField(const std::array<CEdit*, 4>& fields, int position, bool forward) {
  const int field = octets::FieldForPosition(position);
  if (field == 0 || !fields[field - 1]) return false;
  CEdit* edit = fields[field - 1];
  edit->SetFocus();
  if (forward) {
    edit->SetSel(0, -1);
  } else {
    const int end = edit->GetWindowTextLength();
    edit->SetSel(end, end);
  }
  return true;
}

BEGIN_MESSAGE_MAP(CIpOctetEdit, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

void CIpOctetEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  const bool letter = (nChar >= 'A' && nChar <= 'Z') || (nChar >= 'a' && nChar <= 'z');
  if (letter) {
    ::MessageBeep(0);
    return;
  }
  // The selection is removed before the length is tested: typing 7 over a selected "192" finds 0
  // characters, not 3, and is accepted.
  SendMessage(WM_CLEAR);
  const bool numeric = nChar >= '+' && nChar <= '9';
  if (numeric && GetWindowTextLength() >= 3) {
    ::MessageBeep(0);
    return;
  }
  if (nChar == VK_BACK) {
    if (m_nPosition == 1) {
      if (GetWindowTextLength() == 0) {
        ::MessageBeep(0);
        return;
      }
    } else {
      int start = 0, end = 0;
      GetSel(start, end);
      // With the caret before the first character there is nothing to delete here, so the focus
      // goes back one octet.
      if (GetWindowTextLength() == 0 || end == 0) m_pOwner->MoveToOctet(m_nPosition - 1, false);
    }
    CEdit::OnChar(nChar, nRepCnt, nFlags);
    return;
  }
  if (nChar == ' ' || nChar == '.') {
    if (m_nPosition == 4) {
      ::MessageBeep(0);
    } else if (GetWindowTextLength() > 0) {
      m_pOwner->MoveToOctet(m_nPosition + 1, true);
    }
    return;
  }
  CEdit::OnChar(nChar, nRepCnt, nFlags);
  // Measured after the base class has inserted the character: typing 1, 9, 2 reaches length 3 on
  // the last key and moves on. The fourth octet keeps the focus.
  if (m_nPosition <= 3 && GetWindowTextLength() >= 3 && numeric) m_pOwner->MoveToOctet(m_nPosition + 1, true);
}
