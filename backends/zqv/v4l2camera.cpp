/*
 * Captures pictures from a V4L2 device as RGB images. Open picks a pixel format, maps up to four
 * kernel buffers, queues them and starts the stream. Next waits for a filled buffer, converts its
 * bytes and hands the buffer back to the driver, so the same few buffers circulate until the
 * destructor. The object owns the descriptor, the mappings and the streaming flag from the moment
 * each is gained, which lets Open give up at any step and leave the undoing to the destructor.
 */
#include "v4l2camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "com/videodevices.h"
#include "core/mjpeg.h"
#include "core/synthcam.h"

namespace zqv {
namespace {

// A signal can interrupt an ioctl before it does its work; that is no device error, so the call is
// repeated. Other failures come back as -1 with errno set.
int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

constexpr char kV4l2Prefix[] = "v4l2:";

// The device file of a "v4l2:/dev/videoN" path; empty for anything else.
std::string DeviceFile(const std::string& devicePath) {
  if (devicePath.rfind(kV4l2Prefix, 0) != 0) return {};
  // sizeof counts the terminating zero, so 5 characters are cut: "v4l2:/dev/video0" gives
  // "/dev/video0".
  std::string path = devicePath.substr(sizeof kV4l2Prefix - 1);
  // The prefix test alone would let "/dev/video/../sda" through, hence the search for "..".
  if (path.rfind("/dev/video", 0) != 0 || path.find("..") != std::string::npos) return {};
  return path;
}

}  // namespace

bool V4l2Camera::Exists(const std::string& devicePath) {
  const std::string path = DeviceFile(devicePath);
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability caps{};
  const bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
  ::close(fd);
  // On a device with several nodes, capabilities covers them all and device_caps just the opened
  // one, so the latter decides when it is filled in.
  const uint32_t kinds = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  return ok && (kinds & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

std::string MapperDevicePath(const std::string& friendlyName) {
  for (const qz::com::VideoInputDevice& d : qz::com::VideoInputDevices())
    if (d.friendlyName == friendlyName) return d.devicePath;
  return {};
}

std::unique_ptr<V4l2Camera> V4l2Camera::Open(const std::string& devicePath, int width, int height) {
  const std::string path = DeviceFile(devicePath);
  if (path.empty()) return nullptr;
  std::unique_ptr<V4l2Camera> c(new V4l2Camera);
  c->fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (c->fd_ < 0) return nullptr;
  c->wantW_ = width;
  c->wantH_ = height;
  bool formatSet = false;
  for (uint32_t pixel : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<uint32_t>(width);
    f.fmt.pix.height = static_cast<uint32_t>(height);
    f.fmt.pix.pixelformat = pixel;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    // A driver may accept VIDIOC_S_FMT and still change the format or the size, so what it wrote
    // back is checked and kept, not what was asked.
    if (Ioctl(c->fd_, VIDIOC_S_FMT, &f) == 0 && f.fmt.pix.pixelformat == pixel && f.fmt.pix.width > 0 &&
        f.fmt.pix.height > 0 && f.fmt.pix.width <= kMaxDimension && f.fmt.pix.height <= kMaxDimension) {
      c->mjpeg_ = pixel == V4L2_PIX_FMT_MJPEG;
      c->width_ = static_cast<int>(f.fmt.pix.width);
      c->height_ = static_cast<int>(f.fmt.pix.height);
      formatSet = true;
      break;
    }
  }
  if (!formatSet) return nullptr;
  v4l2_requestbuffers request{};
  request.count = 4;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(c->fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) return nullptr;
  // The driver may grant fewer or more buffers than the 4 requested; buffers_ has room for 4.
  for (uint32_t i = 0; i < request.count && i < 4; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Ioctl(c->fd_, VIDIOC_QUERYBUF, &b) != 0) return nullptr;
    void* start = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, c->fd_, b.m.offset);
    if (start == MAP_FAILED) return nullptr;
    c->buffers_[i] = {start, b.length};
    // Counted before it is queued, so that the destructor unmaps this buffer if VIDIOC_QBUF fails.
    c->count_ = static_cast<int>(i + 1);
    if (Ioctl(c->fd_, VIDIOC_QBUF, &b) != 0) return nullptr;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(c->fd_, VIDIOC_STREAMON, &type) != 0) return nullptr;
  c->streaming_ = true;
  return c;
}

V4l2Camera::~V4l2Camera() {
  if (streaming_) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Ioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (int i = 0; i < count_; ++i) ::munmap(buffers_[i].start, buffers_[i].length);
  if (fd_ >= 0) ::close(fd_);
}

bool V4l2Camera::Next(int timeoutMs, RgbImage& out) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(fd_, VIDIOC_DQBUF, &b) != 0 || b.index >= static_cast<uint32_t>(count_)) return false;
  const auto* data = static_cast<const uint8_t*>(buffers_[b.index].start);
  const size_t used = std::min<size_t>(b.bytesused, buffers_[b.index].length);
  RgbImage frame;
  bool ok;
  if (mjpeg_) {
    ok = DecodeMjpeg(data, used, frame);
  } else {
    ok = used >= LayoutBytes(Layout::Yuy2, width_, height_);
    if (ok) ToRgb(Layout::Yuy2, data, width_, height_, false, nullptr, frame);
  }
  // The buffer goes back only after the conversion, which reads straight from the mapping, and
  // before the check of ok, so a bad frame does not cost the stream a buffer.
  Ioctl(fd_, VIDIOC_QBUF, &b);
  if (!ok) return false;
  out = frame.width == wantW_ && frame.height == wantH_ ? std::move(frame) : ScaleRgb(frame, wantW_, wantH_);
  return true;
}

}  // namespace zqv
