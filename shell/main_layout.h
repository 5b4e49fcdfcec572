// The main dialog's layout rules as pure functions of the rectangles they read: the window code gathers
// the rectangles, calls these and applies what comes back, so every rule can be checked by hand-computed
// tables. Rectangles are window rectangles in the dialog's client coordinates unless named otherwise;
// halves and quarters drop the remainder.
#pragma once

#include <optional>

#include "base/rect.h"

namespace mainlayout {

inline int Width(const RECT& r) { return r.right - r.left; }
inline int Height(const RECT& r) { return r.bottom - r.top; }

// From the window's edges to the client area's.
struct Margins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Where the three skin frame windows go; the right one may be hidden.
struct SkinFrames {
  RECT top{};
  RECT left{};
  RECT right{};
  bool rightShown = false;
};

struct NormalViewInput {
  RECT area{};         // the remote-video area (A)
  RECT remote{};       // the remote frame (R)
  RECT local{};        // the local frame (L)
  RECT column{};       // the video area's left column (C)
  RECT volume{};       // the volume slider
  RECT quality{};      // the quality slider
  RECT phoneButton{};  // the telephone-side button
  int logoHeight = 0;
  int frameHeight = 0;  // the top skin frame's top plus bottom edge heights (F)
  SIZE client{};        // the client area's size now
  Margins margins;      // margins.top is N
  int cyDlgFrame = 0;
  bool pictureInPicture = false;
  bool docked = false;
  bool videoHidden = false;
};

struct NormalViewLayout {
  POINT remote{};  // new top-left corners
  POINT volume{};
  POINT quality{};
  bool thinBorder = false;        // the local frame's border
  std::optional<SIZE> localSize;  // picture-in-picture size, before the frame keeps its aspect
  std::optional<POINT> local;     // the local frame's new top-left, when it moves
  bool localOnTop = false;        // picture-in-picture: to the top of the z-order, no redraw
  std::optional<SIZE> window;     // the dialog's new window size, unless the video is hidden
  SkinFrames frames;
};
NormalViewLayout LayoutNormalView(const NormalViewInput& in);

struct SnapshotViewInput {
  RECT snapshot{};  // the snapshot area (S)
  RECT column{};    // C
  int frameHeight = 0;
  SIZE client{};
  Margins margins;
  bool videoHidden = false;
};

struct SnapshotViewLayout {
  std::optional<SIZE> window;
  SkinFrames frames;
};
SnapshotViewLayout LayoutSnapshotView(const SnapshotViewInput& in);

// After a resize from `before` (screen) to `size`, with the top-left kept: the left edge that puts the
// right edge back where it was, when the new right edge lies left of `limit`; none otherwise.
std::optional<int> MoveRuleLeft(const RECT& before, SIZE size, int limit);

// The menu frame window's screen rectangle over a dialog whose window is `dialog` and whose client area
// starts at `clientTop`; `frameNcHeight` is the menu frame's caption and menu bar height.
RECT MenuFramePlace(const RECT& dialog, int clientTop, int cxEdge, int frameNcHeight);

// The skin's fixed parts of the window region: how far the background picture's opaque area moves, and the
// two rectangles added to it.
struct RegionParts {
  POINT backgroundOffset{};
  RECT upper{};
  RECT lower{};
};
RegionParts WindowRegionParts(int cxDlgFrame, int cyCaption, int cyDlgFrame, int cyMenu);

struct StatusRowInput {
  RECT statusBar{};
  int windowRight = 0;       // the dialog window's right edge
  std::optional<RECT> logo;  // the logo animation's place, when there is one
  RECT speaker{};            // the two level-indicator places
  RECT mic{};
};

struct StatusRowLayout {
  int statusRight = 0;
  std::optional<POINT> logo;    // the logo place's new top-left
  std::optional<int> pairLeft;  // the speaker place's new left (the pair keeps its spacing), when it moves
};
StatusRowLayout LayoutStatusRow(const StatusRowInput& in);

// How many tick marks the docked normal view draws for `distance` from the second skin frame's top to the
// client bottom.
int TickCount(int distance);
inline constexpr int kTickX = 58;
inline constexpr int kTickStep = 15;

}  // namespace mainlayout
