#include "objecttoken.h"

#include "base/handles.h"

namespace cfx {
namespace {

class TokenTarget : public qz::HandleObject {
 public:
  TokenTarget(const void* type, void* object) : type_(type), object_(object) {}
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
  const void* type_;
  void* object_;
};

}  // namespace

namespace detail {

DWORD IssueToken(const void* type, void* object) {
  if (object == nullptr) {
    return 0;
  }
  return qz::HandleTable::Instance().Insert(std::make_shared<TokenTarget>(type, object));
}

void* ResolveToken(const void* type, DWORD token) {
  std::shared_ptr<qz::HandleObject> found = qz::HandleTable::Instance().Lookup(token, qz::ObjectKind::Other);
  // Other kinds of the platform share ObjectKind::Other, so the type is checked by the target's class.
  auto* target = dynamic_cast<TokenTarget*>(found.get());
  return target != nullptr && target->type_ == type ? target->object_ : nullptr;
}

}  // namespace detail

void RevokeToken(DWORD token) {
  // Only the media layer's own targets are removed; a token of another platform object is left alone.
  std::shared_ptr<qz::HandleObject> found = qz::HandleTable::Instance().Lookup(token, qz::ObjectKind::Other);
  if (dynamic_cast<TokenTarget*>(found.get()) != nullptr) {
    qz::HandleTable::Instance().Remove(token);
  }
}

}  // namespace cfx
