// The video frames' size rules as pure functions of the facts they read (size classes, the call, the
// processors on both sides), so every table and limit can be checked by hand. Sizes are video sizes
// (without the border) unless named otherwise; quarters and thirds drop the remainder.
#pragma once

#include "base/rect.h"

namespace videoframe {

// 0 none (picture-in-picture), 1 small, 2 medium, 3 large.
inline constexpr int kClassNone = 0;
inline constexpr int kClassSmall = 1;
inline constexpr int kClassMedium = 2;
inline constexpr int kClassLarge = 3;

// What the size tables depend on, as the shell store holds it.
struct CallFacts {
  int callState = 0;      // CallState
  int callType = 0;       // CallType
  int lxq = 0;            // LXQ: the local processor's extension
  int remoteLxq = 0;      // RemoteOmbrelLXQ
  int remoteVersion = 0;  // RemoteOmbrelVersion
};

// Row 0 while an Internet video call is connected, else row 1.
int TableRow(const CallFacts& f);
// Variant 0 while a video call is connected to a peer without both its extension and version 4 or later;
// the minimum's variant is also 0 whenever the local processor lacks the extension.
int PreferredVariant(const CallFacts& f);
int MinimumVariant(const CallFacts& f);

// The tables themselves; a class outside 0..3 reads as 2.
SIZE PreferredTableSize(int sizeClass, int variant);
SIZE MinimumTableSize(int sizeClass, int row, int variant);

// The frame's two sizes for a class; without the extension the preferred size is the minimum size with the
// remote version class taken as 3.
SIZE PreferredSize(int sizeClass, const CallFacts& f);
SIZE MinimumSize(int sizeClass, const CallFacts& f);

// Which window a frame holds and what it follows.
struct ClassFacts {
  bool hasVideo = false;  // a video window that still exists
  bool local = false;
  bool pictureInPicture = false;
  int localSize = 0;   // LocalSize
  int remoteSize = 0;  // RemoteSize
};
int SizeClass(const ClassFacts& c, bool remoteFollows);

// The tracking sizes of a frame whose border adds `extra`; `remoteFollows` is NoConstrainGuest == 0.
struct TrackLimits {
  SIZE min{};
  SIZE max{};
};
TrackLimits TrackingLimits(const ClassFacts& c, bool remoteFollows, SIZE extra, const CallFacts& f);

// A frame rectangle made 4:3 in its video area: grown, or (`shrink`, the local frame in picture-in-picture)
// shrunk.
RECT KeepAspect(const RECT& r, SIZE extra, bool shrink);

// The floating frame docks when its top-left corner lies in this zone around the bottom of the reference
// window `ref` (screen rectangles; `frame` is the floating frame's).
RECT DockingZone(const RECT& frame, const RECT& ref, int cyCaption);
bool DocksAt(const RECT& frame, const RECT& ref, int cyCaption);

// The floating frame's window size around a child of `child` (none: 300 x 300).
SIZE FloatingSize(const SIZE* child, int cyCaption, int cyDlgFrame);

// The full-screen window's picture-in-picture over a client of `client`: (5, 5) to (W / 5, H / 5).
RECT PipRect(SIZE client);

}  // namespace videoframe
