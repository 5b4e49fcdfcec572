// The file-open dialog: a folder's files in a list, the file-name edit and the filter combo. With
// OFN_ALLOWMULTISELECT | OFN_EXPLORER the edit takes several quoted names, and the result is the folder,
// then each name, each ended by a zero, and a final zero; otherwise the one full path. OFN_FILEMUSTEXIST
// and OFN_PATHMUSTEXIST keep the dialog open on a name that does not exist. A result that does not fit
// lpstrFile fails with FNERR_BUFFERTOOSMALL. UI thread only.
#pragma once

#include "base/wintypes.h"
#include "user/user.h"

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_NONETWORKBUTTON = 0x00020000;

inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// The dialog's controls.
inline constexpr int kFileDialogList = 1120;
inline constexpr int kFileDialogFilter = 1136;
inline constexpr int kFileDialogName = 1152;

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of zero-ended texts (label, pattern), ended by an empty one
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
// The reason of the last failure on this thread; 0 when the user cancelled.
DWORD CommDlgExtendedError();
inline BOOL GetOpenFileName(LPOPENFILENAMEA o) { return GetOpenFileNameA(o); }
