// One recorded call of a fake module's export, and how the fakes record their arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/wintypes.h"

namespace cfxtest {

struct FakeCall {
  std::string name;
  std::vector<uint64_t> args;                     // integers as they are, pointers as addresses
  std::vector<std::optional<std::string>> texts;  // the text of each LPCSTR argument
  DWORD threadId = 0;

  template <typename T>
  T* Pointer(size_t index) const {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(args.at(index)));
  }
};
using FakeHandler = std::function<int64_t(const FakeCall& call)>;

template <typename T>
void AddArg(FakeCall& call, T value) {
  if constexpr (std::is_same_v<T, const char*>) {
    call.args.push_back(reinterpret_cast<uintptr_t>(value));
    call.texts.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  } else if constexpr (std::is_pointer_v<T>) {
    call.args.push_back(reinterpret_cast<uintptr_t>(value));
    call.texts.push_back(std::nullopt);
  } else {
    call.args.push_back(static_cast<uint64_t>(static_cast<int64_t>(value)));
    call.texts.push_back(std::nullopt);
  }
}

}  // namespace cfxtest
