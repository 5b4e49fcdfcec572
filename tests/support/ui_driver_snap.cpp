/*
 * Works the snapshot view of a side's main dialog and supplies the pictures a test compares with
 * it. Positions start from SnapClient, which refreshes the dialog's place on each call, so clicks
 * and grabs follow a dialog that has moved or widened. Pictures from files, grabs and the
 * generated pattern share one top-down form, which LumaPsnr and Scale take. Drops go through a
 * tool run in the side's root, whereas pointer drags are faked over a separate X connection.
 */
#include "ui_driver_snap.h"

#include "ui_driver_dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// Xlib last: its macros (None, Status, Bool) would rewrite the platform's own names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qztest::ui::snap {
namespace {

// Reads `n` bytes, low byte first, so 28 00 in hex gives 40. Nothing is checked against the
// string's end: callers make sure that `at + n` fits. The cast to uint8_t keeps bytes above 0x7F
// from being sign-extended.
uint32_t Le(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
void PutLe(std::string& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
}
// The weights add up to 1, so the result stays within 0 to 255.
double Luma(uint32_t p) { return 0.299 * (p >> 16 & 0xFF) + 0.587 * (p >> 8 & 0xFF) + 0.114 * (p & 0xFF); }

}  // namespace

std::optional<Picture> ReadBmp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), {});
  // 54 bytes are the 14-byte file header and the 40-byte info header; with that many present, the
  // header reads below stay in range.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Le(b, 14, 4) < 40) return std::nullopt;
  const uint32_t offset = Le(b, 10, 4);
  const int width = static_cast<int32_t>(Le(b, 18, 4)), height = static_cast<int32_t>(Le(b, 22, 4));
  const int bits = static_cast<int>(Le(b, 28, 2));
  // A negative height, which marks a top-down file, is refused here too, as is a compressed one.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || Le(b, 30, 4) != 0) return std::nullopt;
  Picture p{width, height, bits, {}};
  // Such a picture has no pixels, so At must not be called on it.
  if (bits != 24) return p;  // known by its header only
  // Rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and a stride of 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  if (offset < 54 || offset + stride * height > b.size()) return std::nullopt;
  p.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The file's first row is the bottom one, so y = 0 is read from the last row.
      const size_t at = offset + (height - 1 - y) * stride + x * 3;
      p.pixels[static_cast<size_t>(y) * width + x] = Le(b, at, 3);  // B, G, R: 0x00RRGGBB read little-endian
    }
  return p;
}

// `p.pixels` must hold width times height entries. The rows go out bottom first behind a 54-byte
// header, the layout ReadBmp accepts.
bool WriteBmp(const std::string& path, const Picture& p) {
  const size_t stride = (static_cast<size_t>(p.width) * 3 + 3) & ~size_t{3};
  const uint32_t image = static_cast<uint32_t>(stride * p.height);
  std::string b = "BM";
  PutLe(b, 54 + image, 4);
  PutLe(b, 0, 4);
  PutLe(b, 54, 4);
  PutLe(b, 40, 4);
  PutLe(b, static_cast<uint32_t>(p.width), 4);
  PutLe(b, static_cast<uint32_t>(p.height), 4);
  PutLe(b, 1, 2);
  PutLe(b, 24, 2);
  PutLe(b, 0, 4);
  PutLe(b, image, 4);
  for (int i = 0; i < 4; ++i) PutLe(b, 0, 4);
  for (int y = p.height - 1; y >= 0; --y) {
    for (int x = 0; x < p.width; ++x) PutLe(b, p.At(x, y), 3);
    b.append(stride - static_cast<size_t>(p.width) * 3, '\0');
  }
  std::ofstream out(path, std::ios::binary);
  out << b;
  return static_cast<bool>(out);
}

// Red rises to the right and green downwards, both wrapping at 256, over a blue checkerboard of
// 20-pixel squares. The seed shifts all three: with seed 1 the top left pixel is red 40, green 90,
// blue 0xE0.
Picture Pattern(int width, int height, int seed) {
  Picture p{width, height, 24, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t r = (x * 255 / width + seed * 40) & 0xFF, g = (y * 255 / height + seed * 90) & 0xFF;
      const uint32_t bl = ((x / 20 + y / 20 + seed) % 2) ? 0xE0 : 0x20;
      p.pixels[static_cast<size_t>(y) * width + x] = r << 16 | g << 8 | bl;
    }
  return p;
}

// `x` and `y` are in the same coordinates as the grab's own origin. Pixels outside the grab stay
// 0, which is black.
Picture FromGrab(const Grab& g, int x, int y, int w, int h) {
  Picture p{w, h, 24, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      const int gx = x + px, gy = y + py;
      if (gx >= g.x && gy >= g.y && gx < g.x + g.w && gy < g.y + g.h)
        p.pixels[static_cast<size_t>(py) * w + px] = g.At(gx, gy);
    }
  return p;
}

double LumaPsnr(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = Luma(a.pixels[i]) - Luma(b.pixels[i]);
    sum += d * d;
  }
  // Equal luma would divide by zero below. For comparison, a difference of 1 in every pixel gives
  // about 48.1 dB.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size()) / sum);
}

