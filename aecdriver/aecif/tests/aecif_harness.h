// An echo-canceller instance over the in-memory kernel services, with the driver's key filled from a
// list of text settings. The interface keeps one instance per driver, so a harness destroys its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "aecif/echo_canceller.h"
#include "host/testing/fake_host.h"

namespace hwframe::testing {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The linear filter alone: no gain management, no receive gain control, no noise reducer.
inline const Settings kLinearSettings = {
    {"EnableGainManagement", "0"}, {"EnableAgc", "0"}, {"AEC_Use_NR_Capabilities", "0"}};

class Harness {
 public:
  explicit Harness(const Settings& settings = {}) {
    host_.AddKey(hwdsp::testing::kTestKeyPath);
    for (const auto& [name, text] : settings) host_.SetSetting(name, text);
    EXPECT_EQ(AecCreate(host_.Services(), hwdsp::testing::kTestKeyPath, &aec_), 0);
    EXPECT_NE(aec_, nullptr);
  }
  ~Harness() {
    if (aec_ != nullptr) {
      EXPECT_EQ(AecDestroy(aec_), 0);
    }
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  AecInstance* aec() { return aec_; }
  hwdsp::testing::FakeHost& host() { return host_; }
  // Destroys the instance now (the destructor then does nothing).
  HRESULT Destroy() {
    const HRESULT hr = AecDestroy(aec_);
    aec_ = nullptr;
    return hr;
  }

 private:
  hwdsp::testing::FakeHost host_;
  AecInstance* aec_ = nullptr;
};

}  // namespace hwframe::testing
