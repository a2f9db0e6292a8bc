// The filter's raster reader (cups/raster_stream.h) against libcups's writer: every way CUPS
// writes a stream (uncompressed, compressed, PWG raster) read back page by page, headers and rows
// as they were given; streams of the other byte order and of hand-worked compressed rows; and
// streams cut short at every byte, which end with a reason and never give a row that was not
// there.
#include "cups/raster_stream.h"

#include <cups/raster.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kelvra::cups::RasterStream;
using Bytes = std::vector<uint8_t>;

// A pipe-less file descriptor over bytes: a temporary file, read from its start.
class MemoryFd {
 public:
  explicit MemoryFd(const Bytes& bytes) {
    char name[] = "/tmp/kelvra-raster-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFd() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

ssize_t Append(void* context, unsigned char* data, size_t size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), data, data + size);
  return static_cast<ssize_t>(size);
}

struct Page {
  cups_page_header2_t header;
  Bytes pixels;  // cupsHeight rows of cupsBytesPerLine bytes
};

// A page of `width` x `height` pixels of `channels` bytes: runs of one colour, repeated rows and
// noise, so a compressing writer uses every kind of run.
Page MakePage(unsigned width, unsigned height, unsigned channels, unsigned seed) {
  Page page{};
  cups_page_header2_t& h = page.header;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8 * channels;
  h.cupsBytesPerLine = width * channels;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = channels == 3 ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW;
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.PageSize[0] = 113;
  h.PageSize[1] = 425;
  h.NumCopies = seed;
  h.cupsInteger[1] = 0x01020304u + seed;
  std::strcpy(h.MediaType, "plate");
  std::strcpy(h.cupsPageSizeName, "Custom.40x150mm");
  uint32_t state = 0x9E3779B9u * (seed + 1);
  page.pixels.resize(size_t{height} * h.cupsBytesPerLine);
  for (unsigned y = 0; y < height; ++y) {
    uint8_t* row = page.pixels.data() + size_t{y} * h.cupsBytesPerLine;
    if (y % 7 == 3 && y > 0) {  // the row above again
      std::memcpy(row, row - h.cupsBytesPerLine, h.cupsBytesPerLine);
      continue;
    }
    for (unsigned x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        const bool noise = (x / 17 + y) % 3 == 0;
        row[x * channels + c] = noise ? static_cast<uint8_t>(state >> 24)
                                      : static_cast<uint8_t>((x / 40) * 50 + c * 20);
      }
    }
  }
  return page;
}

Bytes WriteWithCups(cups_mode_t mode, const std::vector<Page>& pages) {
  Bytes out;
  cups_raster_t* r = cupsRasterOpenIO(Append, &out, mode);
  EXPECT_NE(r, nullptr);
  for (const Page& p : pages) {
    cups_page_header2_t h = p.header;
    EXPECT_TRUE(cupsRasterWriteHeader2(r, &h));
    EXPECT_EQ(cupsRasterWritePixels(r, const_cast<uint8_t*>(p.pixels.data()),
                                    static_cast<unsigned>(p.pixels.size())),
              p.pixels.size());
  }
  cupsRasterClose(r);
  return out;
}

// Reads every page; the headers and rows as the reader gives them.
std::vector<Page> ReadAll(const Bytes& stream, std::string* error) {
  MemoryFd in(stream);
  RasterStream raster(in.fd());
  std::vector<Page> pages;
  if (!raster.Open()) {
    *error = raster.error();
    return pages;
  }
  Page page{};
  while (raster.ReadHeader(&page.header)) {
    page.pixels.assign(size_t{page.header.cupsHeight} * page.header.cupsBytesPerLine, 0);
    for (unsigned y = 0; y < page.header.cupsHeight; ++y) {
      if (!raster.ReadRow(page.pixels.data() + size_t{y} * page.header.cupsBytesPerLine)) {
        *error = raster.error();
        return pages;
      }
    }
    pages.push_back(page);
  }
  *error = raster.error();
  return pages;
}

