// The diagnosis hook over the stand-in tool installed in the test's root: the tool's report, line by
// line, as calls run through the connection store, the order of stopping, and a tool that is missing or
// incomplete.
#include "lkw_monitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "connection/connection.h"
#include "connection/connection_store.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "kernel/drivemap.h"
#include "shellbase/property_store.h"
#include "test_env.h"
#include "win32.h"

namespace {

// The target is a DOS path turned into the host's path under the test root. Its folder may not
// exist yet, so it is created first. Several tests install to the same place, and copy_file throws
// on an existing file unless overwrite_existing is given.
void Install(const char* built) {
  const std::string target = qz::ToHostPath("C:\\WINDOWS\\SYSTEM\\LKW2.DLL");
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
}

std::string LogPath() { return qz::RootDir() + "/" + kLkwLogName; }

// The report's lines since the last call, without their times: "function arguments = result".
std::vector<std::string> TakeReport() {
  // Each call consumes the log: the file is deleted at the end, so the next call returns only what
  // was written since. With no log the stream fails to open, the loop never runs, and remove
  // merely answers false, so the result is an empty vector.
  std::vector<std::string> lines;
  std::ifstream in(LogPath());
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Cuts the line at each tab; the piece after the last tab is added below the loop. Two tabs in
    // a row give an empty field, which keeps the later fields at their own positions.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      parts.push_back(line.substr(start, tab - start));
    }
    parts.push_back(line.substr(start));
    // Field 0, the time, is left out, and a line that does not split into exactly four fields is
    // dropped. A call without arguments keeps both spaces around the empty field, hence "LKW_Stop
    // = 0".
    if (parts.size() == 4) lines.push_back(parts[1] + " " + parts[2] + " = " + parts[3]);
  }
  in.close();
  std::filesystem::remove(LogPath());
  return lines;
}

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // A log left by an earlier test would otherwise show up in this test's first report.
    std::filesystem::remove(LogPath());
    ASSERT_EQ(CreateConnectionProperties(), 1);
    store = GetConnectionStore();
    // The three properties the tests drive get known values before a monitor exists, so what Start
    // reports does not depend on defaults.
    store->SetInt(nullptr, connprop::kCallState, 1);
    store->SetInt(nullptr, connprop::kCallType, 0);
    store->SetInt(nullptr, connprop::k323StackInitialized, 0);
  }
  void TearDown() override { DestroyConnectionProperties(); }
  void Set(WORD id, int value) { store->SetInt(nullptr, id, value); }
  std::string Help(const char* file) const {
    char module[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, module, sizeof module);
    std::string path = module;
    // Keeps the folder with its backslash. If the path has none, npos + 1 is 0 and the bare file
    // name is returned.
    return path.substr(0, path.rfind('\\') + 1) + file;
  }

  CPropertyStore* store = nullptr;
};

TEST_F(Monitor, AnInternetVideoCallShowsItsPanelsAndTurnsInternetAccessWithTheStack) {
  Install(QZ_LKW2);
  const std::string help = Help("lkwh323.hlp");
  std::vector<std::string> pictures;
  {
    // The inner block ends the monitor's life before the last report is read, so that report holds
    // exactly what the destructor causes.
    CLkwMonitor monitor;
    ASSERT_EQ(monitor.Start(TRUE), 1);
    EXPECT_EQ(TakeReport(), (std::vector<std::string>{
                                "LKW_Start Ombrel dunmar.dll = 0",
                                "LKW_OpenStatistic Call_Type = 0",
                                "LKW_SetStatistic 1 1 = 0",
                                "LKW_DisplayPanel LKW_PANEL_ADVICE " + help + " 1 = 0",
                                "LKW_DisplayPanel LKW_PANEL_COMPUTER " + help + " 2 = 0",
                            }));
    // The report is read straight after the property is set, with no messages pumped, so the
    // monitor has to react inside SetInt. Panel 3 comes before internet access is turned on.
    Set(connprop::k323StackInitialized, 1);
    EXPECT_EQ(TakeReport(), (std::vector<std::string>{
                                "LKW_OpenStatistic Call_Type = 0",
                                "LKW_SetStatistic 1 0 = 0",
                                "LKW_DisplayPanel LKW_PANEL_H323_CONNECTION " + help + " 3 = 0",
                                "LKW_SetInternetAccess 1 = 0",
                            }));
    // Both changes are made before the report is read, so the expected lines cover the pair.
    // Access goes off before the A/V panel is shown and on again after it.
    Set(connprop::kCallType, 1);
    Set(connprop::kCallState, 10);
    EXPECT_EQ(TakeReport(), (std::vector<std::string>{
                                "LKW_SetInternetAccess 0 = 0",
                                "LKW_DisplayPanel LKW_PANEL_H323_AV " + help + " 4 = 0",
                                "LKW_SetInternetAccess 1 = 0",
                            }));
    // A picture of each panel while the call is up.
    for (const char* title : {"LKW_PANEL_ADVICE", "LKW_PANEL_H323_AV"}) {
      const HWND panel = FindWindowA(nullptr, title);
      ASSERT_NE(panel, nullptr) << title;
      // Forces a complete repaint now, so that the copied surface holds the panel's current
      // contents.
      InvalidateRect(panel, nullptr, TRUE);
      UpdateWindow(panel);
      qz::display::Picture pic;
      ASSERT_TRUE(qz::display::CopySurface(panel, pic));
      const std::string path = qztest::Root() + "/" + title + ".png";
      EXPECT_TRUE(qz::display::WritePng(path, pic));
      pictures.push_back(path);
    }
    Set(connprop::kCallState, 11);
    EXPECT_EQ(TakeReport(), (std::vector<std::string>{"LKW_RemovePanel 4 = 0"})) << "the connection panel stays";
    Set(connprop::kCallState, 1);
    // The A/V panel is asked away a second time, as the ending left its first flag set.
    EXPECT_EQ(TakeReport(), (std::vector<std::string>{"LKW_SetInternetAccess 0 = 0", "LKW_RemovePanel 4 = 1",
                                                      "LKW_SetInternetAccess 1 = 0"}));
    // The stack going down undoes its start: the second statistic value returns to 1 and access is
    // off before panel 3 goes.
    Set(connprop::k323StackInitialized, 0);
    EXPECT_EQ(TakeReport(), (std::vector<std::string>{"LKW_OpenStatistic Call_Type = 0", "LKW_SetStatistic 1 1 = 0",
                                                      "LKW_SetInternetAccess 0 = 0", "LKW_RemovePanel 3 = 0"}));
    EXPECT_EQ(monitor.SetIlsLogonState(2), 1);
    EXPECT_EQ(store->GetInt(37), 2);
  }
  // The remaining panels go in the reverse of the order they were shown, 2 and then 1, and the
  // tool is stopped last.
  EXPECT_EQ(TakeReport(), (std::vector<std::string>{"LKW_RemovePanel 2 = 0", "LKW_RemovePanel 1 = 0", "LKW_Stop  = 0"}));
  EXPECT_EQ(FindWindowA(nullptr, "LKW_PANEL_ADVICE"), nullptr);
  for (const std::string& p : pictures) EXPECT_TRUE(std::filesystem::exists(p));
}

