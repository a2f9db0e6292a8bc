// Fuzz target of the CUPS raster input of the filter: the page header check (job/raster_header.h)
// on headers from outside, and the filter's raster reader (cups/raster_stream.h) in front of it.
//
// Each input is used twice. First its bytes after the 4-byte sync word are laid over a
// cups_page_header2_t (zero-filled where the input ends), as a raster's first header would be,
// and checked. Then the whole input is read as a raster stream from a memory file holding it:
// each page header the reader gives is checked, and the
// pixels of an accepted page are read row by row, as the filter reads them, until the stream
// ends or kPixelBudget bytes have been read.
//
// What must hold: a refused header has a one-line reason; an accepted one gives settings within
// the check's own limits (the raster's sides, bytes a line, a plate of the list or a custom plate
// of whole millimetres within 10-80 x 45-500 mm, copies, the options), and no page is taken whose
// raster exceeds its plate by more than a millimetre.
#include <cups/raster.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cups/raster_stream.h"
#include "fuzz_support.h"
#include "job/raster_header.h"
#include "platform/spooler.h"

namespace {

using kelvra::job::CheckPageHeader;
using kelvra::job::kMaxRasterSide;
using kelvra::job::PageSettings;
using kelvra::job::Plate;

constexpr std::size_t kSyncBytes = 4;
constexpr std::size_t kPixelBudget = 1 << 20;  // pixel bytes read from one input at most
constexpr int kPagesRead = 4;

// The driver's built-in plates as the filter matches page sizes with them: the FORM_PRINTER
// forms of a new store once the plates are installed.
std::vector<Plate>& Plates() {
  static std::vector<Plate> plates;
  return plates;
}

void ReadPlates() {
  kelvra::test::UseProcessStore();
  kelvra::test::InstallBuiltinPlates();
  HANDLE printer = kelvra::test::DefaultPrinter(false);
  DWORD needed = 0, count = 0;
  EnumFormsW(printer, 1, nullptr, 0, &needed, &count);
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  FUZZ_CHECK(
      EnumFormsW(printer, 1, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &count));
  const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if ((forms[i].Flags & FORM_PRINTER) == 0) continue;
    std::string name;
    for (const char16_t* c = forms[i].pName; *c != 0; ++c) name.push_back(static_cast<char>(*c));
    Plates().push_back(Plate{name, static_cast<int>(Plates().size()), forms[i].Size, true});
  }
  FUZZ_CHECK(Plates().size() == 20);
}

// Checks one header and what the check made of it; true when it was accepted.
bool Check(const cups_page_header2_t& header, PageSettings* page) {
  std::string error;
  if (!CheckPageHeader(header, Plates(), page, &error)) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return false;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(page->format.width == header.cupsWidth && page->format.height == header.cupsHeight);
  FUZZ_CHECK(page->format.width >= 1 && page->format.width <= kMaxRasterSide);
  FUZZ_CHECK(page->format.height >= 1 && page->format.height <= kMaxRasterSide);
  FUZZ_CHECK(page->format.bytesPerPixel == 1 || page->format.bytesPerPixel == 3);
  FUZZ_CHECK(page->format.bytesPerLine == page->format.width * page->format.bytesPerPixel);
  FUZZ_CHECK(page->format.bytesPerLine == header.cupsBytesPerLine);
  if (page->customPlate) {
    FUZZ_CHECK(page->plateName.empty());
    FUZZ_CHECK(page->plateWidth % 1000 == 0 && page->plateLength % 1000 == 0);
    FUZZ_CHECK(page->plateWidth >= 10000 && page->plateWidth <= 80000);
    FUZZ_CHECK(page->plateLength >= 45000 && page->plateLength <= 500000);
  } else {
    const auto found = std::find_if(Plates().begin(), Plates().end(), [page](const Plate& p) {
      return p.name == page->plateName && p.size.cx == page->plateWidth &&
             p.size.cy == page->plateLength;
    });
    FUZZ_CHECK(found != Plates().end());
  }
  // The raster lies within a millimetre (11.8 dots at 300 dpi) of its plate.
  FUZZ_CHECK(page->format.width * 25400.0 / 300 <= page->plateWidth + 1000.0 + 1e-6);
  FUZZ_CHECK(page->format.height * 25400.0 / 300 <= page->plateLength + 1000.0 + 1e-6);
  FUZZ_CHECK(page->choices.copies >= 1 && page->choices.copies <= 999);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ReadPlates();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The header laid over the bytes.
  cups_page_header2_t laid;
  std::memset(&laid, 0, sizeof(laid));
  if (size > kSyncBytes) {
    std::memcpy(&laid, data + kSyncBytes, std::min(size - kSyncBytes, sizeof(laid)));
  }
  PageSettings page;
  Check(laid, &page);

  // The stream read by the filter's reader.
  const int fd = memfd_create("raster", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  lseek(fd, 0, SEEK_SET);
  kelvra::cups::RasterStream raster(fd);
  if (!raster.Open()) {
    FUZZ_CHECK(!raster.error().empty());
    close(fd);
    return 0;
  }
  std::size_t budget = kPixelBudget;
  std::vector<unsigned char> line;
  cups_page_header2_t header;
  for (int pages = 0; pages < kPagesRead && budget > 0 && raster.ReadHeader(&header); ++pages) {
    if (!Check(header, &page)) break;  // the filter stops at a refused page
    line.resize(page.format.bytesPerLine);
    unsigned y = 0;
    for (; y < page.format.height && budget >= page.format.bytesPerLine; ++y) {
      budget -= page.format.bytesPerLine;
      if (!raster.ReadRow(line.data())) {
        FUZZ_CHECK(!raster.error().empty());
        break;
      }
    }
    if (y < page.format.height) break;  // the page broke off, or the budget is spent
  }
  close(fd);
  return 0;
}
