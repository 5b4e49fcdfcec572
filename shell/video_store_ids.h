// The connection store's property ids that the video windows read and write.
#pragma once

#include "base/wintypes.h"

namespace connid {

// These numbers are keys into the connection store, so changing one makes the code use another
// property. The shell store has ids with some of the same names, such as kCallState, under
// shellid; the two sets belong to different stores and must not be mixed.
inline constexpr WORD kCallState = 1;
inline constexpr WORD kLogoPlaying = 2;
inline constexpr WORD kPauseVideo = 4;
inline constexpr WORD kCallType = 5;
inline constexpr WORD kSnapShowSendActive = 13;
inline constexpr WORD kLocalWindowHandle = 15;
inline constexpr WORD kRemoteWindowHandle = 16;
inline constexpr WORD kRemoteCameraLive = 20;
inline constexpr WORD kLocalVideoPlaying = 21;
inline constexpr WORD kReceiveOnly = 25;
inline constexpr WORD kRemoteVideoPlaying = 27;
inline constexpr WORD kRemoteEndpointVersion = 28;
inline constexpr WORD kAudioOperationMode = 45;
inline constexpr WORD kCameraControlsOpen = 54;
inline constexpr WORD kRemoteRing = 55;
inline constexpr WORD kVidTxChanHandle = 60;
inline constexpr WORD kVidRxChanHandle = 61;

}  // namespace connid