void ExpectSamePages(const std::vector<Page>& got, const std::vector<Page>& want,
                     const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const cups_page_header2_t &g = got[i].header, &w = want[i].header;
    EXPECT_EQ(g.cupsWidth, w.cupsWidth) << what;
    EXPECT_EQ(g.cupsHeight, w.cupsHeight) << what;
    EXPECT_EQ(g.cupsBytesPerLine, w.cupsBytesPerLine) << what;
    EXPECT_EQ(g.cupsBitsPerPixel, w.cupsBitsPerPixel) << what;
    EXPECT_EQ(g.cupsColorSpace, w.cupsColorSpace) << what;
    EXPECT_EQ(g.HWResolution[0], w.HWResolution[0]) << what;
    EXPECT_EQ(g.PageSize[1], w.PageSize[1]) << what;
    EXPECT_EQ(g.cupsInteger[1], w.cupsInteger[1]) << what;
    EXPECT_STREQ(g.MediaType, w.MediaType) << what;
    EXPECT_STREQ(g.cupsPageSizeName, w.cupsPageSizeName) << what;
    EXPECT_TRUE(got[i].pixels == want[i].pixels) << what << ": the rows of page " << i + 1;
  }
}

TEST(RasterStreamTest, ReadsWhatCupsWritesInEveryMode) {
  const std::vector<Page> pages = {MakePage(472, 60, 3, 1), MakePage(301, 33, 1, 2),
                                   MakePage(7, 5, 3, 3)};
  struct Case {
    const char* why;
    cups_mode_t mode;
  } cases[] = {
      {"uncompressed, as the scheduler's own filters write", CUPS_RASTER_WRITE},
      {"compressed", CUPS_RASTER_WRITE_COMPRESSED},
      {"PWG raster (big-endian, compressed)", CUPS_RASTER_WRITE_PWG},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::vector<Page> got = ReadAll(WriteWithCups(c.mode, pages), &error);
    EXPECT_EQ(error, "") << c.why;
    if (c.mode == CUPS_RASTER_WRITE_PWG) {
      // PWG raster keeps fewer of the header's fields: the page's size and its rows.
      ASSERT_EQ(got.size(), pages.size()) << c.why;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].header.cupsWidth, pages[i].header.cupsWidth) << c.why;
        EXPECT_EQ(got[i].header.cupsHeight, pages[i].header.cupsHeight) << c.why;
        EXPECT_TRUE(got[i].pixels == pages[i].pixels) << c.why << ": page " << i + 1;
      }
    } else {
      ExpectSamePages(got, pages, c.why);
    }
  }
}