// The factors of 2 put the sample at the pixel's centre in whole numbers: from width 4 to 2,
// columns 1 and 3 are taken. The index stays below the source's size.
Picture Scale(const Picture& in, int width, int height) {
  Picture p{width, height, 24, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.pixels[static_cast<size_t>(y) * width + x] =
          in.At((2 * x + 1) * in.width / (2 * width), (2 * y + 1) * in.height / (2 * height));
  return p;
}

std::string AlbumFolder(const Side& s) { return s.rootPath() + "/drive_c/Program Files/Velor/Ombrel/Photos"; }

std::vector<std::string> AlbumFiles(const Side& s) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets `ec` and gives an empty list.
  for (auto it = std::filesystem::directory_iterator(AlbumFolder(s), ec);
       !ec && it != std::filesystem::directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the list comparable between calls.
  std::sort(names.begin(), names.end());
  return names;
}

Client SnapClient(Desk& desk, Side& s) {
  const Client c = desk.MainClient(s);  // refreshes the dialog's place; its top lies below the menu frame
  return {s.main.x + kDialogFrame, c.top};
}

void PressSnap(Desk& desk, Side& s, const Button& b) {
  const Client c = SnapClient(desk, s);
  // Aims at the control's middle: for kTake that is 240, 352 from the client origin.
  desk.screen().Click(s.main, c.left + b.left + b.width / 2, c.top + b.top + b.height / 2);
}

Grab PanelGrab(Desk& desk, Side& s) {
  const Client c = SnapClient(desk, s);
  // Raised after SnapClient has refreshed `s.main` and before the grab, so that another window
  // does not cover the panel.
  Raise(s.main);
  return desk.screen().Take(c.left + kPanel.left, c.top + kPanel.top, kPanel.width, kPanel.height);
}

bool InSnapshotView(Desk& desk, Side& s) {
  desk.MainClient(s);
  return s.main.w > kMainW + 100;
}

bool ChooseSnapshotView(Desk& desk, Side& s, bool on) {
  Screen& screen = desk.screen();
  const auto shown = [&] { return InSnapshotView(desk, s) == on; };
  for (int i = 0; i < 3; ++i) {
    // Checked before each pick, because the menu item toggles: picking it in the wanted view would
    // leave that view.
    if (shown()) return true;
    if (!OpenBarMenu(desk, s, 2)) continue;
    screen.Key(XK_s);
    // The switch can take many seconds on a loaded machine (the view starts one's own picture anew):
    // the one pick is waited for, as a second would switch back.
    if (WaitFor(shown)) return true;
    screen.Key(XK_Escape);  // a menu still open takes the next click
  }
  // One more look, for a switch that finished after the last wait.
  return shown();
}

std::string DropOn(Desk& desk, Side& s, int x, int y, const std::vector<std::string>& files, bool ctrl) {
  (void)desk;
  // The first word of the answer is skipped. Each later word starts with a window's id, up to its
  // first colon.
  std::istringstream windows(s.probe->Do("windows"));
  std::string word;
  windows >> word;
  while (windows >> word) {
    if (word.find(":Ombrel:") == std::string::npos) continue;
    std::vector<std::string> args{"drop", "--at", std::to_string(x) + "," + std::to_string(y), "--window",
                                  word.substr(0, word.find(':'))};
    if (ctrl) args.insert(args.begin() + 1, "--ctrl");
    args.insert(args.end(), files.begin(), files.end());
    ChildProcess tool(QZ_QZSYS, args, s.rootPath());
    std::string line;
    const bool answered = tool.ReadLine(line, 60000);
    tool.Finish(10000);
    // Any of the three effects ends the search, "none" included; otherwise the next matching
    // window is tried.
    if (answered && (line == "move" || line == "copy" || line == "none")) return line;
  }
  return "";
}

void DragWithPointer(int fromX, int fromY, int toX, int toY, const std::function<bool()>& over) {
  // Opened on the first call and kept for the whole process, so a later change of DISPLAY has no
  // effect here.
  static Display* d = XOpenDisplay(std::getenv("DISPLAY"));
  if (!d) return;
  const auto step = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
  XTestFakeMotionEvent(d, -1, fromX, fromY, CurrentTime);
  XSync(d, False);
  step();
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  step();
  constexpr int kSteps = 12;
  for (int i = 1; i <= kSteps; ++i) {
    // Positions are interpolated in whole pixels and the last step lands exactly on the target:
    // from 0 to 100 the first is 8, the twelfth 100. Each XSync and pause keeps the moves apart in
    // time.
    XTestFakeMotionEvent(d, -1, fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps, CurrentTime);
    XSync(d, False);
    step();
  }
  // A last small move, as a hand never holds still: the source looks again where the pointer is.
  WaitFor([&] { return over(); }, std::chrono::seconds(10));
  XTestFakeMotionEvent(d, -1, toX + 1, toY + 1, CurrentTime);
  XSync(d, False);
  step();
  // The button is released even when `over` never held, so it is not left pressed for later steps.
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  step();
}

}  // namespace qztest::ui::snap
