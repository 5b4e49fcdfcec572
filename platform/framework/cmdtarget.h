// Message maps and the objects that have them.
//
// A class's message map is a table of entries, each naming a message (or a command and its id range)
// and a thunk: a function made from the handler's member pointer that cracks wParam and lParam into
// the handler's arguments and its return value into the message's result. Each map chains to its base
// class's map, and a lookup walks from the most derived map to CCmdTarget's, so a derived class's entry
// wins over its base's. The thunk is made where the map is written, so a handler with the wrong
// signature fails to compile there.
#pragma once

#include <tuple>
#include <type_traits>

#include "framework/object.h"
#include "user/user.h"

class CCmdTarget;

// Handler markers, as the framework's users write them.
#define afx_msg

// Codes of OnCmdMsg: a command (menu item, accelerator, or a control's notification code 0).
inline constexpr int CN_COMMAND = 0;

namespace qz::afx {

// Cracks a message for one handler; returns the message's result.
using Thunk = LRESULT (*)(CCmdTarget* target, UINT msg, WPARAM wParam, LPARAM lParam);

// The entry kinds beside plain messages.
enum class EntryKind : UINT {
  End,
  Message,         // nMessage names the message
  Registered,      // *pnRegistered names it: a registered message, its id known only at run time
  Command,         // WM_COMMAND with nCode and an id in [nID, nLastID]
  Notify,          // WM_NOTIFY with nCode and an id in [nID, nLastID]
  ReflectCommand,  // a child's own WM_COMMAND with nCode, reflected back to it by its parent
  ReflectNotify,   // a child's own WM_NOTIFY with nCode, reflected back to it by its parent
};

// What a member pointer's class, result and arguments are.
template <class F>
struct Member;
template <class C, class R, class... A>
struct Member<R (C::*)(A...)> {
  using Class = C;
  using Signature = R(A...);
  using Args = std::tuple<A...>;
};
template <auto F>
using ClassOf = typename Member<decltype(F)>::Class;
template <auto F, class Sig>
inline constexpr bool kHasSignature = std::is_same_v<typename Member<decltype(F)>::Signature, Sig>;

template <auto F>
ClassOf<F>* Target(CCmdTarget* t) {
  return static_cast<ClassOf<F>*>(t);
}

template <auto F>
LRESULT MessageThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM lParam) {
  static_assert(kHasSignature<F, LRESULT(WPARAM, LPARAM)>,
                "ON_MESSAGE and ON_REGISTERED_MESSAGE handlers are LRESULT Handler(WPARAM, LPARAM)");
  return (Target<F>(t)->*F)(wParam, lParam);
}
template <auto F>
LRESULT CommandThunk(CCmdTarget* t, UINT, WPARAM, LPARAM) {
  static_assert(kHasSignature<F, void()>, "ON_COMMAND and ON_CONTROL handlers are void Handler()");
  (Target<F>(t)->*F)();
  return 0;
}
template <auto F>
LRESULT CommandRangeThunk(CCmdTarget* t, UINT, WPARAM wParam, LPARAM) {
  static_assert(kHasSignature<F, void(UINT)>, "ON_COMMAND_RANGE handlers are void Handler(UINT id)");
  (Target<F>(t)->*F)(static_cast<UINT>(wParam));
  return 0;
}

}  // namespace qz::afx

struct AFX_MSGMAP_ENTRY {
  qz::afx::EntryKind kind;
  UINT nMessage;             // Message
  UINT nCode;                // Command: the notification code
  UINT nID;                  // Command: the first id
  UINT nLastID;              // Command: the last id
  const UINT* pnRegistered;  // Registered: where the message's id is kept
  qz::afx::Thunk pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for CCmdTarget's own map
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// The root of every object with a message map.
class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)

 public:
  CCmdTarget() = default;

  // Routes a command to this object's map; true when a handler took it.
  virtual BOOL OnCmdMsg(UINT nID, int nCode);

  // The entry that handles `msg` in this object's maps, most derived first, or null.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT msg) const;
  const AFX_MSGMAP_ENTRY* FindCommandEntry(UINT nID, UINT nCode) const;
  // The entry of `kind` (Command, Notify or a reflected kind) for code nCode and id nID.
  const AFX_MSGMAP_ENTRY* FindControlEntry(qz::afx::EntryKind kind, UINT nID, UINT nCode) const;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// In the class body; leaves the access at protected.
#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

// At namespace scope in the class's source file, around the entries; no semicolons.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                    \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY kEntries[] = {
#define END_MESSAGE_MAP()                                                          \
  { qz::afx::EntryKind::End, 0, 0, 0, 0, nullptr, nullptr }                        \
  }                                                                                \
  ;                                                                                \
  static const AFX_MSGMAP kMap = {&TheBaseClass::GetThisMessageMap, &kEntries[0]}; \
  return &kMap;                                                                    \
  }

#define QZ_AFX_MESSAGE_ENTRY(message, thunk) {qz::afx::EntryKind::Message, (message), 0, 0, 0, nullptr, (thunk)},

// A message handled as LRESULT Handler(WPARAM, LPARAM).
#define ON_MESSAGE(message, memberFxn) QZ_AFX_MESSAGE_ENTRY(message, &qz::afx::MessageThunk<&ThisClass::memberFxn>)
// A registered message whose id a variable holds (set by RegisterWindowMessage, typically in a static
// initialiser); the variable is read at each lookup.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
  {qz::afx::EntryKind::Registered, 0, 0, 0, 0, &(nMessageVariable), &qz::afx::MessageThunk<&ThisClass::memberFxn>},
// A control's notification `code` from control `id`, handled as void Handler().
#define ON_CONTROL(code, id, memberFxn) \
  {qz::afx::EntryKind::Command,         \
   WM_COMMAND,                          \
   static_cast<UINT>(code),             \
   static_cast<UINT>(id),               \
   static_cast<UINT>(id),               \
   nullptr,                             \
   &qz::afx::CommandThunk<&ThisClass::memberFxn>},
// A menu or accelerator command (or a control's code 0, such as a button's click), void Handler().
#define ON_COMMAND(id, memberFxn) ON_CONTROL(CN_COMMAND, id, memberFxn)
// Commands id..idLast, handled as void Handler(UINT id).
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  {qz::afx::EntryKind::Command,                 \
   WM_COMMAND,                                  \
   CN_COMMAND,                                  \
   static_cast<UINT>(id),                       \
   static_cast<UINT>(idLast),                   \
   nullptr,                                     \
   &qz::afx::CommandRangeThunk<&ThisClass::memberFxn>},
