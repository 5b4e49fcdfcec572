// Driving the main dialog's snapshot view of an installed program: its buttons and panel at their
// template places, the album folder in the side's root, BMP files read and written field by field, and
// files dropped on a window of the root by the system's tool as a file manager drops them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui_driver.h"

namespace qztest::ui::snap {

// The connection store's own key: the album's limit and numbering are kept there, not in the shell's.
constexpr char kConnectionKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\QZC";

// The snapshot view's controls at their template places (client pixels of the main dialog).
constexpr Button kPanel{200, 60, 320, 240};
constexpr Button kCameraMode{200, 20, 80, 24}, kAlbumMode{284, 20, 80, 24}, kBackToVideo{472, 20, 80, 24};
constexpr Button kTake{200, 340, 80, 24}, kSend{284, 340, 80, 24}, kDelete{368, 340, 80, 24};
// The album's other view: Thumbnails on a page, One a Page on the grid, at one place.
constexpr Button kOtherAlbumView{472, 340, 80, 24};
// The album grid's cells and the thumbnail inside each.
constexpr int kCell = 80, kThumbX = 6, kThumbY = 13, kThumbW = 68, kThumbH = 54;

// A top-down RGB picture, 0x00RRGGBB a pixel.
struct Picture {
  int width = 0, height = 0, bits = 0;  // bits: per pixel as the file states them
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// A BMP file with a 40-byte header, uncompressed, 24 bits, bottom-up rows; nothing when it is not one.
std::optional<Picture> ReadBmp(const std::string& path);
bool WriteBmp(const std::string& path, const Picture& picture);
// A picture of `width` x `height` that no other `seed` gives.
Picture Pattern(int width, int height, int seed);
// The part of a grab as a picture.
Picture FromGrab(const Grab& grab, int x, int y, int w, int h);
// Luma PSNR of two pictures of one size (0 when the sizes differ, 99 when they are equal).
double LumaPsnr(const Picture& a, const Picture& b);
// Nearest-pixel scaling: each pixel is the one under its centre, as a stretched draw takes it.
Picture Scale(const Picture& in, int width, int height);

// The side's album folder, and the ".bmp" names in it in byte order.
std::string AlbumFolder(const Side& s);
std::vector<std::string> AlbumFiles(const Side& s);

// The main dialog's client origin on the screen as it is now (the snapshot view widens the dialog).
Client SnapClient(Desk& desk, Side& s);
// A click on one of the snapshot view's controls, the dialog raised first.
void PressSnap(Desk& desk, Side& s, const Button& b);
// What the panel shows now, the dialog raised first.
Grab PanelGrab(Desk& desk, Side& s);
// Tools, Snapshot View, as a person picks it, until the dialog is in the view asked for (widened into
// the snapshot view, or back in the normal one); false when it never was.
bool ChooseSnapshotView(Desk& desk, Side& s, bool on = true);
// Whether the side's main dialog is in the snapshot view (wider than the normal view).
bool InSnapshotView(Desk& desk, Side& s);

// Drops `files` (paths of the root's drives) at the client point of the side's main dialog with the
// system's tool: the effect it prints ("move", "copy", "none"), or "" when no window of the program
// took drops there.
std::string DropOn(Desk& desk, Side& s, int x, int y, const std::vector<std::string>& files, bool ctrl);

// A drag with the pointer as a person makes one: the left button pressed at one screen point, the
// pointer moved in steps to another, held there until `over` holds (or 10 s pass), then released.
void DragWithPointer(int fromX, int fromY, int toX, int toY, const std::function<bool()>& over);

}  // namespace qztest::ui::snap
