// One copy of the program with a camera and a screen, on a machine of its own (the process's root):
// installed by the installer, the H.323 call control over the real halvor.dll, qzh323comm.dll,
// quenby.dll and morvek.dll, and the real zqv.dll under a local camera object (the synthetic camera,
// driver 0) and a remote video object, driven the way the video windows drive them: the camera plays
// from the start, sends once the send channel is acknowledged, and the remote object receives on the
// channel it accepted.
//
// Settings: the machine's own address first, then "size=<w>x<h>" for the camera's picture and
// "rate=<unit>" for the rate it sends at.
//
// Lines: "ready <create answer>", an answer "<command> <result> ..." per command, "event <code>
// <datum>" per call event, "video local|remote <code> <a>" per event of a video object, and the
// driver's own "sending <r>", "receiving <r>" when it starts a channel.
#pragma once

#include <string>
#include <vector>

namespace ipvideo {

int RunVideoMachine(const std::vector<std::string>& args);

}  // namespace ipvideo
