/*
 * Collects GDI drawing in a page-sized bitmap and copies each finished page into a PDF through
 * cairo. CreateDCA makes a memory DC with that bitmap selected and attaches a PrinterState, which
 * the job calls find again through the DC handle. A job runs StartDocA, then StartPage and EndPage
 * for each page, then EndDoc or AbortDoc, with two flags refusing calls out of order. The PDF
 * grows under a ".part" name and takes its final name only in EndDoc. Where both locks are held,
 * the state's mutex is taken before the GDI lock.
 */
#include "gdi/printer.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "gdi/gdiobjects.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "registry/registry.h"

namespace qz::gdi {

// Shared by the DC and by job calls in progress. CreateDCA sets the resolution, size and folder
// before attaching the state, and they stay fixed afterwards, so they are read without the mutex.
struct PrinterState {
  int dpi = 300;
  int width = 0;  // pixels
  int height = 0;
  std::string outputFolder;  // Windows path
  // The same bitmap object that is selected into the DC, so whatever is drawn through the DC lands
  // here. Its pixels are touched under the GDI lock.
  std::shared_ptr<Bitmap> page;

  std::mutex mutex;  // the document below
  bool inDocument = false;
  bool inPage = false;
  cairo_surface_t* pdf = nullptr;
  cairo_t* cr = nullptr;
  std::string partPath;   // host path written while the document runs
  std::string finalPath;  // host path it takes at EndDoc

  ~PrinterState() { DropDocument(); }

  // Forgets the running document and its partial file.
  void DropDocument() {
    if (cr != nullptr) cairo_destroy(cr);
    if (pdf != nullptr) cairo_surface_destroy(pdf);
    cr = nullptr;
    pdf = nullptr;
    // After EndDoc's rename nothing is left under this name, so the removal has no effect.
    // Clearing the path and the pointers makes a repeated call, such as the destructor's,
    // harmless.
    if (!partPath.empty()) std::remove(partPath.c_str());
    partPath.clear();
    inDocument = inPage = false;
  }
};

int PrinterDeviceCaps(const PrinterState& p, int index) {
  switch (index) {
    case TECHNOLOGY:
      return DT_RASPRINTER;
    case HORZRES:
    case PHYSICALWIDTH:
      return p.width;
    case VERTRES:
    case PHYSICALHEIGHT:
      return p.height;
    case HORZSIZE:
      // Integer division rounds down: 2550 pixels at 300 dpi give 647700 / 3000 = 215 mm.
      return p.width * 254 / (p.dpi * 10);  // millimetres
    case VERTSIZE:
      return p.height * 254 / (p.dpi * 10);
    case LOGPIXELSX:
    case LOGPIXELSY:
      return p.dpi;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case COLORRES:
      return 24;
    default:
      return 0;  // PHYSICALOFFSETX/Y among them: the printable area starts at the corner
  }
}

}  // namespace qz::gdi

using qz::gdi::PrinterState;

