// The video objects over the real zqv.dll in one process, in virtual time: the local camera object sends
// on a channel block, the remote video object receives on another (the process's loopback carries the
// stream) and shows the camera's frames; a size change mid-call reaches the receiver; everything stops
// and is destroyed cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "cfxcodes.h"
#include "core/convert.h"
#include "core/stream.h"
#include "core/synthcam.h"
#include "installer.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "localvideo.h"
#include "objecttoken.h"
#include "records.h"
#include "registry/registry.h"
#include "remotevideo.h"
#include "stills.h"
#include "user/dialogs.h"
#include "user/user.h"
#include "zqv_test_util.h"

namespace {

struct Posted {
  WPARAM code;
  LPARAM a;
};

// The call's comm block as far as the video control uses it here: a fast-update request of the receiver
// reaches the sending camera object, as the peer's call control would pass it on.
struct FastUpdateRelay {
  cfx::CommBlock block{};  // first: the control entry is given the block's address
  CLocalWnd* sender = nullptr;
  std::atomic<int> asked{0};
  FastUpdateRelay() { block.control = &FastUpdateRelay::Entry; }
  static LONG Entry(void* comm, DWORD kind, const void* record, DWORD_PTR) {
    auto* self = static_cast<FastUpdateRelay*>(comm);
    uint16_t first = 0;
    std::memcpy(&first, record, sizeof first);
    if (kind != cfx::kControlKindMessage || first != cfx::kControlMiscCommand) return 0;
    cfx::ControlMiscCommand m;
    std::memcpy(&m, record, sizeof m);
    cfx::SmMiscCommand command;
    std::memcpy(&command, m.command, sizeof command);
    if (command.type == cfx::kMiscFastPictureUpdate && self->sender != nullptr) {
      ++self->asked;
      self->sender->Control(ZQV_CNTL_KEYFRAME_REQUESTED, 0, 0, 0, 0);
    }
    return 0;
  }
};

class VideoObjectsOverZqv : public ::testing::Test {
 protected:
  void SetUp() override {
    installer::Source source;
    source.version = "3.3.0.17";
    source.systemModules = {QZ_MODULE_ZQV};
    std::vector<std::string> errors;
    ASSERT_TRUE(installer::Install(source, errors)) << (errors.empty() ? "" : errors[0]);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "VideoObjectsParent";
    RegisterClassA(&wc);
    parent_ = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 400, 320, nullptr, nullptr, nullptr, nullptr);
    localNotify_ = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    remoteNotify_ = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    videoMessage_ = RegisterWindowMessageA(kVideoCallbackMessage);
    sendToken_ = cfx::IssueToken(&sendBlock_);
    receiveToken_ = cfx::IssueToken(&receiveBlock_);
  }
  void TearDown() override {
    cfx::RevokeToken(sendToken_);
    cfx::RevokeToken(receiveToken_);
    for (HWND w : {parent_, localNotify_, remoteNotify_}) DestroyWindow(w);
  }

  // Dispatches what was posted so far; the events each notify window got.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == videoMessage_) {
        (msg.hwnd == remoteNotify_ ? remoteEvents_ : localEvents_).push_back({msg.wParam, msg.lParam});
      } else {
        DispatchMessageA(&msg);
      }
    }
  }
  int Count(const std::vector<Posted>& events, WPARAM code, LPARAM a = -1) const {
    int n = 0;
    for (const Posted& e : events) n += e.code == code && (a == -1 || e.a == a) ? 1 : 0;
    return n;
  }

  // The picture the remote object shows, with its frame number read back.
  zqv::RgbImage Shown(CRemoteWnd& remote, int64_t* number) {
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> bits(size_t(352) * 288 * 3);
    zqv::RgbImage image;
    *number = -1;
    if (remote.GrabFrame(reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                         static_cast<LPARAM>(bits.size()), 1000, 1) != 0) {
      return image;
    }
    zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), header.biWidth, header.biHeight, true, nullptr, image);
    *number = zqv::ReadFrameNumber(image);
    return image;
  }

  HWND parent_ = nullptr, localNotify_ = nullptr, remoteNotify_ = nullptr;
  UINT videoMessage_ = 0;
  cfx::ChannelBlock sendBlock_{}, receiveBlock_{};
  DWORD sendToken_ = 0, receiveToken_ = 0;
  std::vector<Posted> localEvents_, remoteEvents_;
};

