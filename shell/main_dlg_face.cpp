// The main dialog's face as start-up builds it: the template's layout in pixels, the skin pictures and
// frames, the twenty buttons, the level meters, the logo, the sliders, the window regions and the six
// mixer controls; and how OnDestroy takes it apart again.
#include <cstdio>

#include "call_status_bar.h"
#include "dib_indicator.h"
#include "dib_slider.h"
#include "framework/afxmenu.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "main_layout.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/c8pal.h"
#include "shellbase/dialog_template.h"
#include "shellbase/dib_button.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/skin_frame.h"
#include "win32.h"

namespace {

CPropertyStore* Store() { return GetShellStore(); }
using maindlg::ShellInt;

// These values index m_pButtonMenus, so a new popup needs a matching slot in LoadButtonMenus.
// kNoPopup is -1 and stands in the rows whose menu flag is false, where CreateButtons does not
// read it.
enum Popup { kNoPopup = -1, kCallPopup, kListPopup, kBasicPopup, kMainPopup, kVideoPopup };

// A row's position matters as much as its contents: button i of kButtons lives in m_pButtons[i].
// Menu rows carry layout 0 and style 0; the layout is not passed on for them.
struct ButtonSpec {
  UINT id;
  bool menu;
  int layout;
  UINT style;
  UINT bitmap;
  UINT tip;
  bool shaped;
  int popup;
};

// The twenty buttons, in creation order.
constexpr ButtonSpec kButtons[20] = {
    {IDC_MAIN_CALL, false, 1, IDS_STYLE_CALL, IDB_BUTTON_CALL, IDS_TIP_CALL, true, kNoPopup},
    {IDC_MAIN_CALL_MENU, true, 0, 0, IDB_BUTTON_MENU, IDS_TIP_CALL_MENU, true, kCallPopup},
    {IDC_MAIN_HANG_UP, false, 2, IDS_STYLE_CALL, IDB_BUTTON_TOGGLE, IDS_TIP_HANG_UP, true, kNoPopup},
    {IDC_MAIN_LIST_MENU, true, 0, 0, IDB_BUTTON_MENU, IDS_TIP_CALL_MENU, true, kListPopup},
    {IDC_MAIN_ANSWER, false, 4, IDS_STYLE_CALL, IDB_BUTTON_TOGGLE_FLASH, IDS_TIP_ANSWER, true, kNoPopup},
    {IDC_MAIN_ANSWER_MENU, true, 0, 0, IDB_BUTTON_MENU, IDS_TIP_ANSWER_MENU, true, kBasicPopup},
    {IDC_MAIN_VIDEO, false, 2, IDS_STYLE_CALL, IDB_BUTTON_TOGGLE, IDS_TIP_VIDEO, true, kNoPopup},
    {IDC_MAIN_VIDEO_MENU, true, 0, 0, IDB_BUTTON_MENU, IDS_TIP_VIDEO_MENU, true, kMainPopup},
    {IDC_MAIN_PRIVACY, false, 4, IDS_STYLE_CALL, IDB_BUTTON_TOGGLE_FLASH, IDS_TIP_PRIVACY, true, kNoPopup},
    {IDC_MAIN_PRIVACY_MENU, true, 0, 0, IDB_BUTTON_MENU, IDS_TIP_PRIVACY_MENU, true, kVideoPopup},
    {IDC_MAIN_INTERNET_SIDE, false, 2, IDS_STYLE_SIDE_INTERNET, IDB_BUTTON_SIDE_INTERNET, IDS_TIP_SIDE_INTERNET, true,
     kNoPopup},
    {IDC_MAIN_PHONE_SIDE, false, 2, IDS_STYLE_SIDE_PHONE, IDB_BUTTON_SIDE_PHONE, IDS_TIP_SIDE_PHONE, true, kNoPopup},
    {IDC_SNAPSHOT_CAPTURE_MODE, false, 2, IDS_STYLE_SNAPSHOT_MODE, IDB_BUTTON_CAPTURE_MODE, IDS_TIP_CAPTURE_MODE, false,
     kNoPopup},
    {IDC_SNAPSHOT_ALBUM_MODE, false, 2, IDS_STYLE_SNAPSHOT_MODE, IDB_BUTTON_ALBUM_MODE, IDS_TIP_ALBUM_MODE, false,
     kNoPopup},
    {IDC_SNAPSHOT_TAKE, false, 1, IDS_STYLE_SNAPSHOT, IDB_BUTTON_SNAPSHOT, IDS_TIP_TAKE_PICTURE, false, kNoPopup},
    {IDC_SNAPSHOT_SEND, false, 1, IDS_STYLE_SNAPSHOT, IDB_BUTTON_SNAPSHOT, IDS_TIP_SEND_PICTURE, false, kNoPopup},
    {IDC_SNAPSHOT_DELETE, false, 1, IDS_STYLE_SNAPSHOT, IDB_BUTTON_SNAPSHOT, IDS_TIP_DELETE_PICTURE, false, kNoPopup},
    {IDC_SNAPSHOT_THUMBNAILS, false, 1, IDS_STYLE_SNAPSHOT, IDB_BUTTON_SNAPSHOT, IDS_TIP_THUMBNAILS, false, kNoPopup},
    {IDC_SNAPSHOT_PAGE, false, 1, IDS_STYLE_SNAPSHOT, IDB_BUTTON_SNAPSHOT, IDS_TIP_PAGE_VIEW, false, kNoPopup},
    {IDC_SNAPSHOT_BACK, false, 1, IDS_STYLE_SNAPSHOT, IDB_BUTTON_SNAPSHOT, IDS_TIP_BACK_TO_VIDEO, false, kNoPopup},
};

// The mixer kinds in the order they are opened: loudspeaker, recording, wave-out, microphone recording,
// microphone mute on the loudspeaker line, microphone mute on the recording line.
constexpr int kMixerKinds[6] = {0, 1, 2, 6, 4, 7};
// These are positions in m_mixers, not mixer kinds. The two agree at 0 and 2, but position 3, for
// example, holds kind 6.
constexpr int kSpeakerMixer = 0;
constexpr int kWaveOutMixer = 2;

// Builds a little-endian 16-bit value byte by byte, so the pointer needs no alignment. The index
// counts words: for index 1 with bytes 2 and 3 holding 34 and 12 hex, the result is 0x1234.
WORD Word(const uint8_t* p, int index) { return static_cast<WORD>(p[2 * index] | p[2 * index + 1] << 8); }

}  // namespace

