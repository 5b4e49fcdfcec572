// qzpaint: draws every picture of the resource module and the ring sound into a folder, with the
// resource script that names them (pictures.rc), for the resource compiler.
//
//   qzpaint OUTPUT-FOLDER
//
// The skin's colours: a deep blue frame, a slate-blue panel down the left column, light silver
// buttons that turn blue when checked and orange while they flash, and the orange canopy of the
// product's mark.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "canvas.h"

namespace qz::paint {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The dialog's background brush (string 134) and the left column's panel.
// Flat areas use colours of the shared palette exactly, so they keep their hue once mapped to it.
constexpr Rgb kBack{51, 102, 153};
constexpr Rgb kPanel{0, 51, 102};
constexpr Rgb kFrameDark{0, 0, 51};
constexpr Rgb kFrameLight{102, 153, 204};
constexpr Rgb kOrange{240, 140, 32};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kOutline{44, 60, 92};

struct Output {
  std::string rc;  // the script's lines
  std::string folder;
  bool ok = true;

  void Write(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder + "/" + file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "qzpaint: cannot write %s/%s\n", folder.c_str(), file.c_str());
      ok = false;
    }
  }
  // A bitmap named by number or by text (a name in double quotes).
  void Bitmap(const std::string& name, const std::string& file, const Canvas& c, bool dither = false) {
    Write(file, BmpFile(c, dither));
    rc += name + " BITMAP \"" + file + "\"\n";
  }
};

// The product's mark: an orange canopy over a curved handle, inside a box of side s at (x, y).
void Mark(Canvas& c, double x, double y, double s, Rgb handle = kWhite) {
  const double cx = x + s / 2, top = y + s * 0.12, r = s * 0.44;
  std::vector<std::pair<double, double>> canopy;
  for (int i = 0; i <= 32; ++i) {
    double a = kPi + kPi * i / 32;
    canopy.emplace_back(cx + r * std::cos(a), top + r + r * 0.9 * std::sin(a));
  }
  // The scalloped lower edge.
  for (int k = 4; k > 0; --k) {
    double x1 = cx - r + 2 * r * k / 4, x0 = cx - r + 2 * r * (k - 1) / 4;
    for (int i = 1; i < 8; ++i) {
      double t = i / 8.0;
      canopy.emplace_back(x1 + (x0 - x1) * t, top + r - std::sin(t * kPi) * s * 0.06);
    }
  }
  c.Polygon(canopy, kOrange);
  c.Line(cx, top + r * 0.2, cx, top + r * 0.2, s * 0.06, Shade(kOrange, 1.4));
  const double w = std::max(1.5, s * 0.07);
  c.Line(cx, top + r - 1, cx, y + s * 0.8, w, handle);
  c.Line(cx, y + s * 0.8, cx - s * 0.08, y + s * 0.88, w, handle);
  c.Line(cx - s * 0.08, y + s * 0.88, cx - s * 0.15, y + s * 0.8, w, handle);
}

// A telephone handset glyph in a box of side s: a bowed grip with the ear and mouth pieces at its
// ends, turned by `angle`.
// A telephone receiver: a shallow handle whose two ends carry broad cups turned in towards each other
// (ear and mouth pieces), so it cannot be taken for headphones.
void Handset(Canvas& c, double x, double y, double s, Rgb col, double angle = 0) {
  auto P = [&](double u, double v) {
    double du = u - 0.5, dv = v - 0.5;
    return std::pair<double, double>{x + s * (0.5 + du * std::cos(angle) - dv * std::sin(angle)),
                                     y + s * (0.5 + du * std::sin(angle) + dv * std::cos(angle))};
  };
  const double cu = 0.5, cv = 0.86, r = 0.46;
  const double from = kPi * 1.16, to = kPi * 1.84;
  std::pair<double, double> prev = P(cu + r * std::cos(from), cv + r * std::sin(from));
  for (int i = 1; i <= 12; ++i) {
    const double a = from + (to - from) * i / 12;
    auto next = P(cu + r * std::cos(a), cv + r * std::sin(a));
    c.Line(prev.first, prev.second, next.first, next.second, s * 0.16, col);
    prev = next;
  }
  for (double a : {from, to}) {
    // From the handle's end towards the arc's centre, wider than the handle.
    const double eu = cu + r * std::cos(a), ev = cv + r * std::sin(a);
    auto [px, py] = P(eu, ev);
    auto [qx, qy] = P(eu + (cu - eu) * 0.34, ev + (cv - ev) * 0.34);
    c.Line(px, py, qx, qy, s * 0.3, col);
  }
}

