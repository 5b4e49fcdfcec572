// The video windows' pictures rebuilt in the test, as the program draws them, for pixel checks of what
// the screen shows: a camera frame drawn through the capture window's paint at the window's size
// (mirrored or not), a decoded received picture drawn the same way, and a call-state picture drawn by the
// program's own state window with the installed strings. Each is drawn through this process's platform
// GDI, the same code the programs draw with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/convert.h"
#include "core/h263codec.h"
#include "ui_driver.h"

namespace qztest::ui {

// A picture w x h, 0x00RRGGBB a pixel, row by row.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + x]; }
  bool empty() const { return pixels.empty(); }
};

// The synthetic camera's frame `n` of `cw` x `ch` at `periodUs`, as the camera's capture window shows it at
// `dw` x `dh`: read from its I420 layout, turned left to right when mirrored, stretched to the window.
Picture CameraAsDrawn(uint32_t n, int cw, int ch, uint32_t periodUs, bool mirrored, int dw, int dh);
// A decoded picture as the remote window's capture window shows it at `dw` x `dh`.
Picture DecodedAsDrawn(const zqv::I420Frame& picture, int dw, int dh);
// A picture sent as a still, coded as the sender codes stills, as the receiver's window shows it at
// `dw` x `dh`; empty when it cannot be coded.
Picture StillAsDrawn(const Picture& still, int dw, int dh);
// Call-state picture `state` at w x h as the program's state window draws it, its strings and fonts from
// the resource module at `moduleHostPath`; empty when it cannot be drawn.
Picture StatePicture(const std::string& moduleHostPath, int state, int w, int h);

// The rectangle of a side's screen area (x, y, w, h) whose pixels change over `ms` milliseconds, grabs a
// tenth of it apart: where live video plays. Empty (w 0) when nothing moved.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
Rect MovingRect(Screen& screen, const Rect& area, int ms = 1200);
// The picture in `grab` at `r` as top-down RGB, turned left to right when asked.
zqv::RgbImage RgbOf(const Grab& grab, const Rect& r, bool mirrored = false);
// Luma PSNR of two pictures of one size (0 when the sizes differ).
double LumaPsnr(const zqv::RgbImage& a, const zqv::RgbImage& b);
zqv::RgbImage RgbOf(const Picture& p);

// Each picture a decode of an instance's recorded sent payloads gives, in order.
std::vector<zqv::I420Frame> DecodeSentPictures(const std::string& hostPath);

// Each frame of the clip file at `hostPath` as the clip player's video window shows it at `dw` x `dh`,
// and the clip's frame time in milliseconds; nothing when the file is not a clip.
std::vector<Picture> ClipAsDrawn(const std::string& hostPath, int dw, int dh, uint32_t* frameMs = nullptr);

// How many pixels of `grab` at (x, y) differ from `want`.
size_t Mismatches(const Grab& grab, int x, int y, const Picture& want);
// Where `want` shows exactly in `grab` (its top-left corner), or nothing.
std::optional<std::pair<int, int>> FindPicture(const Grab& grab, const Picture& want);

}  // namespace qztest::ui