// Null comes back for an unknown id and also for a button whose control the template lacks, so
// callers must test the result.
CDIBButton* CMainDlg::GetButton(UINT id) const {
  for (int i = 0; i < 20; ++i) {
    if (kButtons[i].id == id) return m_pButtons[i].get();
  }
  return nullptr;
}

// Looks in the table, not at the live buttons, so it answers before CreateButtons has run. Each
// output pointer may be null; on FALSE the outputs are left untouched.
BOOL CMainDlg::GetButtonPicture(UINT id, UINT* bitmap, int* layout, UINT* style) {
  for (const ButtonSpec& spec : kButtons) {
    if (spec.id != id) continue;
    if (bitmap) *bitmap = spec.bitmap;
    // Menu rows hold 0 here because CreateButtons passes no layout for them; callers are told 1
    // instead.
    if (layout) *layout = spec.menu ? 1 : spec.layout;
    if (style) *style = spec.style;
    return TRUE;
  }
  return FALSE;
}

// Null until CreateBackgroundBrush has made the brush object, and again after DestroyFace.
HBRUSH CMainDlg::GetBackgroundBrush() const {
  return m_pBackgroundBrush ? static_cast<HBRUSH>(*m_pBackgroundBrush) : nullptr;
}

// Returns FALSE so that a failing step can report and leave in one statement. The posted quit
// takes effect only when the message loop reads it, so the caller must still back out.
BOOL CMainDlg::MissingPicture(LPCSTR what) {
  char text[256];
  std::snprintf(text, sizeof text, "The picture %s is missing from the program's resources.", what);
  std::fprintf(stderr, "qz30: %s\n", text);
  AfxMessageBox(text, MB_OK | MB_ICONSTOP);
  ::PostQuitMessage(1);
  return FALSE;
}