TEST_F(VideoObjectsOverZqv, TheCameraTravelsFromTheLocalToTheRemoteObject) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  CLocalWnd local;
  CRemoteWnd remote;
  ASSERT_EQ(local.OpenByName(0, 0, parent_, -1, vfx::kDefaultProduct, vfx::kDefaultCompany, 0), 0);
  local.SetWindow(localNotify_);
  ASSERT_EQ(local.StartPlaying(176, 144, 0, nullptr, nullptr, nullptr, cfx::Fourcc("H263"), 0), 0);
  ASSERT_EQ(remote.Create(0, 0, parent_, -1, vfx::kDefaultProduct, vfx::kDefaultCompany), 0);
  remote.SetWindow(remoteNotify_);
  local.SetCallType(VFX_CALL_TYPE_H323);
  const DWORD period = local.FramePeriod();
  ASSERT_GT(period, 0u);

  FastUpdateRelay relay;
  relay.sender = &local;
  receiveBlock_.commBlock = &relay.block;
  ASSERT_EQ(remote.StartReceiving(receiveToken_, 176, 144, cfx::Fourcc("H263"), cfx::Fourcc("H263"), 0x80000), 0);
  ASSERT_EQ(local.StartSendingVideo(sendToken_, 0x404, cfx::Fourcc("H263"), CFourCC()), 0);
  EXPECT_TRUE(local.IsSendingNow());
  Sleep(3000);
  Pump();
  EXPECT_EQ(Count(remoteEvents_, ZQV_CB_INCOMING_VIDEO_WAITING_FOR_KEYFRAME), 1);
  EXPECT_EQ(Count(remoteEvents_, ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME), 1);
  int64_t n = -1;
  zqv::RgbImage shown = Shown(remote, &n);
  ASSERT_EQ(shown.width, 176);
  ASSERT_EQ(shown.height, 144);
  // Three seconds at the camera's period, less the frames still on their way.
  const int64_t expected = 3000000 / period;
  EXPECT_GE(n, expected - 4);
  EXPECT_LE(n, expected + 1);
  if (n >= 0) {
    EXPECT_GE(zqvtest::LumaPsnr(shown, zqv::SyntheticFrameRgb(static_cast<uint32_t>(n), 176, 144, period)), 28.0);
  }

  // A new size mid-call: the receiver is told and shows it.
  ASSERT_EQ(local.ResizeVideo(352, 288, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(local.IsSendingNow());
  Sleep(2000);
  Pump();
  EXPECT_EQ(Count(remoteEvents_, ZQV_CB_INCOMING_VIDEO_RESOLUTION_CHANGE, 288 << 16 | 352), 1);
  shown = Shown(remote, &n);
  EXPECT_EQ(shown.width, 352);
  EXPECT_EQ(shown.height, 288);
  // The camera captures CIF at its record's size and period from a new start, and the coder scales it,
  // so the digits no longer read: the picture is identified as the frame it is nearest to.
  ASSERT_NE(local.Format(), nullptr);
  const int captureWidth = local.Format()->biWidth, captureHeight = local.Format()->biHeight;
  const DWORD largePeriod = local.FramePeriod();
  std::vector<uint8_t> shownI420(zqv::LayoutBytes(zqv::Layout::I420, 352, 288));
  zqv::FromRgb(zqv::Layout::I420, shown, shownI420.data());
  const std::vector<uint8_t> shownLuma(shownI420.begin(), shownI420.begin() + 352 * 288);
  double best = 0;
  int64_t bestFrame = -1;
  for (int64_t f = 0; f <= 2000000 / largePeriod + 1; ++f) {
    zqv::I420Frame sent;
    ASSERT_TRUE(zqv::ScaleI420(zqvtest::CameraFrame(static_cast<uint32_t>(f), captureWidth, captureHeight, largePeriod),
                               352, 288, sent));
    const double psnr = zqvtest::Psnr(shownLuma.data(), sent.data.data(), shownLuma.size());
    if (psnr > best) best = psnr, bestFrame = f;
  }
  EXPECT_GE(bestFrame, 2000000 / largePeriod - 2);
  EXPECT_GE(best, 28.0) << "frame " << bestFrame << " of a " << captureWidth << "x" << captureHeight << " capture";

  EXPECT_EQ(remote.StopPlaying(), 0);
  EXPECT_EQ(local.StopSending(), 0);
  EXPECT_EQ(local.StopPlaying(), 0);
  EXPECT_FALSE(local.IsSendingNow() || local.IsPlayingNow() || remote.IsPlayingNow());
  EXPECT_EQ(local.Destroy(), 0);
  EXPECT_EQ(remote.Destroy(), 0);
  EXPECT_EQ(local.CaptureWindow(), nullptr);
  EXPECT_EQ(remote.CaptureWindow(), nullptr);
}

// What a dialog's modal loop does once the dialog is up.
std::function<void(HWND)> g_inDialog;
void RunInDialog(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_inDialog) g_inDialog(GetActiveWindow());
}
LRESULT SourceDialog(CVideoBase& object, std::function<void(HWND)> inDialog) {
  g_inDialog = std::move(inDialog);
  SetTimer(nullptr, 0, 10, RunInDialog);
  const LRESULT r = object.ShowSourceDialog();
  g_inDialog = nullptr;
  return r;
}
constexpr int kFirstLayoutBox = 110, kLayoutsGroup = 101;  // the dialog's layout check boxes: I420, YUY2, ...

