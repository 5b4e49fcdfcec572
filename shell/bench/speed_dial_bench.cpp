// The speed-dial pop-up built over a full list, against the floor of the same fifty slots' bare reads
// (open the slot's key, read its four values), both measured in the same run: build_over_floor is
// what the menu adds to reading the registry.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "framework/afxmenu.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "speed_dial_list.h"
#include "win32.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Opens and closes one key per slot, counting from 1. The values are thrown away, as only the cost
// of reading them matters.
void ReadSlots() {
  for (int slot = 1; slot <= kSpeedDialSlots; ++slot) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, speeddial::SlotKeyPath(slot).c_str());
    CString name, address, server;
    DWORD type = 0;
    key.GetString("Name", name);
    key.GetString("Address", address);
    key.GetDWORD("Type", &type);
    key.GetString("SecondaryDS", server);
    benchmark::DoNotOptimize(type);
  }
}

void BM_BuildMenuOverAFullList(benchmark::State& state) {
  CPropertyStore store{kShellStoreRoot};
  store.CreateInt(shellid::kCallState, 1, 2, nullptr, nullptr);
  SetShellStore(&store);
  CSpeedDialList list;
  // Every slot is filled before timing starts, each with its own name and address.
  for (int i = 1; i <= kSpeedDialSlots; ++i) {
    CSpeedDialEntry e;
    e.m_strName = ("Person " + std::to_string(i)).c_str();
    e.m_strAddress = ("10.0.0." + std::to_string(i)).c_str();
    e.m_nType = 5;
    list.Add(e);
  }
  CMenu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(MF_STRING, 100, "&Call");
  // The popup stands at position 1, the number passed to BuildMenu below. Once appended it belongs
  // to the menu and is destroyed with it.
  menu.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(::CreatePopupMenu()), "&Speed dial");
  const SpeedDialMenuFacts facts{true, true, false, true, true};
  double build = 0, floor = 0;
  // Each round passes the same menu, so every build after the first starts from what the one
  // before left.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(list.BuildMenu(&menu, 1, facts));
    const auto t1 = std::chrono::steady_clock::now();
    ReadSlots();
    const auto t2 = std::chrono::steady_clock::now();
    build += Seconds(t1 - t0);
    floor += Seconds(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  // An average per round in microseconds: 0.002 s over 10 rounds gives 200.
  state.counters["build_us"] = build / n * 1e6;
  state.counters["floor_us"] = floor / n * 1e6;
  state.counters["build_over_floor"] = floor > 0 ? build / floor : 0;
  // The store is a local, so the shared pointer is cleared before it goes out of scope.
  SetShellStore(nullptr);
}
// The library's own time includes ReadSlots; build_us alone gives the menu's share.
BENCHMARK(BM_BuildMenuOverAFullList)->Unit(benchmark::kMicrosecond);

}  // namespace