// A globe glyph: a disc with meridians and parallels.
void Globe(Canvas& c, double cx, double cy, double r) {
  c.Ellipse(cx, cy, r, r, {40, 120, 200});
  c.Ellipse(cx - r * 0.25, cy - r * 0.2, r * 0.35, r * 0.25, {70, 170, 90});
  c.Ellipse(cx + r * 0.3, cy + r * 0.3, r * 0.3, r * 0.2, {70, 170, 90});
  c.Ring(cx, cy, r, 1.2, {200, 225, 255});
  c.Line(cx - r, cy, cx + r, cy, 1, {200, 225, 255});
  c.Line(cx, cy - r, cx, cy + r, 1, {200, 225, 255});
  c.Ring(cx, cy, r * 0.5, 0.8, {160, 200, 240});
}

// A video camera glyph in a box w x h.
void Camera(Canvas& c, double x, double y, double w, double h, Rgb col) {
  c.RoundRect(x, y + h * 0.2, w * 0.68, h * 0.6, h * 0.1, col, Shade(col, 0.8));
  c.Polygon({{x + w * 0.68, y + h * 0.5}, {x + w, y + h * 0.22}, {x + w, y + h * 0.78}}, col);
  c.Ellipse(x + w * 0.34, y + h * 0.5, h * 0.16, h * 0.16, Shade(col, 0.5));
}

// --- Buttons: strips of frames (normal, focused, pressed, disabled; the checked four; a flash row).
enum class Glyph { Lamp, Handset, Arrow, None };

void ButtonFrame(Canvas& c, int ox, int oy, int w, int h, int state, bool checked, bool flash, Glyph glyph,
                 bool shaped) {
  if (!shaped) c.Fill(ox, oy, w, h, kBack);
  Rgb top{226, 234, 246}, bottom{164, 180, 206};
  if (checked) top = {84, 124, 196}, bottom = {28, 56, 116};
  if (flash)
    top = checked ? Rgb{220, 70, 40} : Rgb{255, 208, 112}, bottom = checked ? Rgb{130, 20, 10} : Rgb{226, 130, 30};
  if (state == 1) top = Shade(top, 1.25), bottom = Shade(bottom, 1.15);
  if (state == 2) std::swap(top, bottom), top = Shade(top, 0.85);
  if (state == 3) top = Mix(top, {200, 200, 200}, 0.7), bottom = Mix(bottom, {160, 160, 160}, 0.7);
  const double r = shaped ? (h - 2) / 2.0 : 5;
  c.RoundRect(ox + 0.5, oy + 0.5, w - 1, h - 1, r, kOutline, kOutline);
  c.RoundRect(ox + 1.5, oy + 1.5, w - 3, h - 3, r - 1, top, bottom);
  if (state == 1) c.RoundRectOutline(ox + 1.5, oy + 1.5, w - 3, h - 3, r - 1, 1.2, {255, 255, 255});
  const double gx = ox + 13 + (state == 2 ? 1 : 0), gy = oy + h / 2.0 + (state == 2 ? 1 : 0);
  switch (glyph) {
    case Glyph::Lamp: {
      Rgb lamp = state == 3 ? Rgb{150, 150, 150} : checked ? Rgb{120, 240, 120} : Rgb{90, 110, 140};
      c.Ellipse(gx, gy, 4.5, 4.5, Shade(lamp, 0.6));
      c.Ellipse(gx, gy, 3.5, 3.5, lamp);
      c.Ellipse(gx - 1, gy - 1, 1.2, 1.2, Shade(lamp, 1.5));
      break;
    }
    case Glyph::Handset:
      Handset(c, gx - 8, gy - 8, 16, state == 3 ? Rgb{140, 140, 140} : Rgb{20, 120, 40}, 0.35);
      break;
    case Glyph::Arrow: {
      const double ax = ox + w / 2.0 + (state == 2 ? 1 : 0);
      Rgb a = state == 3 ? Rgb{130, 130, 130} : checked ? kWhite : Rgb{30, 44, 80};
      c.Polygon({{ax - 4, gy - 2}, {ax + 4, gy - 2}, {ax, gy + 3}}, a);
      break;
    }
    case Glyph::None:
      break;
  }
}

