/*
 * Works out where the main dialog's parts go from the rectangles passed in, without touching a
 * window itself. Both view layouts follow one order: place the content, derive the new window size
 * from it, turn that size back into a client size, and stretch the skin frames to fit. No state is
 * kept between calls, and an unset optional means that the thing stays as it is.
 */
#include "main_layout.h"

#include <algorithm>

namespace mainlayout {
namespace {

// The skin's fixed left inset, width and height.
constexpr int kSkinInset = 41;
constexpr int kSkinWidth = 1056;
constexpr int kSkinHeight = 1320;
// The room kept right of and below the content.
constexpr int kEdgeRoom = 23;
constexpr int kMenuFrameInset = 38;

RECT Rect(int left, int top, int right, int bottom) { return RECT{left, top, right, bottom}; }

// The frames must fit the size the window is about to get, so the present client size counts only
// when no new one is set. A 400 by 300 window with margins 4, 42, 4 and 4 gives 392 by 254.
SIZE ClientAfter(const std::optional<SIZE>& window, SIZE client, const Margins& m) {
  if (!window) return client;
  return SIZE{window->cx - m.left - m.right, window->cy - m.top - m.bottom};
}

}  // namespace

NormalViewLayout LayoutNormalView(const NormalViewInput& in) {
  NormalViewLayout out;
  const RECT& A = in.area;
  const int w = std::max({Width(A), Width(in.remote), Width(in.local)});
  out.remote = POINT{A.left + (w - Width(in.remote)) / 2, A.top};
  // The sliders, the local frame and the window size all hang off the remote frame's new place, so
  // a moved copy replaces the input from here on.
  RECT R = in.remote;
  OffsetRect(&R, out.remote.x - R.left, out.remote.y - R.top);

  const int h = std::max(Height(in.volume), Height(in.quality));
  // The sliders keep their present gap, centred under the remote frame. With the frame at 100 and
  // 352 wide, a gap of 20 and a volume slider 120 wide, volume goes to 146 and ends at 266, and
  // quality starts at 286.
  const int gap = in.quality.left - in.volume.right;
  const int sliderTop = R.bottom + h / 2;
  out.volume = POINT{R.left + (Width(R) - gap) / 2 - Width(in.volume), sliderTop};
  out.quality = POINT{R.left + (Width(R) + gap) / 2, sliderTop};

  const int F = in.frameHeight;
  const int N = in.margins.top;
  const RECT& C = in.column;
  if (!in.pictureInPicture && in.docked) {
    out.thinBorder = false;
    const RECT& L = in.local;
    int t0 = A.top + Height(R) + 50;
    if (Height(L) < Height(A)) t0 += (Height(A) - Height(L)) / 2;
    if (Height(R) < Height(A)) t0 += (Height(A) - Height(R)) / 2;
    const int left = A.left + (w - Width(L)) / 2 + 4;
    if (!in.videoHidden) out.window = SIZE{w + A.left + 26, std::max<int>(t0 + Height(L), C.bottom) + F / 2 + N};
    const SIZE client = ClientAfter(out.window, in.client, in.margins);
    const int y0 = R.bottom + (t0 - R.bottom) / 2 + h / 2 + F / 4;
    const POINT place{left, y0 + (client.cy - y0 - Height(L)) / 2};
    if (place.x != L.left || place.y != L.top) out.local = place;
    out.frames.top = Rect(C.right, 0, client.cx, y0);
    out.frames.left = Rect(C.left, C.top, C.right, client.cy);
    out.frames.right = Rect(C.right, y0 - F / 2, client.cx, client.cy);
    out.frames.rightShown = true;
    return out;
  }
  if (in.pictureInPicture) {
    out.thinBorder = true;
    // Subtracting three truncated quarters leaves the remainder with the small picture: a width of
    // 354 gives 354 - 3 * 88 = 90.
    out.localSize = SIZE{Width(R) - 3 * (Width(R) / 4), Height(R) - 3 * (Height(R) / 4)};
    out.local = POINT{R.left + 16, R.top + 16};
    out.localOnTop = true;
  }
  if (!in.videoHidden)
    out.window = SIZE{w + A.left + 26, std::max<int>(R.bottom + 2 * h, in.phoneButton.bottom + in.logoHeight) + F / 2 +
                                           in.cyDlgFrame + N};
  const SIZE client = ClientAfter(out.window, in.client, in.margins);
  out.frames.top = Rect(C.right, 0, client.cx, client.cy);
  out.frames.left = Rect(C.left, C.top, C.right, client.cy);
  out.frames.rightShown = false;
  return out;
}

SnapshotViewLayout LayoutSnapshotView(const SnapshotViewInput& in) {
  SnapshotViewLayout out;
  if (!in.videoHidden)
    out.window =
        SIZE{in.snapshot.right + in.margins.right + kEdgeRoom, in.snapshot.bottom + in.margins.top + kEdgeRoom};
  const SIZE client = ClientAfter(out.window, in.client, in.margins);
  out.frames.top = Rect(in.column.right, 0, client.cx, client.cy);
  out.frames.left = Rect(in.column.left, in.column.top, client.cx - in.frameHeight / 2, client.cy);
  out.frames.rightShown = false;
  return out;
}

std::optional<int> MoveRuleLeft(const RECT& before, SIZE size, int limit) {
  // For a window from 100 to 500 shrunk to 300 with the limit at 450, the new right edge 400 lies
  // left of it, so the left edge becomes 200.
  if (before.left + size.cx >= limit) return std::nullopt;
  return before.right - size.cx;
}

RECT MenuFramePlace(const RECT& dialog, int clientTop, int cxEdge, int frameNcHeight) {
  return Rect(dialog.left + cxEdge + kMenuFrameInset, clientTop - (frameNcHeight + 1), dialog.right, clientTop);
}

RegionParts WindowRegionParts(int cxDlgFrame, int cyCaption, int cyDlgFrame, int cyMenu) {
  const int h = cyCaption + cyDlgFrame + cyMenu;
  RegionParts parts;
  parts.backgroundOffset = POINT{cxDlgFrame, h};
  parts.upper = Rect(kSkinInset, 0, kSkinWidth - kSkinInset, h);
  parts.lower = Rect(kSkinInset, h, kSkinWidth - kSkinInset, kSkinHeight - h);
  return parts;
}

StatusRowLayout LayoutStatusRow(const StatusRowInput& in) {
  StatusRowLayout out;
  out.statusRight = in.windowRight - kEdgeRoom;
  int roomRight = out.statusRight;
  if (in.logo) {
    out.logo = POINT{out.statusRight - Width(*in.logo), in.logo->top};
    roomRight = out.logo->x;
  }
  const int room = roomRight - in.statusBar.left;
  const int pair = in.mic.right - in.speaker.left;
  const int shift = (room - pair) / 2;
  if (shift > 0) out.pairLeft = in.statusBar.left + shift;
  return out;
}

int TickCount(int distance) {
  // The division truncates towards zero, so 46 to 74 give one tick, 75 gives two, and 45 or less
  // gives none.
  const int n = (distance - 60) / kTickStep + 1;
  return n > 0 ? n : 0;
}

}  // namespace mainlayout
