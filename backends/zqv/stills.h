// Still pictures: a still sent as one intra picture on the instance's send stream, announced and closed
// by the program's messages 5 and 9 with progress (6) at each quarter; pictures read from a caller's
// header and bits within the header's own bounds; the shown picture grabbed into a caller's buffer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/wintypes.h"
#include "capture.h"
#include "core/convert.h"
#include "streams.h"

namespace zqv {

struct StillHandlers {
  std::function<void(uint32_t code, uint32_t parameter)> message;  // to the peer
  std::function<void(int code, LPARAM a)> callback;                // to the sending instance
};

// Codes and sends one still on a thread of its own; destroying it stops a still in progress.
class StillSender {
 public:
  StillSender(std::shared_ptr<SendStream> stream, RgbImage picture, StillHandlers handlers);
  ~StillSender();
  StillSender(const StillSender&) = delete;
  StillSender& operator=(const StillSender&) = delete;
  bool Running() const { return thread_ != nullptr; }

 private:
  static DWORD Run(LPVOID self);
  std::shared_ptr<SendStream> stream_;
  RgbImage picture_;
  StillHandlers handlers_;
  std::atomic<bool> abort_{false};
  HANDLE thread_ = nullptr;
};

// A caller's picture: a bitmap-info header (24-bit RGB, 8 bits with its colour table, or a YUV layout
// of convert.h; `fourcc` names the layout when the header's compression is 0 and it is non-zero) and its
// bits. ZQV_ERR_INVALID_BUFFER for a header it cannot read.
int ReadPicture(const BITMAPINFOHEADER* header, const uint8_t* bits, DWORD fourcc, RgbImage& out);

// The window's newest picture into the caller's header and bits (at most `size` bytes): in the camera's
// YUV layout when it has one, else 24-bit RGB bottom-up. Waits up to timeoutMs for a first picture.
int GrabPicture(CaptureWindow& capture, BITMAPINFOHEADER* header, uint8_t* bits, size_t size, DWORD timeoutMs,
                bool rgb);

}  // namespace zqv