Canvas Strip(int w, int h, int columns, int rows, Glyph glyph, bool shaped) {
  Canvas c(w * columns, h * rows, shaped ? kKey : kBack);
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < columns; ++col)
      ButtonFrame(c, col * w, row * h, w, h, col % 4, col >= 4, row == 1, glyph, shaped);
  return c;
}

// --- Skin frames: flat bevelled borders; corners opaque over the dialog's background colour.
Canvas HEdge(int length, int thick, bool top, Rgb back = kBack) {
  Canvas c(length, thick, back);
  for (int y = 0; y < thick; ++y) {
    double t = static_cast<double>(y) / std::max(1, thick - 1);
    Rgb col = Mix(top ? kFrameLight : kFrameDark, top ? kFrameDark : kFrameLight, t);
    if ((top && y == thick - 1) || (!top && y == 0)) col = Shade(kFrameDark, 0.7);
    c.Fill(0, y, length, 1, col);
  }
  return c;
}
Canvas VEdge(int length, int thick, bool left, Rgb back = kBack) {
  Canvas c(thick, length, back);
  for (int x = 0; x < thick; ++x) {
    double t = static_cast<double>(x) / std::max(1, thick - 1);
    Rgb col = Mix(left ? kFrameLight : kFrameDark, left ? kFrameDark : kFrameLight, t);
    if ((left && x == thick - 1) || (!left && x == 0)) col = Shade(kFrameDark, 0.7);
    c.Fill(x, 0, 1, length, col);
  }
  return c;
}
// A corner of side s: the quarter ring of the two edges meeting, rounded outside.
Canvas Corner(int s, bool right, bool bottom, Rgb back = kBack) {
  Canvas c(s, s, back);
  const double cx = right ? 0 : s, cy = bottom ? 0 : s;
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      double a = std::clamp(s + 0.5 - d, 0.0, 1.0);
      if (a <= 0) continue;
      double t = std::clamp((s - d) / s, 0.0, 1.0);
      bool lit = !right && !bottom;
      Rgb col = Mix(lit ? kFrameLight : kFrameDark, kFrameDark, 1 - t);
      if (d < 1.5) col = Shade(kFrameDark, 0.7);
      c.Blend(x, y, col, a);
    }
  return c;
}

// A frame family named by a prefix and the nine suffixes.
void FrameFamily(Output& out, const std::string& prefix, const std::string& file, int thick, int hLength, int vLength,
                 Rgb back) {
  auto name = [&](const char* s) { return "\"" + prefix + s + "\""; };
  auto f = [&](const char* s) { return file + "_" + s + ".bmp"; };
  out.Bitmap(name("TLC"), f("tlc"), Corner(thick, false, false, back));
  out.Bitmap(name("TRC"), f("trc"), Corner(thick, true, false, back));
  out.Bitmap(name("BLC"), f("blc"), Corner(thick, false, true, back));
  out.Bitmap(name("BRC"), f("brc"), Corner(thick, true, true, back));
  // The other bottom-right corner: a sizing grip of three ridges.
  Canvas grip = Corner(thick * 2, true, true, back);
  for (int k = 1; k <= 3; ++k)
    grip.Line(thick * 2 - k * thick * 0.6, thick * 2 - 1.0, thick * 2 - 1.0, thick * 2 - k * thick * 0.6, 1,
              kFrameLight);
  out.Bitmap(name("BRCX"), f("brcx"), grip);
  out.Bitmap(name("TB"), f("tb"), HEdge(hLength, thick, true, back));
  out.Bitmap(name("BB"), f("bb"), HEdge(hLength, thick, false, back));
  out.Bitmap(name("LB"), f("lb"), VEdge(vLength, thick, true, back));
  out.Bitmap(name("RB"), f("rb"), VEdge(vLength, thick, false, back));
}