namespace {

constexpr char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\";
constexpr char kDefaultFolder[] = "C:\\PRINTED";
constexpr int kDefaultDpi = 300;
constexpr size_t kMaxPrinterName = 128;
constexpr size_t kMaxDocumentStem = 64;
std::atomic<int> g_nextJob{1};

// Gives null both for an unknown DC and for one that is no printer. The GDI lock is released on
// return, before callers take the state's mutex, and the shared pointer keeps the state alive if
// the DC is deleted meanwhile.
std::shared_ptr<PrinterState> PrinterOf(HDC hdc) {
  std::lock_guard lock(qz::gdi::GdiLock());
  auto dc = qz::gdi::LookupDc(hdc);
  return dc ? dc->printer : nullptr;
}

// A missing key, a wrong type or an out-of-range value leaves the defaults already in p.
void ReadSettings(const std::string& name, PrinterState& p) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kPrintersKey + name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD dpi = 0, size = sizeof dpi, type = 0;
  if (RegQueryValueExA(key, "Resolution", nullptr, &type, reinterpret_cast<BYTE*>(&dpi), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && dpi >= 72 && dpi <= 1200) {
    p.dpi = static_cast<int>(dpi);
  }
  char folder[MAX_PATH] = {};
  // The first query overwrote size, so it is set again. Holding back one byte keeps a terminating
  // zero in the buffer, since a stored registry string may lack its own.
  size = sizeof folder - 1;
  if (RegQueryValueExA(key, "OutputFolder", nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) == ERROR_SUCCESS &&
      type == REG_SZ && folder[0] != '\0') {
    p.outputFolder.assign(folder, strnlen(folder, sizeof folder));
  }
  RegCloseKey(key);
}

// The document name as a file name: only letters, digits, space, '-' and '_' come through.
std::string FileStem(LPCSTR documentName) {
  std::string stem;
  for (const char* c = documentName; c != nullptr && *c != '\0' && stem.size() < kMaxDocumentStem; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    bool keep =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' ' || u == '-' || u == '_';
    // Replacing separators and dots keeps the stem a single name inside the folder:
    // "Q1/Report.doc" becomes "Q1_Report_doc".
    stem += keep ? *c : '_';
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // A null, empty or all-space name ends up here as an empty stem.
  return stem.empty() ? "Document" : stem;
}

bool Exists(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0;
}

// The host path the document goes to; "" when refused.
std::string OutputPath(const PrinterState& p, const DOCINFOA& info) {
  // An explicit output name is used without numbering; an empty string counts as none given.
  if (info.lpszOutput != nullptr && info.lpszOutput[0] != '\0') return qz::ToHostPath(info.lpszOutput);
  const std::string folder = p.outputFolder.empty() ? kDefaultFolder : p.outputFolder;
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string hostFolder = qz::ToHostPath(folder);
  if (hostFolder.empty()) return "";
  const std::string stem = FileStem(info.lpszDocName);
  // With "Report-1.pdf" and "Report-2.pdf" present, the loop returns "Report-3.pdf". If every
  // number is taken, the empty result makes StartDocA fail.
  for (int n = 1; n < 100000; ++n) {
    std::string candidate = hostFolder + "/" + stem + "-" + std::to_string(n) + ".pdf";
    if (!Exists(candidate)) return candidate;
  }
  return "";
}

// Adds the page surface to the PDF; false when cairo fails.
bool EmitPage(PrinterState& p) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return false;
  }
  // Cairo requires a flush before its pixels are written directly and a mark_dirty afterwards, or
  // it may draw from stale contents.
  cairo_surface_flush(image);
  {
    std::lock_guard lock(qz::gdi::GdiLock());
    const int stride = cairo_image_surface_get_stride(image);
    unsigned char* out = cairo_image_surface_get_data(image);
    p.page->Settle();
    for (int y = 0; y < p.height; ++y) {
      // Rows are copied one at a time because cairo chooses its own stride, which may exceed width
      // * 4. RGB24 also uses 4 bytes per pixel and ignores the top one.
      std::memcpy(out + static_cast<size_t>(y) * stride, p.page->MutableRow(y), static_cast<size_t>(p.width) * 4);
    }
  }
  cairo_surface_mark_dirty(image);
  cairo_save(p.cr);
  // PDF units are 1/72 inch, so at 300 dpi the factor is 0.24 and 2550 pixels span 612 points. The
  // restore below undoes this scale before the next page.
  cairo_scale(p.cr, 72.0 / p.dpi, 72.0 / p.dpi);
  cairo_set_source_surface(p.cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(p.cr), CAIRO_FILTER_NEAREST);
  cairo_paint(p.cr);
  cairo_restore(p.cr);
  cairo_show_page(p.cr);
  cairo_surface_destroy(image);
  // Cairo errors stick to the context, so this one check covers the drawing calls above.
  return cairo_status(p.cr) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

HDC CreateDCA(LPCSTR, LPCSTR device, LPCSTR, const void*) {
  // The name is appended to a registry path, where a backslash would reach a different key. The
  // bounded strnlen reads at most one character past the limit.
  if (device == nullptr || device[0] == '\0' || std::strchr(device, '\\') != nullptr ||
      strnlen(device, kMaxPrinterName + 1) > kMaxPrinterName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = std::make_shared<PrinterState>();
  state->dpi = kDefaultDpi;
  // This must precede the size calculation, which depends on the resolution: 300 dpi gives 2550 x
  // 3300 pixels.
  ReadSettings(device, *state);
  // A Letter page, 8.5 in x 11 in.
  state->width = state->dpi * 17 / 2;
  state->height = state->dpi * 11;

  HDC hdc = CreateCompatibleDC(nullptr);
  if (hdc == nullptr) return nullptr;
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, so its first row is the top of the sheet.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), state->width, -state->height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP page = CreateDIBSection(hdc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (page == nullptr || SelectObject(hdc, page) == nullptr) {
    if (page != nullptr) DeleteObject(page);
    DeleteDC(hdc);
    return nullptr;
  }
  std::lock_guard lock(qz::gdi::GdiLock());
  auto dc = qz::gdi::LookupDc(hdc);
  state->page = dc->state.bitmap.object;
  // The page belongs to the DC alone: its handle goes, the selection keeps it alive.
  qz::HandleTable::Instance().Remove(qz::TokenOf(page));
  // Attached last, so PrinterOf does not report this DC as a printer until its state is complete.
  dc->printer = std::move(state);
  return hdc;
}

int StartDocA(HDC hdc, const DOCINFOA* info) {
  auto p = PrinterOf(hdc);
  if (!p || info == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  std::lock_guard lock(p->mutex);
  if (p->inDocument) return SP_ERROR;
  const std::string final = OutputPath(*p, *info);
  if (final.empty()) return SP_ERROR;
  p->finalPath = final;
  p->partPath = final + ".part";
  p->pdf = cairo_pdf_surface_create(p->partPath.c_str(), p->width * 72.0 / p->dpi, p->height * 72.0 / p->dpi);
  // Cairo returns a context in an error state when the surface failed, so the check below covers
  // both creations.
  p->cr = cairo_create(p->pdf);
  if (cairo_status(p->cr) != CAIRO_STATUS_SUCCESS) {
    p->DropDocument();
    SetLastError(ERROR_ACCESS_DENIED);
    return SP_ERROR;
  }
  p->inDocument = true;
  // The counter is atomic because documents on different DCs hold different mutexes.
  return g_nextJob.fetch_add(1);
}

int StartPage(HDC hdc) {
  auto p = PrinterOf(hdc);
  if (!p) return SP_ERROR;
  std::lock_guard lock(p->mutex);
  if (!p->inDocument || p->inPage) return SP_ERROR;
  {
    std::lock_guard gdi(qz::gdi::GdiLock());
    p->page->pendingClear = false;
    std::fill(p->page->pixels.begin(), p->page->pixels.end(), 0xFF);  // a white sheet
  }
  p->inPage = true;
  return 1;
}

int EndPage(HDC hdc) {
  auto p = PrinterOf(hdc);
  if (!p) return SP_ERROR;
  std::lock_guard lock(p->mutex);
  if (!p->inPage) return SP_ERROR;
  // Cleared before the page is written, so a failed write does not block the next StartPage.
  p->inPage = false;
  return EmitPage(*p) ? 1 : SP_ERROR;
}

int EndDoc(HDC hdc) {
  auto p = PrinterOf(hdc);
  if (!p) return SP_ERROR;
  std::lock_guard lock(p->mutex);
  if (!p->inDocument) return SP_ERROR;
  bool ok = true;
  // A page still open is written as if EndPage had been called.
  if (p->inPage) ok = EmitPage(*p);
  cairo_destroy(p->cr);
  p->cr = nullptr;
  // Finishing writes out the rest of the PDF, so the status must be read after it and before the
  // surface is destroyed. Only a good status leads to the rename, and nulling the pointers keeps
  // DropDocument from releasing them twice.
  cairo_surface_finish(p->pdf);
  ok = ok && cairo_surface_status(p->pdf) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(p->pdf);
  p->pdf = nullptr;
  if (ok) ok = std::rename(p->partPath.c_str(), p->finalPath.c_str()) == 0;
  p->DropDocument();  // removes the partial file when it was not renamed
  return ok ? 1 : SP_ERROR;
}

int AbortDoc(HDC hdc) {
  auto p = PrinterOf(hdc);
  if (!p) return SP_ERROR;
  std::lock_guard lock(p->mutex);
  if (!p->inDocument) return SP_ERROR;
  // This also resets both flags, so the same DC can start another document.
  p->DropDocument();
  return 1;
}
