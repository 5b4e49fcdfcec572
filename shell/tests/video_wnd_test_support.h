// A call-state window that notes every picture it is asked to show, for the video windows' tests.
#pragma once

#include <vector>

#include "call_state_wnd.h"

class CRecordingState : public CCallStateWnd {
 public:
  std::vector<int> states;
  void SetState(int state) override {
    states.push_back(state);
    CCallStateWnd::SetState(state);
  }
};