// The camera object's source dialog is the camera's own: a layout taken away there is refused by the
// camera afterwards. A grab of the camera keeps the camera's layout, bit for bit its frame.
TEST_F(VideoObjectsOverZqv, TheSourceDialogAndAGrabAreTheCamerasOwn) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  CLocalWnd local;
  ASSERT_EQ(local.OpenByName(0, 0, parent_, -1, vfx::kDefaultProduct, vfx::kDefaultCompany, 0), 0);
  local.SetWindow(localNotify_);
  ASSERT_EQ(local.StartPlaying(176, 144, 0, nullptr, nullptr, nullptr, cfx::Fourcc("H263"), 0), 0);
  Sleep(1000);

  BITMAPINFOHEADER header{};
  std::vector<uint8_t> bits(zqv::LayoutBytes(zqv::Layout::I420, 176, 144));
  ASSERT_EQ(local.GrabFrame(reinterpret_cast<LPARAM>(&header), reinterpret_cast<LPARAM>(bits.data()),
                            static_cast<LPARAM>(bits.size()), 1000, 0),
            0);
  EXPECT_EQ(header.biCompression, cfx::Fourcc("I420"));
  zqv::RgbImage picture;
  zqv::ToRgb(zqv::Layout::I420, bits.data(), 176, 144, true, nullptr, picture);
  const int64_t n = zqv::ReadFrameNumber(picture);
  ASSERT_GE(n, 0);
  EXPECT_EQ(bits, zqv::SyntheticFrame(static_cast<uint32_t>(n), 176, 144, zqv::Layout::I420, local.FramePeriod()));

  bool shown = false;
  EXPECT_EQ(SourceDialog(local,
                         [&](HWND dlg) {
                           shown = IsWindowVisible(GetDlgItem(dlg, kFirstLayoutBox));
                           SendMessageA(GetDlgItem(dlg, kFirstLayoutBox + 1), BM_CLICK, 0, 0);  // YUY2 off
                           SendMessageA(GetDlgItem(dlg, IDOK), BM_CLICK, 0, 0);
                         }),
            TRUE);
  EXPECT_TRUE(shown);
  HKEY key = nullptr;
  DWORD layouts = 0, size = sizeof layouts;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stand-in\\Synthetic Camera\\0", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Layouts", nullptr, nullptr, reinterpret_cast<LPBYTE>(&layouts), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(layouts, 0x1Du) << "every layout but YUY2";
  EXPECT_EQ(local.StopPlaying(), 0);
  EXPECT_EQ(local.Destroy(), 0);
}

