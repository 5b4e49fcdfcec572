/*
 * Works out, pixel by pixel, what a window of the program should show, so a test can hold it
 * against a grab of the screen. Source pictures are converted to RGB or palette DIBs and scaled by
 * GDI's StretchDIBits, and the result is kept as a top-down Picture with the top byte of each
 * pixel cleared. FindPicture and Mismatches then compare exactly, while DecodeSentPictures and the
 * RGB conversions serve looser comparisons such as LumaPsnr. A Picture counts from its own corner,
 * a Grab from its place on the screen. Where a picture cannot be made, an empty one comes back.
 */
#include "ui_driver_video.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "call_state_wnd.h"
#include "core/convert.h"
#include "core/rfc4629.h"
#include "core/stream.h"
#include "core/synthcam.h"
#include "recording.h"
#include "user/commctl_avi.h"
#include "zqv_test_util.h"
#include "framework/afxwin.h"
#include "win32.h"

namespace qztest::ui {
namespace {

// A bottom-up DIB (`info` its header and colours) stretched onto a 32-bit memory bitmap of dw x dh, as
// a window's paint does.
Picture StretchDib(const BITMAPINFO* info, const void* bits, int dw, int dh) {
  Picture out;
  const int sw = info->bmiHeader.biWidth, sh = info->bmiHeader.biHeight;
  // A negative biHeight, which marks a top-down DIB, is turned away here too.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return out;
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO target{};
  // The negative height makes the target top-down, the row order a Picture keeps, and 32-bit rows
  // need no padding, so the pixels copy out in one run.
  target.bmiHeader = {sizeof(BITMAPINFOHEADER), dw, -dh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  if (pixels && StretchDIBits(dc, 0, 0, dw, dh, 0, 0, sw, sh, bits, info, DIB_RGB_COLORS, SRCCOPY) != 0) {
    const auto* px = static_cast<const uint32_t*>(pixels);
    out.w = dw;
    out.h = dh;
    out.pixels.assign(px, px + static_cast<size_t>(dw) * dh);
    // GDI gives the fourth byte of a 32-bit BI_RGB pixel no meaning, so it is cleared before any
    // comparison.
    for (uint32_t& p : out.pixels) p &= 0xFFFFFF;
  }
  // A bitmap still selected into a device context cannot be deleted, so the old one goes back
  // first. The pixels belong to the bitmap and have been copied by now.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

// A 24-bit bottom-up DIB stretched onto a 32-bit memory bitmap of dw x dh, as a window's paint does.
Picture Stretch(const zqv::RgbImage& rgb, int dw, int dh) {
  Picture out;
  if (rgb.width <= 0 || rgb.height <= 0 || dw <= 0 || dh <= 0) return out;
  std::vector<uint8_t> dib(zqv::LayoutBytes(zqv::Layout::Rgb24, rgb.width, rgb.height));
  zqv::FromRgb(zqv::Layout::Rgb24, rgb, dib.data());
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO target{};
  target.bmiHeader = {sizeof(BITMAPINFOHEADER), dw, -dh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  BITMAPINFO source{};
  // The positive height tells GDI that the bottom row comes first, so the Rgb24 layout written
  // above has to be bottom-up with rows padded to four bytes.
  source.bmiHeader = {sizeof(BITMAPINFOHEADER), rgb.width, rgb.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  if (bits &&
      StretchDIBits(dc, 0, 0, dw, dh, 0, 0, rgb.width, rgb.height, dib.data(), &source, DIB_RGB_COLORS, SRCCOPY) != 0) {
    const auto* px = static_cast<const uint32_t*>(bits);
    out.w = dw;
    out.h = dh;
    out.pixels.assign(px, px + static_cast<size_t>(dw) * dh);
    for (uint32_t& p : out.pixels) p &= 0xFFFFFF;
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

}  // namespace

Picture CameraAsDrawn(uint32_t n, int cw, int ch, uint32_t periodUs, bool mirrored, int dw, int dh) {
  const std::vector<uint8_t> raw = zqv::SyntheticFrame(n, cw, ch, zqv::Layout::I420, periodUs);
  zqv::RgbImage rgb;
  zqv::ToRgb(zqv::Layout::I420, raw.data(), cw, ch, true, nullptr, rgb);
  // Mirroring comes before the stretch: scaling may drop or repeat other columns when the source
  // is turned, so turning the scaled result could give different pixels.
  if (mirrored) {
    for (int y = 0; y < rgb.height; ++y) {
      uint8_t* row = rgb.rgb.data() + static_cast<size_t>(y) * rgb.width * 3;
      // Whole three-byte pixels are swapped from both ends inwards. At width 5, columns 0 and 4
      // then 1 and 3 change places, and 2 stays.
      for (int a = 0, b = rgb.width - 1; a < b; ++a, --b) std::swap_ranges(row + a * 3, row + a * 3 + 3, row + b * 3);
    }
  }
  return Stretch(rgb, dw, dh);
}

Picture DecodedAsDrawn(const zqv::I420Frame& picture, int dw, int dh) {
  zqv::RgbImage rgb;
  zqv::ToRgb(zqv::Layout::I420, picture.data.data(), picture.width, picture.height, false, nullptr, rgb);
  return Stretch(rgb, dw, dh);
}

// The still goes through the coder and back because H.263 loses detail: the receiver shows the
// decoded picture, not the one sent. The decoder is new, so nothing from an earlier picture plays
// a part.
Picture StillAsDrawn(const Picture& still, int dw, int dh) {
  zqv::I420Frame frame{still.w, still.h, std::vector<uint8_t>(zqv::LayoutBytes(zqv::Layout::I420, still.w, still.h))};
  zqv::FromRgb(zqv::Layout::I420, RgbOf(still), frame.data.data());
  std::vector<uint8_t> coded;
  zqv::H263Decoder decoder;
  zqv::I420Frame decoded;
  if (!zqv::CodeStill(frame, coded) || !decoder.Decode(coded.data(), coded.size(), decoded)) return {};
  return DecodedAsDrawn(decoded, dw, dh);
}

Picture StatePicture(const std::string& moduleHostPath, int state, int w, int h) {
  Picture out;
  // Loaded as a data file, the module offers its resources without its entry point being run.
  HMODULE module = LoadLibraryExA(("Z:" + moduleHostPath).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return out;
  // The resource handle outlives this call, so the earlier one is kept to be put back. The inner
  // block ends the drawer's life while the module is still loaded.
  const HINSTANCE before = AfxGetResourceHandle();
  AfxSetResourceHandle(module);
  {
    CCallStateWnd drawer;
    BITMAPINFOHEADER header{};
    if (BYTE* bits = drawer.RenderStateBitmap(state, 0, 0, w, h, &header)) {
      // DIB rows are padded to a multiple of four bytes: at w = 5 the 15 bytes of colour take a
      // stride of 16.
      const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
      out.w = w;
      out.h = h;
      out.pixels.resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) {
        const BYTE* row = bits + stride * static_cast<size_t>(h - 1 - y);  // bottom-up
        for (int x = 0; x < w; ++x)
          out.pixels[static_cast<size_t>(y) * w + x] =
              uint32_t{row[x * 3 + 2]} << 16 | uint32_t{row[x * 3 + 1]} << 8 | row[x * 3];
      }
      // The rendered bits are the caller's to release, with free.
      std::free(bits);
    }
  }
  // Restored before the module is freed, or later resource lookups would go to an unloaded module.
  AfxSetResourceHandle(before);
  FreeLibrary(module);
  return out;
}

// Every later grab is compared with the first one, not with the one before it, and the box grows
// to hold each pixel that differed at any look.
Rect MovingRect(Screen& screen, const Rect& area, int ms) {
  const Grab first = screen.Take(area.x, area.y, area.w, area.h);
  // An x1 still at -1 after the loop means nothing changed, which relies on screen coordinates not
  // being negative.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (int t = 0; t < 10; ++t) {
    // Whole-number division: 1200 ms gives ten waits of 120 ms, and an `ms` below 10 gives no wait
    // at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
    const Grab g = screen.Take(area.x, area.y, area.w, area.h);
    if (g.pixels.size() != first.pixels.size()) return {};
    for (int y = g.y; y < g.y + g.h; ++y)
      for (int x = g.x; x < g.x + g.w; ++x)
        if (g.At(x, y) != first.At(x, y)) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
  }
  if (x1 < 0) return {};
  // The edges are both inside the box, hence the 1: changes from x = 10 to x = 19 make a width of
  // 10.
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

zqv::RgbImage RgbOf(const Grab& grab, const Rect& r, bool mirrored) {
  zqv::RgbImage out{r.w, r.h, {}};
  out.rgb.reserve(static_cast<size_t>(r.w) * r.h * 3);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      // Mirroring reads the columns backwards: for r.x = 10 and r.w = 4, output column 0 comes
      // from 13 and column 3 from 10.
      const int gx = r.x + (mirrored ? r.w - 1 - x : x), gy = r.y + y;
      const bool inside = gx >= grab.x && gy >= grab.y && gx < grab.x + grab.w && gy < grab.y + grab.h;
      // Parts of `r` outside the grab come out black, so the result keeps the size of `r`.
      const uint32_t p = inside ? grab.At(gx, gy) : 0;
      out.rgb.insert(out.rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
  return out;
}

zqv::RgbImage RgbOf(const Picture& p) {
  Grab g{0, 0, p.w, p.h, p.pixels};
  return RgbOf(g, {0, 0, p.w, p.h});
}

double LumaPsnr(const zqv::RgbImage& a, const zqv::RgbImage& b) { return zqvtest::LumaPsnr(a, b); }

std::vector<zqv::I420Frame> DecodeSentPictures(const std::string& hostPath) {
  zqv::Reassembler reassembler;
  // One decoder serves the whole log, since H.263 pictures may be coded as changes to the one
  // before.
  zqv::H263Decoder decoder;
  std::vector<zqv::I420Frame> out;
  uint16_t sequence = 0;
  for (const zqv::SentPayload& p : zqv::ReadSentLog(hostPath)) {
    // Payloads are numbered in log order, wrapping to 0 after 65535. One that Add turns down still
    // uses up its number.
    if (!reassembler.Add(sequence++, p.timestamp, p.marker, p.payload.data(), p.payload.size())) continue;
    std::vector<uint8_t> picture;
    uint32_t timestamp = 0;
    zqv::I420Frame frame;
    while (reassembler.Take(picture, timestamp))
      if (decoder.Decode(picture.data(), picture.size(), frame)) out.push_back(frame);
  }
  return out;
}

std::vector<Picture> ClipAsDrawn(const std::string& hostPath, int dw, int dh, uint32_t* frameMs) {
  std::ifstream in(hostPath, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  qz::user::avi::Clip clip;
  std::vector<Picture> out;
  if (qz::user::avi::Read(bytes.data(), bytes.size(), clip) != qz::user::avi::Result::Ok) return out;
  // Written only once the clip has been read; on failure the caller's value stays as it was.
  if (frameMs) *frameMs = clip.frameMs;
  // As the renderer paints: the frame as an 8-bit DIB with the clip's colours.
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
  *header = {sizeof(BITMAPINFOHEADER),         clip.width, clip.height, 1, 8, BI_RGB, 0, 0, 0,
             static_cast<DWORD>(clip.colours), 0};
  // GDI expects the colours straight after the header, so both share one buffer. The palette's
  // size is used as a byte count and must stay within the 1024 bytes reserved (256 entries of 4).
  std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), clip.palette.data(), clip.palette.size());
  for (const std::vector<uint8_t>& frame : clip.frames)
    out.push_back(StretchDib(reinterpret_cast<const BITMAPINFO*>(info.data()), frame.data(), dw, dh));
  return out;
}

size_t Mismatches(const Grab& grab, int x, int y, const Picture& want) {
  size_t bad = 0;
  for (int py = 0; py < want.h; ++py)
    for (int px = 0; px < want.w; ++px) {
      const int gx = x + px, gy = y + py;
      const bool inside = gx >= grab.x && gy >= grab.y && gx < grab.x + grab.w && gy < grab.y + grab.h;
      // A place outside the grab counts as a mismatch and is never read: a picture 10 rows high
      // reaching 3 columns past the right edge has at least 30.
      bad += !inside || (grab.At(gx, gy) & 0xFFFFFF) != want.At(px, py) ? 1 : 0;
    }
  return bad;
}

std::optional<std::pair<int, int>> FindPicture(const Grab& grab, const Picture& want) {
  // An empty picture has no mismatches anywhere, so it would otherwise seem to be found.
  if (want.empty()) return std::nullopt;
  const uint32_t first = want.At(0, 0);
  // Only places where the whole picture fits are tried, top to bottom and left to right, and the
  // first match wins. A grab 100 wide and a picture 30 wide give offsets 0 to 70; a picture larger
  // than the grab gives none.
  for (int y = grab.y; y + want.h <= grab.y + grab.h; ++y)
    for (int x = grab.x; x + want.w <= grab.x + grab.w; ++x) {
      if ((grab.At(x, y) & 0xFFFFFF) != first) continue;
      // The first row first, which rules out nearly every place at once.
      bool row = true;
      for (int px = 1; row && px < want.w; ++px) row = (grab.At(x + px, y) & 0xFFFFFF) == want.At(px, 0);
      if (row && Mismatches(grab, x, y, want) == 0) return std::make_pair(x, y);
    }
  return std::nullopt;
}

}  // namespace qztest::ui
