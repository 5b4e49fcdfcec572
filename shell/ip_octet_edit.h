// The edit of one IP-address octet and the rules behind it. An octet edit moves the focus through its
// owner (the call dialog or the speed-dial Internet entry dialog), which places the focus by one rule.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "framework/afxwin.h"

namespace octets {
// Longest text an octet field holds.
inline constexpr size_t kOctetChars = 3;
// The dotted text split over the four fields: the text before the first dot goes to octet 1, and so on;
// octet 4 takes the rest. With fewer dots the later octets get no new value (nullopt) and octet 4 the
// rest. Each part is cut to kOctetChars.
std::array<std::optional<std::string>, 4> Split(std::string_view dotted);
// The octet's decimal value; -1 for an empty field or one that is not all digits.
int Value(std::string_view text);
// "%d.%d.%d.%d" when all four are 0 to 255, else empty.
std::string Join(const std::array<int, 4>& values);
// The field (1-4) a move to `position` focuses: 0 and 4 the fourth, 1 and 5 the first, 2 and 3
// themselves; 0 for any other (the owner's default focus).
int FieldForPosition(int position);
}  // namespace octets

class IOctetOwner {
 public:
  // Focus the octet at `position` (octets::FieldForPosition); forward selects its text, backward puts
  // the caret at its end.
  virtual void MoveToOctet(int position, bool forward) = 0;

 protected:
  ~IOctetOwner() = default;
};

// Focuses fields[FieldForPosition(position) - 1] as MoveToOctet says; false when the position names no
// field (the owner then applies its default focus).
bool FocusOctetField(const std::array<CEdit*, 4>& fields, int position, bool forward);

class CIpOctetEdit : public CEdit {
 public:
  CIpOctetEdit(IOctetOwner* owner, int position) : m_pOwner(owner), m_nPosition(position) {}
  int GetPosition() const { return m_nPosition; }

 protected:
  afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  DECLARE_MESSAGE_MAP()

 private:
  IOctetOwner* m_pOwner;
  int m_nPosition;
};
