// The connection properties the snapshot windows read and write, by id.
#pragma once

#include "win32.h"

namespace snapshot::prop {
inline constexpr WORD kCallState = 1;
inline constexpr WORD kPauseVideo = 4;
inline constexpr WORD kCallType = 5;
inline constexpr WORD kCommHandle = 6;
inline constexpr WORD kSnapShowSendActive = 13;
inline constexpr WORD kSnapShotRecvActive = 14;
inline constexpr WORD kLocalWindowHandle = 15;
inline constexpr WORD kRemoteWindowHandle = 16;
// Pulsed, not set: the receive window raises it for a session offer or a first-version peer's
// picture offer that needs the user's answer, with the answer timer running beside it.
inline constexpr WORD kSnapQueryBeginSession = 17;
inline constexpr WORD kPhotoSendInProgress = 18;
// Goes to 1 when a session or picture is accepted, and back to 0 when the picture is in, aborted
// or refused, or the session stops.
inline constexpr WORD kPhotoRecvInProgress = 19;
inline constexpr WORD kRemoteCameraLive = 20;
inline constexpr WORD kReceiveOnly = 25;
inline constexpr WORD kGuestDeclinedPhoto = 26;
inline constexpr WORD kRemoteEndpointVersion = 28;
inline constexpr WORD kPhotoLastSaveIndex = 23;
inline constexpr WORD kSnapshotAlbumMaxLimit = 32;
inline constexpr WORD kSendSnapTimeOut = 33;
inline constexpr WORD kArtboxInUse = 35;
// The receive window pulses it in two cases: an expected picture starts to arrive, or one is
// refused because the album is full.
inline constexpr WORD kQueryAlbum = 39;
inline constexpr WORD kInternalChangeToSnapmode = 34;
inline constexpr WORD kSnapshotSendAborted = 38;
inline constexpr WORD kSnapReceive = 46;
inline constexpr WORD kGuestrRejectedPhoto = 47;
inline constexpr WORD kSnapshotrRcvInterrupted = 50;
inline constexpr WORD kVidTxChanHandle = 60;
inline constexpr WORD kVidRxChanHandle = 61;
}  // namespace snapshot::prop
