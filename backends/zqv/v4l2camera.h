// A V4L2 camera behind the WDM mapper: opened by its device path, streaming YUYV (taken as "YUY2") or
// MJPEG (decoded by libavcodec) through memory-mapped buffers, each frame given as top-down RGB.
#pragma once

#include <memory>
#include <string>

#include "core/convert.h"

namespace zqv {

class V4l2Camera {
 public:
  // Nothing when the device cannot be opened or streams neither layout at about that size.
  static std::unique_ptr<V4l2Camera> Open(const std::string& devicePath, int width, int height);
  // True when the path names a V4L2 device that captures video.
  static bool Exists(const std::string& devicePath);
  ~V4l2Camera();
  V4l2Camera(const V4l2Camera&) = delete;
  V4l2Camera& operator=(const V4l2Camera&) = delete;

  // The next frame, scaled to the size asked; false when none came within timeoutMs.
  bool Next(int timeoutMs, RgbImage& out);

 private:
  V4l2Camera() = default;
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  int fd_ = -1;
  bool mjpeg_ = false;
  int width_ = 0, height_ = 0;      // what the device delivers
  int wantW_ = 0, wantH_ = 0;       // what was asked
  Buffer buffers_[4];
  int count_ = 0;
  bool streaming_ = false;
};

// The device path the WDM mapper's target names among the system's video-input devices; empty when
// no device has that friendly name.
std::string MapperDevicePath(const std::string& friendlyName);

}  // namespace zqv
