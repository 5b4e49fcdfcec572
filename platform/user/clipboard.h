// The clipboard, shared by the processes of one session, and the global memory blocks it trades in.
//
// One thread of the session holds the clipboard open at a time (a holder that died no longer counts).
// Data goes in and out as global memory: SetClipboardData takes the block (the clipboard frees it when it
// is next emptied); GetClipboardData gives a block the clipboard owns, valid until this process reads the
// clipboard again or empties it. A format's data is at most kClipboardMaxBytes (CF_TEXT with its
// terminator); more fails with ERROR_NOT_ENOUGH_MEMORY and leaves the clipboard as it was.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"

inline constexpr LONG ERROR_CLIPBOARD_NOT_OPEN = 1418;

// Global memory. Every block, fixed or moveable, is a handle; GlobalLock gives its memory, which is
// zero-filled when made and stays in place until the block is freed.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
// Accepted and ignored: every block can be shared between the processes of a session.
inline constexpr UINT GMEM_DDESHARE = 0x2000;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
// Returns null with ERROR_NOT_ENOUGH_MEMORY past 256 MiB.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the handle itself (ERROR_INVALID_HANDLE) when it names no block.
HGLOBAL GlobalFree(HGLOBAL block);
LPVOID GlobalLock(HGLOBAL block);
// Whether the block stays locked (FALSE with ERROR_SUCCESS at the last unlock).
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);

// Clipboard formats.
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_DIB = 8;

inline constexpr size_t kClipboardMaxBytes = 1u << 20;

// FALSE with ERROR_ACCESS_DENIED while another thread holds it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Clears every format and makes the window that opened the clipboard its owner.
BOOL EmptyClipboard();
// Only CF_TEXT and CF_DIB (ERROR_NOT_SUPPORTED for others, ERROR_INVALID_PARAMETER for a null block: data
// is never rendered later). CF_TEXT is kept up to its first zero byte.
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