// --- Sliders: caps, bars and grips of one family.
void SliderFamily(Output& out, const std::string& base, const std::string& file, Rgb fill) {
  auto cap = [&](bool up, bool focus) {
    Canvas c(8, 14, kBack);
    Rgb col = focus ? Rgb{255, 190, 90} : kFrameLight;
    c.RoundRect(up ? -6 : 1, 1, 13, 12, 6, Shade(col, 1.2), Shade(col, 0.8));
    return c;
  };
  auto bar = [&](Rgb col) {
    Canvas c(256, 6, kBack);
    c.VGradient(0, 0, 256, 6, Shade(col, 1.3), Shade(col, 0.7));
    return c;
  };
  auto grip = [&](bool focus) {
    Canvas c(10, 18, kBack);
    c.RoundRect(0.5, 0.5, 9, 17, 3, kOutline, kOutline);
    c.RoundRect(1.5, 1.5, 7, 15, 2, focus ? Rgb{255, 220, 150} : Rgb{236, 240, 248},
                focus ? Rgb{230, 150, 40} : Rgb{160, 176, 204});
    for (int y : {6, 9, 12}) c.Fill(3, y, 4, 1, Shade(kOutline, 1.3));
    return c;
  };
  out.Bitmap("\"" + base + "_DNBAR\"", file + "_dnbar.bmp", bar(fill));
  out.Bitmap("\"" + base + "_UPBAR\"", file + "_upbar.bmp", bar({52, 62, 84}));
  out.Bitmap("\"" + base + "_DNCAP\"", file + "_dncap.bmp", cap(false, false));
  out.Bitmap("\"" + base + "_UPCAP\"", file + "_upcap.bmp", cap(true, false));
  out.Bitmap("\"" + base + "_DNCAPFOCUS\"", file + "_dncapfocus.bmp", cap(false, true));
  out.Bitmap("\"" + base + "_UPCAPFOCUS\"", file + "_upcapfocus.bmp", cap(true, true));
  out.Bitmap("\"" + base + "_GRIP\"", file + "_grip.bmp", grip(false));
  out.Bitmap("\"" + base + "_GRIPFOCUS\"", file + "_gripfocus.bmp", grip(true));
}

// A level meter: seven frames, frame f lighting the first f of six segments, after a glyph.
Canvas Meter(bool mic) {
  const int fw = 42, fh = 12;
  Canvas c(fw * 7, fh, kBack);
  for (int f = 0; f < 7; ++f) {
    const int ox = f * fw;
    if (mic) {
      c.RoundRect(ox + 2, 1, 5, 7, 2.5, {220, 226, 236}, {170, 180, 200});
      c.Line(ox + 4.5, 8, ox + 4.5, 11, 1, {220, 226, 236});
    } else {
      c.Fill(ox + 1, 4, 3, 4, {220, 226, 236});
      c.Polygon({{ox + 3.5, 4}, {ox + 7.5, 1}, {ox + 7.5, 11}, {ox + 3.5, 8}}, {220, 226, 236});
    }
    for (int s = 0; s < 6; ++s) {
      Rgb on = s < 4 ? Rgb{80, 220, 90} : s == 4 ? Rgb{240, 220, 60} : Rgb{240, 70, 50};
      Rgb col = s < f ? on : Shade(on, 0.3);
      c.Fill(ox + 11 + s * 5, 2 + (5 - s) / 2, 4, fh - 4 - (5 - s) / 2, col);
    }
  }
  return c;
}

// A picture of the video area's idle state: the mark and the product's name on a blue ground.
// The idle picture keeps its lowest third plain and dark: the processor line is written there in white.
Canvas Idle(int w, int h) {
  Canvas c(w, h, kBlack);
  c.VGradient(0, 0, w, h, {24, 44, 96}, {6, 14, 40});
  const double s = h * 0.42;
  Mark(c, (w - s) / 2, h * 0.06, s);
  c.TextCentred("Ombrel", w / 2.0, h * 0.06 + s + h * 0.1, std::max(9, h / 8), true, {230, 236, 250});
  return c;
}

Canvas Connecting(int w, int h) {
  Canvas c(w, h, kBlack);
  c.VGradient(0, 0, w, h, {24, 44, 96}, {6, 14, 40});
  const double s = h * 0.34;
  Handset(c, w * 0.12, h * 0.18, s, {120, 200, 255}, -0.4);
  Handset(c, w * 0.88 - s, h * 0.18, s, {120, 200, 255}, 0.4);
  for (int i = 0; i < 5; ++i) c.Ellipse(w * 0.36 + i * w * 0.07, h * 0.18 + s / 2, h * 0.025, h * 0.025, kOrange);
  return c;
}

