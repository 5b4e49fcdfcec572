/*
 * Sends a still picture from a thread of its own, and converts pictures between callers' bitmap
 * headers and the module's RGB form. StillSender's thread codes the picture, announces its size,
 * sends it through the shared send stream and reports progress and completion through the
 * handlers. ReadPicture checks a caller's header before it touches pixels, and GrabPicture does
 * the reverse, choosing a layout that fits the caller's buffer.
 */
#include "stills.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "callcontrol/cfxcodes.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/threads.h"

namespace zqv {

StillSender::StillSender(std::shared_ptr<SendStream> stream, RgbImage picture, StillHandlers handlers)
    : stream_(std::move(stream)), picture_(std::move(picture)), handlers_(std::move(handlers)) {
  // Started last, in the body, because Run uses the other members at once.
  thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

StillSender::~StillSender() {
  // Set before the wait, so the next progress step makes SendPicture stop. The handlers run on the
  // thread waited for here, so they must not destroy the sender themselves.
  abort_ = true;
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
}

DWORD StillSender::Run(LPVOID param) {
  auto* self = static_cast<StillSender*>(param);
  I420Frame frame{self->picture_.width, self->picture_.height, {}};
  frame.data.resize(LayoutBytes(Layout::I420, frame.width, frame.height));
  FromRgb(Layout::I420, self->picture_, frame.data.data());
  std::vector<uint8_t> coded;
  // The instance is told the still is over with size 0, and the peer hears nothing because message
  // 5 has not gone out yet.
  if (!CodeStill(frame, coded)) {
    self->handlers_.callback(ZQV_CB_TX_TO_TX_STILL_DONE_SENDING, 0);
    return 0;
  }
  const auto size = static_cast<uint32_t>(coded.size());
  self->handlers_.callback(ZQV_CB_TX_TO_TX_STILL_BEGIN_SENDING, static_cast<LPARAM>(size));
  self->handlers_.message(5, size);
  const bool sent = self->stream_->With([&](VideoSender& s) {
    return s.SendPicture(coded, GetTickCount64(), [&](int percent) {
      if (self->abort_) return false;
      self->handlers_.message(6, static_cast<uint32_t>(percent));
      self->handlers_.callback(ZQV_CB_TX_TO_TX_STILL_PROGRESS, percent);
      return true;
    });
  });
  // A failed or aborted still ends silently: neither message 9 nor the done callback follows.
  if (!sent || self->abort_) return 0;
  self->handlers_.message(9, size);
  self->handlers_.callback(ZQV_CB_TX_TO_TX_STILL_DONE_SENDING, static_cast<LPARAM>(size));
  return 0;
}

int ReadPicture(const BITMAPINFOHEADER* header, const uint8_t* bits, DWORD fourcc, RgbImage& out) {
  if (header == nullptr || bits == nullptr) return ZQV_ERR_INVALID_PARAM;
  if (header->biSize < sizeof(BITMAPINFOHEADER) || header->biSize > 1064) return ZQV_ERR_INVALID_BUFFER;
  const int w = header->biWidth, h = std::abs(header->biHeight);
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension || header->biHeight == INT32_MIN) {
    return ZQV_ERR_INVALID_BUFFER;
  }
  // The header's own compression wins. Only a 0 there lets a non-zero fourcc name the layout, so 0
  // with YUY2 is read as YUY2.
  const DWORD compression = header->biCompression != 0 || fourcc == 0 ? header->biCompression : fourcc;
  const std::optional<Layout> layout = LayoutOf(compression, header->biBitCount);
  if (!layout) return ZQV_ERR_INVALID_BUFFER;
  const PaletteEntry* palette = nullptr;
  std::array<PaletteEntry, 256> table{};
  if (*layout == Layout::Rgb8) {
    const DWORD colours = header->biClrUsed != 0 ? header->biClrUsed : 256;
    if (colours > 256) return ZQV_ERR_INVALID_BUFFER;
    // The colour table starts right after the biSize bytes of the header. With biClrUsed 16, 64
    // bytes are copied and the other 240 entries stay zero, so a pixel of 200 shows black rather
    // than reading past the table.
    std::memcpy(table.data(), reinterpret_cast<const uint8_t*>(header) + header->biSize, colours * 4);
    palette = table.data();
  }
  // A positive biHeight means the rows are stored bottom-up.
  ToRgb(*layout, bits, w, h, header->biHeight > 0, palette, out);
  return ZQV_ERR_OK;
}

int GrabPicture(CaptureWindow& capture, BITMAPINFOHEADER* header, uint8_t* bits, size_t size, DWORD timeoutMs,
                bool rgb) {
  RgbImage picture;
  const ULONGLONG until = GetTickCount64() + timeoutMs;
  // Polled every 10 ms. At least one attempt is made, so a timeout of 0 still succeeds when a
  // picture is ready.
  while (!NewestPicture(capture, picture)) {
    if (GetTickCount64() >= until) return ZQV_ERR_SNAPSHOT_TIMEOUT;
    Sleep(10);
  }
  // A camera's picture is its own frame, so no colour round trip and no preview mirror reach the grab.
  CameraFrame frame;
  const bool camera = DriverOf(capture) >= 0 && NewestCameraFrame(capture, frame);
  // Rebuilt from the camera frame so that the picture's size and pixels belong to the same frame
  // that may be copied below.
  if (camera) ToRgb(frame.layout, frame.bits.data(), frame.width, frame.height, true, nullptr, picture);
  const BITMAPINFOHEADER format = FormatOf(capture);
  std::optional<Layout> layout = LayoutOf(format.biCompression, format.biBitCount);
  if (camera) layout = frame.layout;
  // Falls back to 24-bit RGB when asked to, without a capture driver, for a palette layout (the
  // header written here has no colour table), or when the layout would overrun the buffer. That
  // choice is then measured again before anything is written.
  if (rgb || DriverOf(capture) < 0 || !layout || *layout == Layout::Rgb8 ||
      LayoutBytes(*layout, picture.width, picture.height) > size) {
    layout = Layout::Rgb24;
  }
  const size_t bytes = LayoutBytes(*layout, picture.width, picture.height);
  if (bytes > size) return ZQV_ERR_INSUFFICIENT_BUFFER;
  // The frame's bytes are already in the chosen layout, so they are copied unchanged.
  if (camera && *layout == frame.layout) {
    std::memcpy(bits, frame.bits.data(), bytes);
  } else {
    FromRgb(*layout, picture, bits);
  }
  *header = BITMAPINFOHEADER{40,
                             picture.width,
                             picture.height,
                             1,
                             static_cast<WORD>(BitCountOf(*layout)),
                             CompressionOf(*layout),
                             static_cast<DWORD>(bytes),
                             0,
                             0,
                             0,
                             0};
  return ZQV_ERR_OK;
}

}  // namespace zqv
