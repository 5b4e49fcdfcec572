// Argument checks of the library's entry points: every fault is reported as it is found, so one
// call names all that is wrong with it, and the entry point returns once they are all checked.
#pragma once

#include "vrq/vrq.h"

namespace hwdsp::vrq {

class ArgCheck {
 public:
  ArgCheck(VrqContext& ctx, const char* function, const char* unit) : ctx_(ctx), function_(function), unit_(unit) {}

  void operator()(bool bad, const char* text, int line) {
    if (!bad) return;
    failed_ = true;
    vrqReportError(ctx_, kVrqBadArgument, function_, text, unit_, line);
  }

  bool Failed() const { return failed_; }

 private:
  VrqContext& ctx_;
  const char* function_;
  const char* unit_;
  bool failed_ = false;
};

}  // namespace hwdsp::vrq