// Corner brackets of the snapshot view.
Canvas Bracket(bool right, bool bottom) {
  Canvas c(16, 16, kBack);
  const double x = right ? 13 : 2.5, y = bottom ? 13 : 2.5;
  c.Line(x, y, right ? 1 : 14, y, 3, kFrameLight);
  c.Line(x, y, x, bottom ? 1 : 14, 3, kFrameLight);
  return c;
}

// A hand cursor, open or closed, 32 x 32 with its hot spot in the palm.
Canvas Hand(bool closed) {
  Canvas c(32, 32, kKey);
  auto hand = [&](double grow, Rgb col) {
    c.RoundRect(8 - grow, 13 - grow, 17 + 2 * grow, 14 + 2 * grow, 6 + grow, col, col);
    const double len = closed ? 3 : 9;
    for (int i = 0; i < 4; ++i) {
      double fx = 10 + i * 4.2;
      c.Line(fx, 14, fx, 14 - len - (i == 1 || i == 2 ? 1.5 : 0), 3.4 + 2 * grow, col);
    }
    c.Line(9, 20, closed ? 7 : 4, closed ? 17 : 14, 3.4 + 2 * grow, col);
  };
  hand(1.0, kBlack);
  hand(0.0, kWhite);
  return c;
}

Canvas Splash() {
  const int w = 460, h = 280;
  Canvas c(w, h, kBlack);
  c.VGradient(0, 0, w, h, {30, 56, 112}, {8, 18, 52});
  c.Fill(0, 0, w, 2, kFrameLight);
  c.Fill(0, h - 2, w, 2, kFrameDark);
  Mark(c, 16, 44, 112);
  // The version line (140, 48)-(435, 77) and the footer (140, 236)-(435, 256) are written by the
  // program; the name sits between them. The program writes the version in black, so the band it
  // stands on is light.
  c.RoundRect(136, 45, 303, 20, 4, {204, 204, 255}, {204, 204, 255});
  c.Text("Ombrel", 140, 150, 56, true, {255, 255, 255});
  c.Text("Video calls, face to face", 144, 184, 16, false, {200, 214, 240});
  c.Fill(140, 222, 295, 1, Shade(kFrameLight, 0.8));
  return c;
}

Canvas About() {
  const int w = 420, h = 235;
  Canvas c(w, h, kWhite);
  c.Fill(0, 0, 96, h, kPanel);
  Mark(c, 12, 40, 72);
  c.Text("Ombrel", 113, 34, 22, true, kPanel);
  c.Fill(105, 74, 310, 1, kFrameLight);
  return c;
}

Canvas Side(bool phone) {
  Canvas c(106, 40, kPanel);
  if (phone) {
    Globe(c, 30, 20, 15);
    c.Line(50, 20, 56, 20, 2, kFrameLight);
    Handset(c, 62, 4, 32, {220, 226, 236}, 0.3);
  } else {
    Globe(c, 53, 20, 17);
  }
  return c;
}

// The left column's panel. Its first 15 columns stay transparent (the outline's smoothing reaches one
// more): a first show puts the dialog 17 pixels left of the screen, and past its 3-pixel frame what the
// region shows must start on the screen.
Canvas Background() {
  constexpr int kLeft = 15;
  Canvas c(176, 480, kKey);
  c.RoundRect(kLeft, 0, 200, 480, 18, Shade(kPanel, 1.08), Shade(kPanel, 0.92));
  c.RoundRectOutline(kLeft, 0, 200, 480, 18, 1.5, kFrameLight);
  return c;
}

Canvas Logo() {
  Canvas c(100, 32, kPanel);
  Mark(c, 0, 2, 28, {220, 226, 236});
  c.Text("Velor", 32, 23, 17, true, {230, 236, 250});
  return c;
}

Canvas LogoAnimation() {
  Canvas c(96, 24, kBack);
  for (int f = 0; f < 2; ++f) {
    const int ox = f * 48;
    Rgb body = f ? Rgb{230, 150, 40} : Rgb{100, 110, 130};
    c.RoundRect(ox + 6, 3, 36, 18, 3, Shade(body, 1.2), Shade(body, 0.8));
    for (int k = 0; k < 5; ++k) {
      c.Fill(ox + 9 + k * 7, 1, 2, 2, {190, 196, 210});
      c.Fill(ox + 9 + k * 7, 21, 2, 2, {190, 196, 210});
    }
    c.TextCentred("LXQ", ox + 24, 16, 10, true, f ? kWhite : Rgb{200, 204, 214});
  }
  return c;
}

