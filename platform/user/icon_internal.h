// The icon and cursor objects shared by icon.cpp, cursor.cpp and the default window procedure.
#pragma once

#include <memory>

#include "base/handles.h"
#include "user/icon_decode.h"
#include "user/menus.h"

namespace qz::user::icons {

struct IconObject : HandleObject {
  explicit IconObject(ObjectKind k) : kind(k) {}
  ~IconObject() override;
  ObjectKind Kind() const override { return kind; }
  ObjectKind kind;
  Picture picture;
  POINT hotspot{0, 0};
  bool shared = false;  // from LoadIcon/LoadCursor or LR_SHARED: never destroyed
  // What DrawIconEx blits: the mask (white where transparent) and the image (black there).
  HBITMAP mask = nullptr;
  HBITMAP image = nullptr;
};

std::shared_ptr<IconObject> Get(HICON h);
// A new object for the picture; null when the handle table is full.
HICON Make(Picture picture, POINT hotspot, bool cursor, bool shared);
// A built-in picture of the system's cursors and icons.
HICON SystemCursor(UINT id);
HICON SystemIcon(UINT id);

// Window icons set with WM_SETICON.
LRESULT SetWindowIcon(HWND hwnd, WPARAM which, HICON icon);
LRESULT GetWindowIcon(HWND hwnd, WPARAM which);

}  // namespace qz::user::icons