// Takes the template's numbers as pixels, without the dialog-unit scaling Windows would apply, so
// the layout does not vary with the font. FALSE means no window or no template.
BOOL CMainDlg::ApplyTemplateLayout(CWnd* window, UINT templateId) {
  CDialogTemplate t;
  if (!window || !t.Load(templateId)) return FALSE;
  const auto* header = static_cast<const uint8_t*>(t.GetHeader());
  // The header's x, y, cx, cy: words 5-8 of a standard template, 9-12 of an extended one.
  const int at = Word(header, 1) == 0xFFFF ? 9 : 5;
  // Positions are signed: the cast turns 0xFFF6 into -10, where the bare word would give 65526.
  // Width and height stay unsigned.
  window->SetWindowPos(nullptr, static_cast<short>(Word(header, at)), static_cast<short>(Word(header, at + 1)),
                       Word(header, at + 2), Word(header, at + 3), SWP_NOZORDER | SWP_NOACTIVATE);
  for (const void* item = t.GetFirstItem(); item; item = t.GetNextItem(item)) {
    CWnd* child = window->GetDlgItem(t.GetItemId(item));
    // A template item without a living child window is skipped, so the template may list more than
    // the dialog holds.
    if (!child) continue;
    child->SetWindowPos(nullptr, static_cast<short>(t.GetItemX(item)), static_cast<short>(t.GetItemY(item)),
                        t.GetItemWidth(item), t.GetItemHeight(item), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return TRUE;
}

void CMainDlg::CreateBackgroundBrush() {
  CPhoneApp* app = GetPhoneApp();
  const COLORREF colour = app ? app->GetBackgroundColor() : GetSkinColor(134);
  // The brush object stays: the floating frame and the sliders keep a pointer to it, and a display change
  // only makes its colour anew.
  if (!m_pBackgroundBrush) m_pBackgroundBrush = std::make_unique<CBrush>();
  // The old handle must go first, because a CBrush can hold only one and CreateSolidBrush attaches
  // a new one. On a fresh object this does nothing.
  m_pBackgroundBrush->DeleteObject();
  m_pBackgroundBrush->CreateSolidBrush(colour);
}

// A logo file beside the program takes precedence; the built-in resource serves when the path
// cannot be formed or the file does not load.
BOOL CMainDlg::LoadLogo(HINSTANCE module) {
  char path[MAX_PATH] = "";
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // GetModuleFileNameA returns 0 on failure and the buffer size when the path is cut short, so
  // both cases fall through to the resource.
  if (n > 0 && n < sizeof path) {
    if (char* slash = std::strrchr(path, '\\')) {
      slash[1] = '\0';
      // The 11 is the ten characters of the file name plus the terminator. A folder path of up to
      // 248 characters passes, which needs 259 of the 260 bytes.
      if (std::strlen(path) + 11 < sizeof path) {
        std::strcat(path, "cblogo.mtd");
        if (m_dibLogo.LoadFromFile(path)) return TRUE;
      }
    }
  }
  return m_dibLogo.LoadFromResource(module, "IDB_VELOR");
}

// Needs the dialog's placeholder items in place, since their rectangles position the meters and
// the logo. The logo animation exists only when kLXQ is non-zero, so m_pLogoAnimation may stay
// null after success.
BOOL CMainDlg::CreateIndicators(HINSTANCE module) {
  CPalette* palette = GetAppPalette();
  const struct {
    const char* name;
    UINT bitmap, place, tip;
    WORD property;
  } meters[2] = {{"speaker", IDB_SPEAKER_LEVEL, IDC_MAIN_SPEAKER_LEVEL, IDS_TIP_SPEAKER_LEVEL, shellid::kVolumeEnergy},
                 {"mic", IDB_MIC_LEVEL, IDC_MAIN_MIC_LEVEL, IDS_TIP_MIC_LEVEL, shellid::kMicEnergy}};
  for (int i = 0; i < 2; ++i) {
    m_pIndicators[i] = std::make_unique<CDIBIndicator>();
    // The 0 and 100 passed here agree with what OnAudioLevel stores in these two properties: 0
    // when inactive, otherwise 1 to 100.
    if (!m_pIndicators[i]->Create(this, meters[i].name, palette, module, meters[i].bitmap, Store(), meters[i].property,
                                  0, 100, 7, meters[i].tip)) {
      // The slot is emptied before leaving, so a half-made meter is not taken for a working one
      // later.
      m_pIndicators[i].reset();
      char what[32];
      std::snprintf(what, sizeof what, "%u", meters[i].bitmap);
      return MissingPicture(what);
    }
    const CRect place = ItemRect(meters[i].place);
    MoveWindowTo(m_pIndicators[i].get(), place.left, place.top);
  }
  if (ShellInt(shellid::kLXQ) != 0) {
    m_pLogoAnimation = std::make_unique<CLogoAnimation>();
    if (!m_pLogoAnimation->Create(this, palette, Store(), shellid::kVideoAnimation)) {
      m_pLogoAnimation.reset();
      return MissingPicture("456");
    }
    const CRect place = ItemRect(IDC_MAIN_LOGO_PLACE);
    MoveWindowTo(m_pLogoAnimation.get(), place.left, place.top);
    if (ShellInt(shellid::kDemoMode) != 0) {
      // Written after Create, which was given the store and this same property, so the animation
      // already exists when the value changes.
      if (CPropertyStore* store = Store()) store->SetInt(nullptr, shellid::kVideoAnimation, 101);
    }
  }
  return TRUE;
}

BOOL CMainDlg::LoadSkin(HINSTANCE module) {
  // The same picture is loaded into both slots. BuildRegions cuts the window's shape from the
  // first and the painting region from the second.
  for (C8DIB& picture : m_dibBackground) {
    if (!picture.LoadFromResource(module, "IDB_BACKGROUND")) return MissingPicture("IDB_BACKGROUND");
  }
  CPalette* palette = GetAppPalette();
  m_pSkinFrames[0] = std::make_unique<CSkinFrameWnd>(nullptr, "IDB_DLGTB", "IDB_DLGTRC", "IDB_DLGURB", "IDB_DLGBRC",
                                                     "IDB_DLGBB", nullptr, nullptr, palette);
  m_pSkinFrames[1] = std::make_unique<CSkinFrameWnd>(nullptr, nullptr, "IDB_DLGBIC", "IDB_DLGLRB", "IDB_DLGBRC",
                                                     nullptr, nullptr, nullptr, palette);
  m_pSkinFrames[2] = std::make_unique<CSkinFrameWnd>(nullptr, nullptr, nullptr, nullptr, nullptr, "IDB_DLGBB",
                                                     "IDB_DLGBLC", "IDB_DLGLB", palette);
  for (auto& frame : m_pSkinFrames) {
    // Unlike a missing background, a frame that fails to be created shows no box here; the caller
    // gets just FALSE.
    if (!frame->Create(this)) return FALSE;
  }
  return TRUE;
}

// Must run before CreateButtons, which hands these menu objects to the menu buttons as plain
// pointers.
void CMainDlg::LoadButtonMenus(HINSTANCE) {
  // In the order of the Popup enumeration; CMenu::LoadMenu reads the resource module. A menu that does
  // not load stays empty and its button opens nothing.
  m_pButtonMenus[kCallPopup] = std::make_unique<CDropMenuCall>(this);
  m_pButtonMenus[kListPopup] = std::make_unique<CDropMenuList>(this);
  m_pButtonMenus[kBasicPopup] = std::make_unique<CDropMenuBasic>(this);
  m_pButtonMenus[kMainPopup] = std::make_unique<CMainPopupMenu>(this);
  m_pButtonMenus[kVideoPopup] = std::make_unique<CDropMenuVideo>(this);
  // Match these by position, not by name: kMainPopup takes IDM_VIDEO_MENU and kVideoPopup takes
  // IDM_PRIVACY_MENU.
  const UINT ids[5] = {IDM_CALL_MENU, IDM_LIST_MENU, IDM_ANSWER_MENU, IDM_VIDEO_MENU, IDM_PRIVACY_MENU};
  for (int i = 0; i < 5; ++i) m_pButtonMenus[i]->LoadMenu(ids[i]);
}

// Takes over controls the dialog template has already created instead of making new windows. A
// control the template lacks is tolerated; one whose button set-up fails after subclassing ends
// the start.
BOOL CMainDlg::CreateButtons(HINSTANCE module) {
  CPalette* palette = GetAppPalette();
  const bool internetOnly = IsInternetOnly() != FALSE;
  for (int i = 0; i < 20; ++i) {
    const ButtonSpec& spec = kButtons[i];
    UINT tip = spec.tip;
    if (spec.id == IDC_MAIN_PHONE_SIDE && internetOnly) tip = IDS_TIP_SIDE_PHONE_NO_MODEM;
    BOOL ok = FALSE;
    if (spec.menu) {
      auto button = std::make_unique<CDIBMenuButton>();
      // The button gets a plain pointer while m_pButtonMenus keeps ownership, which is why
      // DestroyFace drops the buttons before the menus.
      ok = button->SubclassDlgItem(spec.id, this, palette, spec.style, spec.bitmap, tip,
                                   m_pButtonMenus[spec.popup].get(), spec.shaped, module);
      m_pButtons[i] = std::move(button);
    } else {
      m_pButtons[i] = std::make_unique<CDIBButton>();
      ok = m_pButtons[i]->SubclassDlgItem(spec.id, this, palette, spec.layout, spec.style, spec.bitmap, tip,
                                          spec.shaped, module);
    }
    if (!ok) {
      // The window handle tells the two failures apart: if it is set, the control was found but
      // the rest of the set-up failed. It must be released before the object is deleted, or the
      // control would keep calling a dead object.
      const bool subclassed = m_pButtons[i]->m_hWnd != nullptr;
      if (subclassed) m_pButtons[i]->UnsubclassWindow();
      m_pButtons[i].reset();
      if (!subclassed) continue;  // the template lacks the item
      char what[32];
      std::snprintf(what, sizeof what, "%u", spec.bitmap);
      return MissingPicture(what);
    }
  }
  // These three start disabled. GetButton may return null for any of them, hence the test.
  for (UINT id : {IDC_MAIN_LIST_MENU, IDC_MAIN_INTERNET_SIDE, IDC_MAIN_PHONE_SIDE}) {
    if (CDIBButton* b = GetButton(id)) b->Enable(FALSE);
  }
  return TRUE;
}

// Makes two regions: the window's outline, which is the background's shape joined with two
// rectangles, and a painting region from the background alone. If the outline cannot be made, both
// earlier regions stay as they were.
void CMainDlg::BuildRegions() {
  if (!m_hWnd || !m_dibBackground[0].IsLoaded()) return;
  // A window region is measured from the window's outer corner, frame and caption included, so the
  // background's shape has to be shifted by an offset worked out from the system's metrics.
  const mainlayout::RegionParts parts =
      mainlayout::WindowRegionParts(GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYCAPTION),
                                    GetSystemMetrics(SM_CYDLGFRAME), GetSystemMetrics(SM_CYMENU));
  auto region = std::make_unique<CRgn>();
  if (!m_dibBackground[0].CreateRegion(region.get(), parts.backgroundOffset.x, parts.backgroundOffset.y)) return;
  for (const RECT& r : {parts.upper, parts.lower}) {
    CRgn piece;
    piece.CreateRectRgn(r.left, r.top, r.right, r.bottom);
    region->CombineRgn(region.get(), &piece, RGN_OR);
  }
  // The window takes the region it is given; ours keeps a copy for painting's sake.
  CRgn given;
  // CombineRgn writes into an existing region and does not create one, so an empty region is made
  // first to receive the copy.
  given.CreateRectRgn(0, 0, 0, 0);
  given.CombineRgn(region.get(), nullptr, RGN_COPY);
  // Detach keeps the destructor of the local object from deleting a handle the system now owns.
  // m_pWindowRegion is replaced only when the window accepted the new shape.
  if (::SetWindowRgn(m_hWnd, static_cast<HRGN>(given.Detach()), TRUE)) m_pWindowRegion = std::move(region);
  m_pPaintRegion = std::make_unique<CRgn>();
  // No offset here, unlike the window's outline. If this fails the pointer is null, so painting
  // code must allow for having no region.
  if (!m_dibBackground[1].CreateRegion(m_pPaintRegion.get())) m_pPaintRegion.reset();
}

// CreateBackgroundBrush must have run, or the sliders receive a null brush. When the volume slider
// fails, the quality slider is not attempted.
BOOL CMainDlg::CreateSliders(HINSTANCE module) {
  CPalette* palette = GetAppPalette();
  const HBRUSH brush = GetBackgroundBrush();
  m_pVolumeSlider = std::make_unique<CDIBSlider>();
  // The 255 agrees with the volume scale used by OpenMixers and OnMixerControlChanged, where one
  // step is 256 mixer units.
  if (!m_pVolumeSlider->Create(IDC_MAIN_VOLUME, this, "volumn", IDS_TIP_VOLUME, IDS_TIP_VOLUME_HELP, TRUE, module,
                               "IDB_SLIDER_VOL", palette, brush, Store(), shellid::kVolume, TRUE, 255)) {
    m_pVolumeSlider.reset();
    return MissingPicture("IDB_SLIDER_VOL");
  }
  m_pQualitySlider = std::make_unique<CDIBSlider>();
  if (!m_pQualitySlider->Create(IDC_MAIN_QUALITY, this, "quality", IDS_TIP_QUALITY, IDS_TIP_QUALITY_HELP, TRUE, module,
                                "IDB_SLIDER_VID", palette, brush, Store(), shellid::kVideoQuality, FALSE, 10000)) {
    m_pQualitySlider.reset();
    return MissingPicture("IDB_SLIDER_VID");
  }
  return TRUE;
}

BOOL CMainDlg::CreateMenuFrame() {
  m_pMenuFrame = std::make_unique<CMenuFrameWnd>(this, this);
  // This failure shuts the program down with exit code 0, whereas MissingPicture posts 1.
  if (!m_pMenuFrame->Create()) {
    m_pMenuFrame.reset();
    AfxMessageBox(IDS_MAIN_CANNOT_CREATE, MB_OK);
    ShutDown();
    ::PostQuitMessage(0);
    return FALSE;
  }
  return TRUE;
}

void CMainDlg::OpenMixers() {
  for (int i = 0; i < 6; ++i) {
    m_mixers[i].Open(this, kMixerKinds[i], "");
    // Read before the volume is written below, so that RestoreMixers can give back the levels
    // found at start-up.
    m_nInitialMixerValue[i] = m_mixers[i].GetValue();
  }
  m_bMixersOpen = TRUE;
  // Stretches the stored volume to the mixer's 16-bit scale: 128 becomes 32768 and 255 becomes
  // 65280. OnMixerControlChanged divides by 256, so a level set here comes back as the same
  // volume.
  const DWORD level = static_cast<DWORD>(ShellInt(shellid::kVolume)) * 256;
  m_mixers[kSpeakerMixer].SetValue(level);
  if (ShellInt(shellid::kUseWaveAudio) == 1) m_mixers[kWaveOutMixer].SetValue(level);
}

// The flag lets the start-up levels be written back once per OpenMixers; a further call does
// nothing. Mixers that are not open are passed over.
void CMainDlg::RestoreMixers() {
  if (!m_bMixersOpen) return;
  for (int i = 0; i < 6; ++i) {
    if (m_mixers[i].IsOpen()) m_mixers[i].SetValue(m_nInitialMixerValue[i]);
  }
  m_bMixersOpen = FALSE;
}

void CMainDlg::OnMixerControlChanged(CMixerWnd* mixer, DWORD value) {
  const bool speaker = mixer == &m_mixers[kSpeakerMixer];
  // The wave-out line moves the stored volume only while wave audio is in use, the same condition
  // under which OpenMixers sets it.
  const bool waveOut = mixer == &m_mixers[kWaveOutMixer] && ShellInt(shellid::kUseWaveAudio) == 1;
  if (!speaker && !waveOut) return;
  // The division drops the low byte: 65535 gives 255, and a change of less than 256 units may
  // leave the stored volume as it was.
  if (CPropertyStore* store = Store()) store->SetInt(nullptr, shellid::kVolume, static_cast<int>(value / 256));
}

// Copes with a face that was only partly built, since the windows and pointers are tested before
// use. The mixers are restored first, while their windows still exist.
void CMainDlg::DestroyFace() {
  RestoreMixers();
  for (CMixerWnd& mixer : m_mixers) {
    if (mixer.m_hWnd) mixer.DestroyWindow();
  }
  // All frame windows are destroyed here, but the objects are deleted only in a later loop, after
  // the menu frame is gone.
  for (auto& frame : m_pSkinFrames) {
    if (frame && frame->m_hWnd) frame->DestroyWindow();
  }
  m_pWindowRegion.reset();
  m_pPaintRegion.reset();
  if (m_pMenuFrame && m_pMenuFrame->m_hWnd) m_pMenuFrame->DestroyWindow();
  m_pMenuFrame.reset();
  for (auto& frame : m_pSkinFrames) frame.reset();
  m_pStatusBar.reset();
  m_pVolumeSlider.reset();
  m_pQualitySlider.reset();
  m_pLogoAnimation.reset();
  for (auto& meter : m_pIndicators) meter.reset();
  for (auto& button : m_pButtons) {
    // The control belongs to the dialog, so it is handed back its own window procedure, not
    // destroyed.
    if (button && button->m_hWnd) button->UnsubclassWindow();
    button.reset();
  }
  for (auto& menu : m_pVideoMenus) menu.reset();
  for (auto& menu : m_pButtonMenus) menu.reset();
  // Goes last because the floating frame and the sliders refer to it.
  m_pBackgroundBrush.reset();
}