// The logo clip: the processor chip of the logo's second frame with a light running along its pins.
std::vector<Canvas> LogoClip() {
  std::vector<Canvas> frames;
  const Rgb body{230, 150, 40};
  for (int f = 0; f < 10; ++f) {
    Canvas c(48, 24, kBack);
    c.RoundRect(6, 3, 36, 18, 3, Shade(body, 1.2), Shade(body, 0.8));
    for (int k = 0; k < 5; ++k) {
      const bool lit = k == f % 5;
      const Rgb pin = lit ? kWhite : Rgb{190, 196, 210};
      c.Fill(9 + k * 7, f < 5 ? 1 : 21, 2, 2, pin);
      c.Fill(9 + k * 7, f < 5 ? 21 : 1, 2, 2, {190, 196, 210});
    }
    c.TextCentred("LXQ", 24, 16, 10, true, f % 2 ? kWhite : Rgb{255, 236, 200});
    frames.push_back(c);
  }
  return frames;
}

// The logo the call-state window shows in state 13, the program's mark over its name.
Canvas StateLogo(int w, int h) {
  Canvas c(w, h, kPanel);
  const double s = h * 0.55;
  Mark(c, (w - s) / 2, h * 0.08, s, {220, 226, 236});
  c.TextCentred("Velor", w / 2.0, h * 0.9, std::max(10, h / 7), true, {230, 236, 250});
  return c;
}

Canvas PaletteCarrier() {
  Canvas c(16, 16);
  const auto& p = Palette();
  for (int i = 0; i < 256; ++i) c.Set(i % 16, i / 16, p[static_cast<size_t>(i)]);
  return c;
}

// The guided first call's pictures: the caller on the left, the person called on the right, a tick
// and a cross for the outcome, and five frames of a signal travelling between them.
Canvas Person(bool right) {
  Canvas c(96, 96, kWhite);
  Rgb body = right ? Rgb{60, 130, 90} : Rgb{50, 90, 170};
  c.Ellipse(48, 34, 15, 17, {240, 200, 160});
  c.RoundRect(22, 54, 52, 44, 18, body, Shade(body, 0.7));
  Handset(c, right ? 10 : 62, 18, 24, {40, 40, 40}, right ? -0.5 : 0.5);
  return c;
}
Canvas Outcome(bool ok) {
  Canvas c(64, 64, kWhite);
  c.Ellipse(32, 32, 28, 28, ok ? Rgb{60, 170, 80} : Rgb{200, 60, 50});
  if (ok) {
    c.Line(18, 33, 28, 43, 6, kWhite);
    c.Line(28, 43, 46, 22, 6, kWhite);
  } else {
    c.Line(21, 21, 43, 43, 6, kWhite);
    c.Line(43, 21, 21, 43, 6, kWhite);
  }
  return c;
}
Canvas Signal(int frame) {
  Canvas c(120, 24, kWhite);
  for (int i = 0; i < 5; ++i) {
    Rgb col = i == frame ? kOrange : Rgb{190, 200, 220};
    c.Ellipse(12 + i * 24, 12, i == frame ? 7 : 5, i == frame ? 7 : 5, col);
  }
  return c;
}

// The ring: two bursts of a two-tone warble, then silence, about two seconds, made to loop.
std::vector<int16_t> Ring(int rate) {
  std::vector<int16_t> s(static_cast<size_t>(rate * 2), 0);
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / rate;
    bool on = (t < 0.4) || (t >= 0.6 && t < 1.0);
    if (!on) continue;
    double local = t < 0.4 ? t : t - 0.6;
    double env = std::min(1.0, std::min(local, 0.4 - local) / 0.01);
    double f = std::fmod(t * 20, 1.0) < 0.5 ? 440 : 480;
    s[i] = static_cast<int16_t>(std::lround(9000 * env * std::sin(2 * kPi * f * t)));
  }
  return s;
}