// The maker's camera behind the WDM mapper (the synthetic camera's face, made to have the snapshot
// button) answers the handshake; a press during a still capture brings the camera's frame to the still
// sender, which adds a copy to its list on the UI thread and reports the position.
TEST_F(VideoObjectsOverZqv, TheSnapshotButtonAddsTheCamerasPicture) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\fotrel\\Stand-in", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  RegSetValueExA(key, "SnapshotButton", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);

  CStillLocalWnd sender;
  ASSERT_EQ(sender.Create(nullptr, vfx::kDefaultProduct, vfx::kDefaultCompany), 0);
  sender.SetWindow(localNotify_);
  ASSERT_EQ(sender.OpenWdmDriver("Synthetic Camera", 1, WS_CHILD, 0, 0, 320, 240, parent_, 1), 0);
  // The handshake told the object; saved and read back, the settings name the button.
  sender.SaveCaptureHwSettings();
  sender.LoadCaptureHwSettings();
  ASSERT_EQ(sender.HwSettings().hwSnapshot, VFX_HW_SNAPSHOT_FOTREL);
  ASSERT_EQ(sender.StartStillCapture(0), 0);
  EXPECT_NE(sender.PlayFlags() & 0x8000, 0u);
  Sleep(500);

  const UINT press = RegisterWindowMessageA("QzCamSnapshotButton");
  EXPECT_EQ(SendMessageA(sender.CaptureWindow(), press, 0, 0), 1);
  Sleep(500);
  Pump();  // the copy reaches the UI thread, then its report
  Pump();
  ASSERT_EQ(sender.ListInUse()->Count(), 1u);
  const CSnapshotList::Position p = sender.ListInUse()->Head();
  EXPECT_EQ(Count(localEvents_, ZQV_CB_FOTREL_SNAPSHOT, static_cast<LPARAM>(p)), 1);
  const VfxSnapshotNode* node = sender.ListInUse()->At(p);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->header->biWidth, 320);
  EXPECT_EQ(node->header->biHeight, 240);
  // The picture is the camera's: its frame number reads back.
  zqv::RgbImage picture;
  const std::optional<zqv::Layout> layout = zqv::LayoutOf(node->header->biCompression, node->header->biBitCount);
  ASSERT_TRUE(layout.has_value());
  zqv::ToRgb(*layout, static_cast<const uint8_t*>(node->bits), 320, 240, true, nullptr, picture);
  EXPECT_GE(zqv::ReadFrameNumber(picture), 0);

  // The object asks the maker's camera to hide its formats in its source dialog.
  bool formatsShown = true;
  EXPECT_EQ(SourceDialog(sender,
                         [&](HWND dlg) {
                           formatsShown = IsWindowVisible(GetDlgItem(dlg, kLayoutsGroup));
                           SendMessageA(GetDlgItem(dlg, IDCANCEL), BM_CLICK, 0, 0);
                         }),
            TRUE);
  EXPECT_FALSE(formatsShown);

  EXPECT_EQ(sender.StopPlaying(), 0);
  EXPECT_EQ(sender.Destroy(), 0);
}

}  // namespace
