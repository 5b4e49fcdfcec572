// The picture painter's drawing surface: a true-colour canvas with a few anti-aliased shapes and
// text, written out as the 8-bit pictures the skin reads (BMP with the shared palette), as icon and
// cursor files, and a WAVE writer for the ring sound.
//
// Every picture shares one palette: the twenty static colours at both ends, a 6 x 6 x 6 colour cube
// and a grey ramp between. Pure magenta is the key colour: the skin treats the colour of a
// picture's top-left pixel as transparent, so shaped pictures start with it and nothing else in
// the palette comes near it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::paint {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kKey{255, 0, 255};

Rgb Mix(Rgb a, Rgb b, double t);  // t = 0 gives a, 1 gives b
Rgb Shade(Rgb c, double f);       // f < 1 darker, > 1 lighter (towards white)

// The shared palette of 256 entries.
const std::vector<Rgb>& Palette();
// The palette index nearest a colour.
uint8_t Nearest(Rgb c);

class Canvas {
 public:
  Canvas(int width, int height, Rgb fill = kKey);
  int Width() const { return w_; }
  int Height() const { return h_; }

  Rgb Get(int x, int y) const;
  void Set(int x, int y, Rgb c);
  // Blends c over the pixel with coverage a (0..1).
  void Blend(int x, int y, Rgb c, double a);

  void Fill(int x, int y, int w, int h, Rgb c);
  // A vertical gradient over the rectangle, top colour to bottom colour.
  void VGradient(int x, int y, int w, int h, Rgb top, Rgb bottom);
  void HGradient(int x, int y, int w, int h, Rgb left, Rgb right);
  // Anti-aliased rounded rectangle (radius 0 gives a plain one), filled with a vertical gradient.
  void RoundRect(double x, double y, double w, double h, double radius, Rgb top, Rgb bottom);
  // Its outline, `thickness` pixels wide, inside the shape.
  void RoundRectOutline(double x, double y, double w, double h, double radius, double thickness, Rgb c);
  void Ellipse(double cx, double cy, double rx, double ry, Rgb c);
  void Ring(double cx, double cy, double r, double thickness, Rgb c);
  // A line with round ends.
  void Line(double x0, double y0, double x1, double y1, double width, Rgb c);
  void Polygon(const std::vector<std::pair<double, double>>& points, Rgb c);

  // Text in a DejaVu face (bold or not) of `pixels` character height, its baseline's left end at
  // (x, y). Returns the advance; 0 and nothing drawn when the face cannot be loaded.
  int Text(const std::string& text, double x, double y, int pixels, bool bold, Rgb c);
  int TextWidth(const std::string& text, int pixels, bool bold);
  // Centred horizontally on cx.
  void TextCentred(const std::string& text, double cx, double y, int pixels, bool bold, Rgb c);

  // Copies another canvas in at (x, y), the key colour left out.
  void Paste(const Canvas& from, int x, int y);

  // Pixels in the shared palette; with dithering, error diffusion smooths gradients (the key colour
  // is kept exact either way).
  std::vector<uint8_t> Indexed(bool dither) const;

 private:
  // Coverage of a pixel by a shape given as a signed distance (negative inside).
  template <typename Distance>
  void Shape(double x0, double y0, double x1, double y1, Distance d, Rgb (*colour)(const void*, int, int),
             const void* ctx);

  int w_, h_;
  std::vector<Rgb> px_;
};

// A bitmap resource file: BMP, bottom-up, 8 bits with the shared palette.
std::vector<uint8_t> BmpFile(const Canvas& c, bool dither = false);
// An icon file holding the canvases (8 bits each, the key colour transparent through the mask).
std::vector<uint8_t> IconFile(const std::vector<const Canvas*>& images);
// A cursor file of one image with its hot spot.
std::vector<uint8_t> CursorFile(const Canvas& c, int hotX, int hotY);
// An animation clip: a RIFF AVI of one video stream of uncompressed 8-bit frames in the shared palette,
// each the size of the first (larger ones cut, smaller ones padded); empty for no frames.
// With `sound`, a second stream of 16-bit mono PCM at `soundRate`.
std::vector<uint8_t> ClipFile(const std::vector<Canvas>& frames, int framesPerSecond,
                              const std::vector<int16_t>& sound = {}, int soundRate = 8000);
// A WAVE file: 16-bit mono PCM.
std::vector<uint8_t> WaveFile(const std::vector<int16_t>& samples, int rate);

// Whether text could be drawn (the DejaVu faces were found).
bool HaveFonts();

}  // namespace qz::paint