// The clip the remote video window plays while a video call connects: the mark on the panel with a
// light running round it, and a rising two-note chime.
std::vector<Canvas> ConnectClip() {
  std::vector<Canvas> frames;
  for (int f = 0; f < 16; ++f) {
    Canvas c(88, 66, kPanel);
    Mark(c, 29, 12, 30, {220, 226, 236});
    for (int k = 0; k < 8; ++k) {
      const double a = 2 * kPi * k / 8;
      const bool lit = k == f % 8;
      c.Ellipse(44 + 34 * std::cos(a), 30 + 24 * std::sin(a), lit ? 3 : 2, lit ? 3 : 2,
                lit ? kWhite : Rgb{90, 130, 180});
    }
    frames.push_back(c);
  }
  return frames;
}

std::vector<int16_t> ConnectChime(int rate) {
  std::vector<int16_t> s(static_cast<size_t>(rate * 16 / 10), 0);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double local = t < 0.8 ? t : t - 0.8;
    const double env = std::min(1.0, local / 0.01) * std::exp(-3 * local);
    const double f = t < 0.8 ? 660 : 880;
    s[i] = static_cast<int16_t>(std::lround(8000 * env * std::sin(2 * kPi * f * t)));
  }
  return s;
}

bool PaintAll(const std::string& folder) {
  Output out;
  out.folder = folder;
  out.rc = "// Drawn by qzpaint: every picture of the module and the ring sound.\n";

  out.Bitmap("261", "palette.bmp", PaletteCarrier());
  out.Bitmap("\"IDB_SPLASH\"", "splash.bmp", Splash(), true);
  out.Bitmap("\"IDB_ABOUTBOX1\"", "about.bmp", About());

  // The main dialog's button strips.
  out.Bitmap("384", "button_toggle.bmp", Strip(88, 26, 8, 1, Glyph::Lamp, true));
  out.Bitmap("385", "button_call.bmp", Strip(88, 26, 4, 1, Glyph::Handset, true));
  out.Bitmap("386", "button_menu.bmp", Strip(18, 26, 4, 1, Glyph::Arrow, true));
  out.Bitmap("387", "button_toggle_flash.bmp", Strip(88, 26, 8, 2, Glyph::Lamp, true));
  out.Bitmap("398", "button_side_internet.bmp", Strip(106, 26, 8, 1, Glyph::Lamp, true));
  out.Bitmap("399", "button_side_phone.bmp", Strip(106, 26, 8, 1, Glyph::Lamp, true));
  out.Bitmap("433", "button_snapshot.bmp", Strip(80, 24, 4, 1, Glyph::None, false));
  out.Bitmap("444", "button_capture_mode.bmp", Strip(80, 24, 8, 1, Glyph::None, false));
  out.Bitmap("445", "button_album_mode.bmp", Strip(80, 24, 8, 1, Glyph::None, false));

  out.Bitmap("393", "meter_speaker.bmp", Meter(false));
  out.Bitmap("394", "meter_mic.bmp", Meter(true));
  out.Bitmap("456", "logo_animation.bmp", LogoAnimation());
  // Files the installation lays out beside the program (not resources): the logo animation's clip, the
  // main dialog's logo and the call-state window's two state-13 logos.
  out.Write("qzstart.tmc", ClipFile(LogoClip(), 10));
  out.Write("qzconn.tmc", ClipFile(ConnectClip(), 10, ConnectChime(8000), 8000));
  out.Write("cblogo.mtd", BmpFile(Logo()));
  out.Write("usmd.mtd", BmpFile(StateLogo(160, 120), true));
  out.Write("ussm.mtd", BmpFile(StateLogo(112, 84), true));

  out.Bitmap("453", "side_both.bmp", Side(true));
  out.Bitmap("454", "side_internet.bmp", Side(false));
  Canvas tick(8, 2, kPanel);
  tick.Fill(0, 0, 8, 1, kFrameLight);
  tick.Fill(0, 1, 8, 1, kFrameDark);
  out.Bitmap("432", "tick.bmp", tick);
  out.Bitmap("441", "corner_tl.bmp", Bracket(false, false));
  out.Bitmap("443", "corner_tr.bmp", Bracket(true, false));
  out.Bitmap("440", "corner_bl.bmp", Bracket(false, true));
  Canvas camera(16, 16, kBack);
  Camera(camera, 1, 2, 14, 12, {220, 226, 236});
  out.Bitmap("442", "corner_camera.bmp", camera);

  out.Bitmap("\"IDB_BACKGROUND\"", "background.bmp", Background());
  out.Bitmap("\"IDB_VELOR\"", "logo.bmp", Logo());

  // The main dialog's three skin frames.
  out.Bitmap("\"IDB_DLGTB\"", "dlg_tb.bmp", HEdge(1200, 8, true));
  out.Bitmap("\"IDB_DLGBB\"", "dlg_bb.bmp", HEdge(1200, 8, false));
  out.Bitmap("\"IDB_DLGLB\"", "dlg_lb.bmp", VEdge(1400, 8, true));
  out.Bitmap("\"IDB_DLGURB\"", "dlg_urb.bmp", VEdge(1400, 8, false));
  out.Bitmap("\"IDB_DLGLRB\"", "dlg_lrb.bmp", VEdge(1400, 8, false));
  out.Bitmap("\"IDB_DLGTRC\"", "dlg_trc.bmp", Corner(8, true, false));
  out.Bitmap("\"IDB_DLGBRC\"", "dlg_brc.bmp", Corner(8, true, true));
  out.Bitmap("\"IDB_DLGBLC\"", "dlg_blc.bmp", Corner(8, false, true));
  out.Bitmap("\"IDB_DLGBIC\"", "dlg_bic.bmp", Corner(8, true, false));
  // The video frames and the status bar.
  FrameFamily(out, "IDB_VFR", "vfr", 6, 2048, 1600, kBack);
  FrameFamily(out, "IDB_SBAR", "sbar", 3, 2048, 64, kBack);

  SliderFamily(out, "IDB_SLIDER_VOL", "slider_vol", {70, 150, 240});
  SliderFamily(out, "IDB_SLIDER_VID", "slider_vid", {240, 150, 60});

  out.Bitmap("\"IDB_STATE_IDLE_SMALL\"", "state_idle_small.bmp", Idle(128, 96), true);
  out.Bitmap("\"IDB_STATE_IDLE_MEDIUM\"", "state_idle_medium.bmp", Idle(176, 144), true);
  out.Bitmap("\"IDB_STATE_IDLE_LARGE\"", "state_idle_large.bmp", Idle(352, 288), true);
  out.Bitmap("\"IDB_STATE_CONNECTING_SMALL\"", "state_connecting_small.bmp", Connecting(128, 96), true);
  out.Bitmap("\"IDB_STATE_CONNECTING_MEDIUM\"", "state_connecting_medium.bmp", Connecting(176, 144), true);

  // The guided first call's progress pages.
  for (int i = 0; i < 5; ++i) out.Bitmap(std::to_string(405 + i), "signal_" + std::to_string(i) + ".bmp", Signal(i));
  out.Bitmap("410", "outcome_failed.bmp", Outcome(false));
  out.Bitmap("411", "outcome_done.bmp", Outcome(true));
  out.Bitmap("412", "person_left.bmp", Person(false));
  out.Bitmap("413", "person_right.bmp", Person(true));

  // The program's icon, big and small, and the two hand cursors.
  Canvas big(32, 32), small(16, 16);
  big.RoundRect(1, 1, 30, 30, 6, {44, 76, 140}, {14, 30, 76});
  Mark(big, 3, 2, 27);
  small.RoundRect(0, 0, 16, 16, 3, {44, 76, 140}, {14, 30, 76});
  Mark(small, 1, 1, 14);
  out.Write("ombrel.ico", IconFile({&big, &small}));
  out.rc += "128 ICON \"ombrel.ico\"\n";
  out.Write("hand_open.cur", CursorFile(Hand(false), 16, 18));
  out.Write("hand_closed.cur", CursorFile(Hand(true), 16, 18));
  out.rc += "IDC_OPENED_HAND CURSOR \"hand_open.cur\"\nIDC_CLOSED_HAND CURSOR \"hand_closed.cur\"\n";

  out.Write("ring.wav", WaveFile(Ring(11025), 11025));
  out.rc += "392 WAVE \"ring.wav\"\n";

  out.Write("pictures.rc", std::vector<uint8_t>(out.rc.begin(), out.rc.end()));
  return out.ok;
}

}  // namespace
}  // namespace qz::paint

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qzpaint OUTPUT-FOLDER\n");
    return 2;
  }
  return qz::paint::PaintAll(argv[1]) ? 0 : 1;
}