// Big-endian bytes of a 32-bit number.
void PutBigEndian(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// A stream written by hand: the sync word's bytes, one big-endian header of a width x height
// page of grey pixels, and the rows' bytes as given.
Bytes HandStream(const char sync[4], uint32_t width, uint32_t height, const Bytes& rows) {
  Bytes s(4 + 1796, 0);
  std::memcpy(s.data(), sync, 4);
  uint8_t* h = s.data() + 4;
  std::strcpy(reinterpret_cast<char*>(h), "hand");  // MediaClass
  auto field = [&](size_t offset, uint32_t v) { PutBigEndian(h + offset, v); };
  field(offsetof(cups_page_header2_t, HWResolution), 300);
  field(offsetof(cups_page_header2_t, cupsWidth), width);
  field(offsetof(cups_page_header2_t, cupsHeight), height);
  field(offsetof(cups_page_header2_t, cupsBitsPerColor), 8);
  field(offsetof(cups_page_header2_t, cupsBitsPerPixel), 8);
  field(offsetof(cups_page_header2_t, cupsBytesPerLine), width);
  field(offsetof(cups_page_header2_t, cupsInteger) + 4 * 15, 0xA1B2C3D4u);
  std::strcpy(reinterpret_cast<char*>(h + offsetof(cups_page_header2_t, cupsPageSizeName)), "x");
  s.insert(s.end(), rows.begin(), rows.end());
  return s;
}

TEST(RasterStreamTest, HandWorkedStreamsOfTheOtherByteOrder) {
  // Rows of 5 grey pixels. Compressed: row 1 used twice (repeat byte 1): pixel 0x11 three times
  // (run byte 2), then 2 pixels as they are (run byte 255: 257 - 255); row 3: 0x22 five times,
  // with a run of 8 cut at the row's end.
  const Bytes compressed = {1, 2, 0x11, 255, 0xA0, 0xB0, 0, 7, 0x22};
  const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  struct Case {
    const char* why;
    Bytes stream;
    Bytes rows;
  } cases[] = {
      {"compressed ('RaS2' in big-endian bytes)",
       HandStream("RaS2", 5, 3, compressed),
       {0x11, 0x11, 0x11, 0xA0, 0xB0, 0x11, 0x11, 0x11, 0xA0, 0xB0, 0x22, 0x22, 0x22, 0x22, 0x22}},
      {"version 3 in big-endian bytes", HandStream("RaS3", 5, 3, plain), plain},
      {"version 1 in big-endian bytes", HandStream("RaSt", 5, 3, plain), plain},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::vector<Page> got = ReadAll(c.stream, &error);
    EXPECT_EQ(error, "") << c.why;
    ASSERT_EQ(got.size(), 1u) << c.why;
    EXPECT_EQ(got[0].header.cupsWidth, 5u) << c.why;
    EXPECT_EQ(got[0].header.cupsHeight, 3u) << c.why;
    EXPECT_EQ(got[0].header.HWResolution[0], 300u) << c.why;
    EXPECT_EQ(got[0].header.cupsInteger[15], 0xA1B2C3D4u) << c.why;
    EXPECT_STREQ(got[0].header.MediaClass, "hand") << c.why;
    EXPECT_STREQ(got[0].header.cupsPageSizeName, "x") << c.why;
    EXPECT_TRUE(got[0].pixels == c.rows) << c.why;
  }
}

TEST(RasterStreamTest, WhatIsNoRasterOrIsCutShortIsNamed) {
  const Bytes header = HandStream("RaS3", 5, 3, {});
  struct Case {
    const char* why;
    Bytes stream;
    const char* error;
  } cases[] = {
      {"empty", {}, "the input is empty"},
      {"PostScript", {'%', '!', 'P', 'S', '-', 'A'}, "it does not begin with a raster sync word"},
      {"a header cut short", Bytes(header.begin(), header.begin() + 900),
       "a page header is cut short after 896 of 1796 bytes"},
      {"rows missing", HandStream("RaS3", 5, 3, {1, 2, 3, 4, 5, 6}),
       "the raster ends inside a row"},
      {"a compressed row cut inside a run", HandStream("RaS2", 5, 3, {0, 255, 1}),
       "the raster ends inside a row"},
  };
  for (const Case& c : cases) {
    std::string error;
    ReadAll(c.stream, &error);
    EXPECT_EQ(error, c.error) << c.why;
  }
  // Cut at every byte, a compressed stream of two pages never gives more pages than it holds and
  // says why it stopped wherever that was inside a page.
  const Bytes whole =
      WriteWithCups(CUPS_RASTER_WRITE_COMPRESSED, {MakePage(9, 4, 3, 4), MakePage(3, 2, 1, 5)});
  for (size_t n = 0; n < whole.size(); ++n) {
    std::string error;
    const std::vector<Page> got = ReadAll(Bytes(whole.begin(), whole.begin() + n), &error);
    // Only a cut just after the sync word or just after the first page ends without a reason.
    if (error.empty()) {
      EXPECT_TRUE(n == 4 || got.size() == 1) << "cut after " << n << " bytes";
    }
    EXPECT_LE(got.size(), 2u);
  }
}

}  // namespace