TEST_F(Monitor, ATelephoneVideoCallShowsTheH324PanelsAndNeverTurnsInternetAccessOn) {
  Install(QZ_LKW2);
  CLkwMonitor monitor;
  ASSERT_EQ(monitor.Start(FALSE), 1);
  EXPECT_EQ(monitor.GetHelpFile(), CString(Help("lkw2.hlp").c_str()));
  // Throws away the report of Start, so the next comparison sees only the call's own lines.
  TakeReport();
  Set(connprop::kCallType, 2);
  Set(connprop::kCallState, 5);
  EXPECT_EQ(TakeReport(), (std::vector<std::string>{})) << "a telephone voice call shows nothing";
  Set(connprop::kCallState, 10);
  const std::string help = Help("lkw2.hlp");
  EXPECT_EQ(TakeReport(), (std::vector<std::string>{
                              "LKW_SetInternetAccess 0 = 0",  // the tool starts with access assumed on
                              "LKW_DisplayPanel LKW_PANEL_H324_AV " + help + " 3 = 0",
                              "LKW_DisplayPanel LKW_PANEL_H324_CONNECTION " + help + " 4 = 0",
                          }));
  Set(connprop::kCallState, 11);
  Set(connprop::kCallState, 1);
  // Covers the lines of the last two state changes; the step to state 10 was compared in full
  // above.
  for (const std::string& line : TakeReport()) EXPECT_EQ(line.find("LKW_SetInternetAccess 1"), std::string::npos) << line;
}

TEST_F(Monitor, WithoutTheToolOrWithAFunctionMissingNothingIsCalled) {
  // The cast gives both list entries the type const char*; a bare nullptr beside a string would
  // leave the list's type undeducible.
  for (const char* module : {static_cast<const char*>(nullptr), QZ_LKW2_PARTIAL}) {
    // Removes a tool installed by an earlier test or pass, or the null pass would find one to
    // load.
    std::filesystem::remove(qz::ToHostPath("C:\\WINDOWS\\SYSTEM\\LKW2.DLL"));
    if (module != nullptr) Install(module);
    {
      CLkwMonitor monitor;
      EXPECT_EQ(monitor.Start(TRUE), 0);
      EXPECT_FALSE(monitor.IsLoaded());
      // Walks the properties through a whole call, stack up to stack down, to show that none of
      // the changes reaches the tool.
      Set(connprop::k323StackInitialized, 1);
      Set(connprop::kCallType, 1);
      Set(connprop::kCallState, 10);
      Set(connprop::kCallState, 1);
      Set(connprop::k323StackInitialized, 0);
      EXPECT_EQ(monitor.SetIlsLogonState(1), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(LogPath())) << (module ? module : "no module");
  }
}

TEST_F(Monitor, TheReportIsMovedAsideWhenALineWouldTakeItPastItsLimit) {
  Install(QZ_LKW2);
  const std::string old = qz::RootDir() + "/" + kLkwOldLogName;
  std::filesystem::remove(old);
  // The filler is limit - 10 characters plus a newline, so limit - 9 bytes, and a Start line
  // cannot fit in the 9 left. The temporary stream closes at the end of the statement, which puts
  // the bytes on disk before the monitor starts.
  std::ofstream(LogPath()) << std::string(kLkwLogLimit - 10, 'x') << "\n";
  {
    CLkwMonitor monitor;
    ASSERT_EQ(monitor.Start(TRUE), 1);
  }
  EXPECT_EQ(std::filesystem::file_size(old), kLkwLogLimit - 9) << "the full log, kept whole";
  EXPECT_LT(std::filesystem::file_size(LogPath()), 4096u);
  EXPECT_EQ(TakeReport().front(), "LKW_Start Ombrel dunmar.dll = 0") << "the new log begins with the next call";
}

}  // namespace
