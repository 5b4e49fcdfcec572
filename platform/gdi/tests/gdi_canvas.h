// A memory context drawing into a new top-down DIB section of its own, shared by the drawing tests.
#pragma once

#include "gdi/gdi.h"

struct TestCanvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;

  // `info`, when given, describes the section instead of a top-down `width` x `height` at `bitCount`.
  explicit TestCanvas(int w, int h, int bitCount = 32, const BITMAPINFO* info = nullptr) : width(w), height(h) {
    BITMAPINFO local{};
    local.bmiHeader = {40, w, -h, 1, static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
    dc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, info ? info : &local, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    old = SelectObject(dc, bitmap);
  }
  ~TestCanvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  TestCanvas(const TestCanvas&) = delete;
  TestCanvas& operator=(const TestCanvas&) = delete;
};
