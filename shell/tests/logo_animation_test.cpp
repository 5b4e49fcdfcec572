// The logo over the program's own logo picture with the painter's clip beside the resource module: the frame each
// value shows, the clip played for 102 and stopped by another value or by its own end, a value that
// repeats doing nothing, and the second frame standing in when there is no clip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "display/surfaces.h"
#include "logo_animation.h"
#include "resources/container.h"
#include "shellbase/property_store.h"
#include "shellbase/tests/root_files.h"
#include "win32.h"

namespace {

constexpr WORD kAnimation = 1015, kProcessorName = 5300;

std::vector<uint8_t> ProgramModule() {
  std::ifstream in(QZRESEN_FILE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// The program's resource module copied into a folder of the root, with or without a clip beside it.
HMODULE ModuleIn(const std::string& folder, bool withClip) {
  std::filesystem::create_directories(qztest::Root() + "/" + folder);
  if (withClip) {
    std::ifstream in(std::string(QZ_PICTURES_DIR) + "/qzstart.tmc", std::ios::binary);
    dib8test::WritePath(folder + "/qzstart.tmc", {std::istreambuf_iterator<char>(in), {}});
  }
  return LoadLibraryExA(dib8test::WritePath(folder + "/qzresen.lrc", ProgramModule()).c_str(), nullptr,
                        LOAD_LIBRARY_AS_DATAFILE);
}

class Logo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
    store_.CreateInt(kAnimation, 100, kScopeVolatile, nullptr, nullptr);
    store_.CreateString(kProcessorName, "Quick", kScopeVolatile, nullptr, nullptr);
  }
  void TearDown() override {
    AfxSetResourceHandle(nullptr);
    parent_.DestroyWindow();
  }
  // The logo's picture at a point of its window, as drawn.
  COLORREF Shown(CLogoAnimation& logo, POINT at) {
    logo.Invalidate(FALSE);
    logo.UpdateWindow();
    qz::display::Picture all;
    EXPECT_TRUE(qz::display::CopySurface(parent_.m_hWnd, all));
    return all.At(at.x, at.y);
  }
  CWnd parent_;
  CPropertyStore store_{"SOFTWARE\\Qz\\LogoTest"};
};

TEST_F(Logo, ValuesPickTheFrameAndPlayTheClipUntilAnotherValueOrItsEnd) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const HMODULE module = ModuleIn("withclip", true);
  ASSERT_TRUE(module);
  AfxSetResourceHandle(module);
  CLogoAnimation logo;
  ASSERT_TRUE(logo.Create(&parent_, nullptr, &store_, kAnimation));
  EXPECT_EQ(logo.GetFrameCount(), 2);
  CRect r;
  logo.GetClientRect(&r);
  ASSERT_GT(r.Width(), 0);
  ASSERT_NE(logo.GetAnimation(), nullptr) << "the clip beside the module opened";
  EXPECT_FALSE(logo.GetAnimation()->IsWindowVisible());
  const POINT middle{r.Width() / 2, r.Height() / 2};
  const COLORREF first = Shown(logo, middle);

  store_.SetInt(nullptr, kAnimation, 101);
  EXPECT_EQ(logo.GetFrame(), 1);
  EXPECT_FALSE(logo.IsPlaying());
  const COLORREF second = Shown(logo, middle);
  EXPECT_NE(first, second) << "the two frames differ where they are drawn";

  store_.SetInt(nullptr, kAnimation, 102);
  EXPECT_TRUE(logo.IsPlaying());
  EXPECT_TRUE(logo.GetAnimation()->IsWindowVisible());
  EXPECT_TRUE(logo.GetAnimation()->IsPlaying());
  store_.SetInt(nullptr, kAnimation, 101);
  EXPECT_FALSE(logo.IsPlaying()) << "another value stops the clip";
  EXPECT_FALSE(logo.GetAnimation()->IsWindowVisible());
  EXPECT_FALSE(logo.GetAnimation()->IsPlaying());
  store_.SetInt(nullptr, kAnimation, 100);
  EXPECT_EQ(logo.GetFrame(), 0);
  EXPECT_EQ(Shown(logo, middle), first);

  // Played to its end (15 times the painter's ten frames at 10 a second), the clip hides itself again.
  store_.SetInt(nullptr, kAnimation, 102);
  ASSERT_TRUE(logo.IsPlaying());
  for (int i = 0; i < 400 && logo.IsPlaying(); ++i) {
    qz::clock::Advance(100);
    Pump();
  }
  EXPECT_FALSE(logo.IsPlaying());
  EXPECT_FALSE(logo.GetAnimation()->IsWindowVisible());
  EXPECT_EQ(logo.GetFrame(), 1);

  // The value it has already changes nothing, not even a stopped clip.
  store_.SetInt(nullptr, kAnimation, 102);
  EXPECT_FALSE(logo.IsPlaying());
}

TEST_F(Logo, WithoutAClipTheSecondFrameStandsInAndAMissingPictureFailsCreate) {
  const HMODULE module = ModuleIn("noclip", false);
  ASSERT_TRUE(module);
  AfxSetResourceHandle(module);
  {
    CLogoAnimation logo;
    ASSERT_TRUE(logo.Create(&parent_, nullptr, &store_, kAnimation));
    EXPECT_EQ(logo.GetAnimation(), nullptr);
    store_.SetInt(nullptr, kAnimation, 102);
    EXPECT_EQ(logo.GetFrame(), 1);
    EXPECT_FALSE(logo.IsPlaying());
  }
  store_.SetInt(nullptr, kAnimation, 100);  // the callback went with the logo

  qz::res::ResourceContainerBuilder empty;
  const HMODULE bare =
      LoadLibraryExA(dib8test::WritePath("bare.lrc", empty.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(bare);
  AfxSetResourceHandle(bare);
  CLogoAnimation missing;
  EXPECT_FALSE(missing.Create(&parent_, nullptr, &store_, kAnimation));
  EXPECT_EQ(missing.m_hWnd, nullptr);
}

}  // namespace
