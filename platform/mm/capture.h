// Video for Windows capture windows: the capture messages at their usual values, the driver
// capabilities and sequence set-up records (layouts fixed, handles as 32-bit tokens), and the status
// callback. The capture window itself is the video control's (zqv.dll).
#pragma once

#include <cstddef>

#include "base/wintypes.h"

// Messages counted from WM_USER are private to a window class, so these numbers have their meaning
// only when sent to a capture window. Names ending in A carry ANSI text.
inline constexpr UINT WM_CAP_START = 0x0400;  // WM_USER
inline constexpr UINT WM_CAP_GET_CAPSTREAMPTR = WM_CAP_START + 1;
inline constexpr UINT WM_CAP_SET_CALLBACK_ERRORA = WM_CAP_START + 2;
inline constexpr UINT WM_CAP_SET_CALLBACK_STATUSA = WM_CAP_START + 3;
inline constexpr UINT WM_CAP_SET_CALLBACK_YIELD = WM_CAP_START + 4;
inline constexpr UINT WM_CAP_SET_CALLBACK_FRAME = WM_CAP_START + 5;
inline constexpr UINT WM_CAP_SET_CALLBACK_VIDEOSTREAM = WM_CAP_START + 6;
inline constexpr UINT WM_CAP_SET_CALLBACK_WAVESTREAM = WM_CAP_START + 7;
inline constexpr UINT WM_CAP_GET_USER_DATA = WM_CAP_START + 8;
inline constexpr UINT WM_CAP_SET_USER_DATA = WM_CAP_START + 9;
inline constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
inline constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_CAP_START + 11;
inline constexpr UINT WM_CAP_DRIVER_GET_NAMEA = WM_CAP_START + 12;
inline constexpr UINT WM_CAP_DRIVER_GET_VERSIONA = WM_CAP_START + 13;
inline constexpr UINT WM_CAP_DRIVER_GET_CAPS = WM_CAP_START + 14;
// The offsets are not contiguous: they jump from 14 to 20 here, and again further down. Programs
// send the plain numbers, so a new message must take its own fixed offset and must not shift those
// after it.
inline constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILEA = WM_CAP_START + 20;
inline constexpr UINT WM_CAP_FILE_GET_CAPTURE_FILEA = WM_CAP_START + 21;
inline constexpr UINT WM_CAP_FILE_SAVEASA = WM_CAP_START + 23;
inline constexpr UINT WM_CAP_FILE_SAVEDIBA = WM_CAP_START + 25;
inline constexpr UINT WM_CAP_EDIT_COPY = WM_CAP_START + 30;
inline constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_CAP_START + 41;
inline constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_CAP_START + 42;
inline constexpr UINT WM_CAP_DLG_VIDEODISPLAY = WM_CAP_START + 43;
inline constexpr UINT WM_CAP_GET_VIDEOFORMAT = WM_CAP_START + 44;
inline constexpr UINT WM_CAP_SET_VIDEOFORMAT = WM_CAP_START + 45;
inline constexpr UINT WM_CAP_DLG_VIDEOCOMPRESSION = WM_CAP_START + 46;
inline constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
inline constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;
inline constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
inline constexpr UINT WM_CAP_SET_SCALE = WM_CAP_START + 53;
inline constexpr UINT WM_CAP_GET_STATUS = WM_CAP_START + 54;
inline constexpr UINT WM_CAP_SET_SCROLL = WM_CAP_START + 55;
inline constexpr UINT WM_CAP_GRAB_FRAME = WM_CAP_START + 60;
inline constexpr UINT WM_CAP_GRAB_FRAME_NOSTOP = WM_CAP_START + 61;
inline constexpr UINT WM_CAP_SEQUENCE = WM_CAP_START + 62;
inline constexpr UINT WM_CAP_SEQUENCE_NOFILE = WM_CAP_START + 63;
inline constexpr UINT WM_CAP_SET_SEQUENCE_SETUP = WM_CAP_START + 64;
inline constexpr UINT WM_CAP_GET_SEQUENCE_SETUP = WM_CAP_START + 65;
inline constexpr UINT WM_CAP_STOP = WM_CAP_START + 68;
inline constexpr UINT WM_CAP_ABORT = WM_CAP_START + 69;
// The upper end of the range: 1024 + 85 = 1109.
inline constexpr UINT WM_CAP_END = WM_CAP_START + 85;
// Checks the base and one offset together at compile time: 1024 + 42 = 1066.
static_assert(WM_CAP_DLG_VIDEOSOURCE == 1066);

// Status callback codes: a capture began, and ended (the latter comes on the capture thread).
inline constexpr int IDS_CAP_BEGIN = 300;
inline constexpr int IDS_CAP_END = 301;

// The status callback: (capture window, status code, text).
using CAPSTATUSCALLBACKA = LRESULT (*)(HWND window, int id, LPCSTR text);

// Filled for a caller that expects this exact layout: eleven fields of four bytes, 44 in total,
// with the first handle after seven of them, at 28. Fields must not be added, moved or widened.
struct CAPDRIVERCAPS {
  UINT wDeviceIndex;
  BOOL fHasOverlay;
  BOOL fHasDlgVideoSource;
  BOOL fHasDlgVideoFormat;
  BOOL fHasDlgVideoDisplay;
  BOOL fCaptureInitialized;
  BOOL fDriverSuppliesPalettes;
  // Kept at 32 bits because a pointer-sized handle would take eight bytes in a 64-bit build and
  // move the fields behind it.
  DWORD hVideoIn;  // handles, as the tokens they are
  DWORD hVideoOut;
  DWORD hVideoExtIn;
  DWORD hVideoExtOut;
};
static_assert(sizeof(CAPDRIVERCAPS) == 44 && offsetof(CAPDRIVERCAPS, hVideoIn) == 28);

// Twenty-four fields of four bytes make the 96 bytes checked below, and the seventeen before
// dwMCIStartTime put it at 68. The same record serves WM_CAP_SET_SEQUENCE_SETUP and
// WM_CAP_GET_SEQUENCE_SETUP, so a caller can read it, change a field and send it back.
struct CAPTUREPARMS {
  // A frame period, not a rate: 66,667 microseconds is about 15 frames a second.
  DWORD dwRequestMicroSecPerFrame;
  BOOL fMakeUserHitOKToCapture;
  UINT wPercentDropForError;
  BOOL fYield;
  DWORD dwIndexSize;
  UINT wChunkGranularity;
  BOOL fUsingDOSMemory;
  UINT wNumVideoRequested;
  BOOL fCaptureAudio;
  UINT wNumAudioRequested;
  UINT vKeyAbort;
  BOOL fAbortLeftMouse;
  BOOL fAbortRightMouse;
  // Switches the time limit on; wTimeLimit, in seconds, has no effect without it.
  BOOL fLimitEnabled;
  UINT wTimeLimit;
  // The MCI fields that follow matter only when this is set.
  BOOL fMCIControl;
  BOOL fStepMCIDevice;
  DWORD dwMCIStartTime;
  DWORD dwMCIStopTime;
  BOOL fStepCaptureAt2x;
  UINT wStepCaptureAverageFrames;
  DWORD dwAudioBufferSize;
  BOOL fDisableWriteCache;
  UINT AVStreamMaster;
};
static_assert(sizeof(CAPTUREPARMS) == 96 && offsetof(CAPTUREPARMS, dwMCIStartTime) == 68);

// The description every WDM capture device shares: the mapper driver's.
inline constexpr char kWdmMapperDescription[] = "Microsoft WDM Image Capture";
