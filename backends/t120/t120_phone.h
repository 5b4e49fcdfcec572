// The telephone side: the data channel of the telephone video call (kesh20.dll's, kesh_data.h), carried
// as one connection of Net through a socket pair, so the calls, records and files over it are handled as
// on the Internet side. The connection's other end is "COM8", the port that names the channel.
//
// One connection at a time: it is made when a call is placed on the channel or when the far end's bytes
// come while there is none, and it ends when Net closes it or the channel closes. Bytes placed before
// the channel opens wait for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/kesh/kesh_data.h"
#include "t120_net.h"

namespace qzt120 {

inline constexpr char kPhonePort[] = "COM8";

class PhoneLine {
 public:
  // Binds kesh20.dll's data exports (loaded by bare name); null when they do not bind.
  static std::unique_ptr<PhoneLine> Make(Net& net);
  ~PhoneLine();
  PhoneLine(const PhoneLine&) = delete;
  PhoneLine& operator=(const PhoneLine&) = delete;

  // The connection carrying the channel's stream, made (as the placing end) when there is none; 0 when
  // none can be made.
  int Connection();
  bool Carries(int connection) const;

 private:
  PhoneLine(Net& net, HMODULE module);
  static void OnState(void* self, int open);
  static void OnData(void* self, const uint8_t* bytes, size_t size);
  int ConnectionLocked(bool incoming);
  void Loop();

  Net& net_;
  HMODULE module_;
  KESH_DataAttach_fn attach_ = nullptr;
  KESH_DataDetach_fn detach_ = nullptr;
  KESH_DataSend_fn send_ = nullptr;
  DWORD token_ = 0;
  std::atomic<bool> open_{false};
  mutable std::mutex mutex_;
  int fd_ = -1;          // this side's end of the pair; only the loop closes it
  int connection_ = 0;   // Net's id for the other end
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qzt120
