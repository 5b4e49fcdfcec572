// The stand-in printer: its device values and settings, documents of pages written as PDF and read
// back with pdfinfo and pdftoppm, the output names, and documents that end badly.
#include <gtest/gtest.h>

#include <string>

#include "gdi/gdi.h"
#include "gdi/printer.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "pdf_render.h"
#include "registry/registry.h"

namespace {

// Drives the printer context from registry settings to finished PDF files. The helpers write
// per-printer settings under a key named after the printer, and the tests do this before CreateDCA
// so that the new context finds them. Drawing goes between StartDocA, StartPage, EndPage and
// EndDoc; the resulting file is then found through its host path and read back for page count,
// size and pixels. The last test breaks that order of calls and checks that no file remains. Tests
// use different printer names, which keeps their settings apart.
void SetPrinterSetting(const char* printer, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  std::string path = std::string("System\\CurrentControlSet\\Control\\Print\\Printers\\") + printer;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}
void SetResolution(const char* printer, DWORD dpi) { SetPrinterSetting(printer, "Resolution", REG_DWORD, &dpi, 4); }
void SetFolder(const char* printer, const char* folder) {
  // The size of a REG_SZ value counts the terminator, hence the + 1.
  SetPrinterSetting(printer, "OutputFolder", REG_SZ, folder, static_cast<DWORD>(strlen(folder) + 1));
}
bool Exists(const char* windowsPath) { return GetFileAttributesA(windowsPath) != INVALID_FILE_ATTRIBUTES; }

TEST(Printer, DeviceValuesFollowTheResolutionSetting) {
  struct Case {
    const char* printer;
    DWORD setting;  // 0: none
    int dpi;
  };
  // Settings of 50 and 2400 are ignored in favour of the default 300, not moved to the nearest
  // accepted value. Each case has its own printer name, so no setting carries over to the next.
  for (const Case& c :
       {Case{"Plain", 0, 300}, Case{"Coarse", 150, 150}, Case{"Too coarse", 50, 300}, Case{"Too fine", 2400, 300}}) {
    if (c.setting != 0) SetResolution(c.printer, c.setting);
    HDC dc = CreateDCA("WINSPOOL", c.printer, nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << c.printer;
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi) << c.printer;
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.dpi) << c.printer;
    // A page 8.5 in wide, written as 17 / 2 to stay in integers: 300 dpi gives 2550 and 150 dpi
    // gives 1275.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.dpi * 17 / 2) << c.printer;
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.dpi * 11) << c.printer;
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), c.dpi * 17 / 2) << c.printer;
    // With no offset and a physical width equal to HORZRES, the whole sheet can be printed on.
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 0) << c.printer;
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER) << c.printer;
    // 8.5 * 25.4 is 215.9, and the fraction is cut off, not rounded.
    EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 215) << c.printer;  // 8.5 in in millimetres
    EXPECT_TRUE(DeleteDC(dc));
  }
  for (const char* bad : {"", "a\\b"}) EXPECT_EQ(CreateDCA(nullptr, bad, nullptr, nullptr), nullptr) << bad;
  EXPECT_EQ(CreateDCA(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Printer, PagesDrawnByGdiComeOutAsAPdf) {
  // The pages are rendered at 100 dpi as well, so a device coordinate is also a pixel position in
  // the image.
  SetResolution("Pages", 100);
  SetFolder("Pages", "C:\\Printouts");
  HDC dc = CreateDCA(nullptr, "Pages", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  // The title holds a colon, a slash and an asterisk, which cannot appear in a Windows file name;
  // each becomes an underscore in the name looked up below, followed by -1.
  DOCINFOA doc{sizeof(DOCINFOA), "Report: 1/2*", nullptr, nullptr, 0};
  ASSERT_GT(StartDocA(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  RECT box{100, 150, 300, 250};  // 1 in from the left, 1.5 in down, 2 in x 1 in
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  FillRect(dc, &box, black);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(StartPage(dc), 0);  // a second, blank page: the first one's drawing is gone
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);

  const std::string pdf = qz::ToHostPath("C:\\Printouts\\Report_ 1_2_-1.pdf");
  qztest::PdfInfo info = qztest::ReadPdfInfo(pdf);
  EXPECT_EQ(info.pages, 2);
  // PDF points are 72 to the inch: 8.5 * 72 = 612 and 11 * 72 = 792.
  EXPECT_NEAR(info.widthPts, 612, 0.5);
  EXPECT_NEAR(info.heightPts, 792, 0.5);
  for (int page : {1, 2}) {
    qztest::RgbImage image;
    ASSERT_TRUE(qztest::RenderPdfPage(pdf, page, 100, image));
    ASSERT_EQ(image.width, 850);
    ASSERT_EQ(image.height, 1100);
    int dark = 0, wrong = 0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const uint8_t* p = image.At(x, y);
        bool inside = page == 1 && x >= box.left && x < box.right && y >= box.top && y < box.bottom;
        // Covers the box and a one-pixel band around it, where smoothing by the renderer may
        // darken pixels. So `wrong` counts dark pixels beyond the band, and the total in `dark`
        // checks the fill itself.
        bool edge = page == 1 && x >= box.left - 1 && x <= box.right && y >= box.top - 1 && y <= box.bottom;
        if (p[0] < 128) ++dark;
        if (!edge && (p[0] < 128) != inside) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << page;
    // The box is 200 by 100 pixels, 20000 dark ones, with 600 to spare for its borders; the blank
    // page expects none.
    EXPECT_NEAR(dark, page == 1 ? 200 * 100 : 0, 600) << page;
  }

  // The same name again takes the next number; an output name is used as it stands.
  ASSERT_GT(StartDocA(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);  // ends the open page too
  EXPECT_EQ(qztest::ReadPdfInfo(qz::ToHostPath("C:\\Printouts\\Report_ 1_2_-2.pdf")).pages, 1);
  // The title plays no part once an output name is given: the file goes to that exact path,
  // outside the configured folder and without a number.
  DOCINFOA named{sizeof(DOCINFOA), "x", "C:\\chosen.pdf", nullptr, 0};
  ASSERT_GT(StartDocA(dc, &named), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_EQ(qztest::ReadPdfInfo(qz::ToHostPath("C:\\chosen.pdf")).pages, 1);
  DeleteDC(dc);
}

TEST(Printer, CallsOutOfOrderFailAndAbandonedDocumentsLeaveNoFile) {
  SetResolution("Order", 72);
  HDC dc = CreateDCA(nullptr, "Order", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOA doc{sizeof(DOCINFOA), "Gone", "C:\\gone.pdf", nullptr, 0};
  // With no document open, each of the four calls must report failure; the checks accept zero or
  // any negative code.
  EXPECT_LE(StartPage(dc), 0);
  EXPECT_LE(EndPage(dc), 0);
  EXPECT_LE(EndDoc(dc), 0);
  EXPECT_LE(AbortDoc(dc), 0);
  ASSERT_GT(StartDocA(dc, &doc), 0);
  EXPECT_EQ(StartDocA(dc, &doc), SP_ERROR);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_LE(StartPage(dc), 0);
  // Aborting with a page open discards the document, and neither the final name nor the .part name
  // may exist afterwards.
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_FALSE(Exists("C:\\gone.pdf"));
  EXPECT_FALSE(Exists("C:\\gone.pdf.part"));
  // The same context takes a new document after an abort, so aborting must leave it ready for
  // StartDocA.
  ASSERT_GT(StartDocA(dc, &doc), 0);
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));  // in the middle of a document
  EXPECT_FALSE(Exists("C:\\gone.pdf"));
  EXPECT_FALSE(Exists("C:\\gone.pdf.part"));

  HDC other = CreateDCA(nullptr, "Order", nullptr, nullptr);
  DOCINFOA nowhere{sizeof(DOCINFOA), "x", "C:\\no such folder\\x.pdf", nullptr, 0};
  // The missing folder shows up as an error from StartDocA itself, before any page is drawn.
  EXPECT_EQ(StartDocA(other, &nowhere), SP_ERROR);
  HDC memory = CreateCompatibleDC(nullptr);
  EXPECT_EQ(StartDocA(memory, &doc), SP_ERROR);  // not a printer
  DeleteDC(memory);
  DeleteDC(other);
}

}  // namespace
