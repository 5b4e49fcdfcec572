// System metrics and colours of a classic desktop at 1024x768.
#include "gdi/gdi.h"
#include "gdi/syscolors.h"
#include "user/userinput.h"

namespace {

struct Metric {
  int index;
  int value;
};

// The frame sizes agree with the window code's (border 1, dialog frame 3, sizing frame 4, caption 18,
// client edge 2); the headless desktop has no task bar.
constexpr Metric kMetrics[] = {
    {SM_CXSCREEN, 1024}, {SM_CYSCREEN, 768},      {SM_CXVSCROLL, 16},     {SM_CYHSCROLL, 16},     {SM_CYCAPTION, 18},
    {SM_CXBORDER, 1},    {SM_CYBORDER, 1},        {SM_CXDLGFRAME, 3},     {SM_CYDLGFRAME, 3},     {SM_CYVTHUMB, 16},
    {SM_CXHTHUMB, 16},   {SM_CXICON, 32},         {SM_CYICON, 32},        {SM_CXCURSOR, 32},      {SM_CYCURSOR, 32},
    {SM_CYMENU, 19},     {SM_CXFULLSCREEN, 1024}, {SM_CYFULLSCREEN, 750}, {SM_MOUSEPRESENT, 1},   {SM_CYVSCROLL, 16},
    {SM_CXHSCROLL, 16},  {SM_SWAPBUTTON, 0},      {SM_CXMIN, 112},        {SM_CYMIN, 27},         {SM_CXSIZE, 18},
    {SM_CYSIZE, 18},     {SM_CXFRAME, 4},         {SM_CYFRAME, 4},        {SM_CXMINTRACK, 112},   {SM_CYMINTRACK, 27},
    {SM_CXDOUBLECLK, 4}, {SM_CYDOUBLECLK, 4},     {SM_CMOUSEBUTTONS, 3},  {SM_CXEDGE, 2},         {SM_CYEDGE, 2},
    {SM_CXSMICON, 16},   {SM_CYSMICON, 16},       {SM_CYSMCAPTION, 15},   {SM_CXMAXIMIZED, 1032}, {SM_CYMAXIMIZED, 776},
    {SM_CXDRAG, 4},      {SM_CYDRAG, 4},          {SM_CMONITORS, 1},
};

}  // namespace

int GetSystemMetrics(int index) {
  for (const Metric& m : kMetrics)
    if (m.index == index) return m.value;
  return 0;
}

static_assert(kSysColorCount == qz::gdi::kSysColorCount, "USER and GDI count the same system colours");

DWORD GetSysColor(int index) { return qz::gdi::SysColorValue(index); }
