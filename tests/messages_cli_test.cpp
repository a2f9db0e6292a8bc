// The mistakes a new user makes, run as `kelvra` commands: each with the exact message (or the
// part of it that matters) and the exit status it gives, and under --json the error as a JSON
// object of its own kind. The hints are followed where they name something to do, to show they
// lead to a job that works.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "make_documents.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using kelvra::test::KelvraResult;

// A white 1-bit PNG of width x height, its rows compressed as they are made (a picture of 400
// million pixels in a few hundred kB, without holding it).
void WriteWhitePng(const std::string& path, uint32_t width, uint32_t height) {
  std::vector<uint8_t> row(1 + (width + 7) / 8, 0xFF);
  row[0] = 0;  // filter: none
  std::vector<uint8_t> idat;
  z_stream z{};
  deflateInit(&z, 1);
  std::vector<uint8_t> buffer(1 << 16);
  auto pump = [&](int flush) {
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  for (uint32_t y = 0; y < height; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
  deflateEnd(&z);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [](std::vector<uint8_t>* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(&png, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    be32(&png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
  };
  std::vector<uint8_t> ihdr;
  be32(&ihdr, width);
  be32(&ihdr, height);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1 bit grey, no interlace
  chunk("IHDR", ihdr);
  chunk("IDAT", idat);
  chunk("IEND", {});
  kelvra::test::WriteFile(path, png.data(), png.size());
}

class MessagesCliTest : public kelvra::test::StoreTest {
 protected:
  std::string F(const std::string& name) const { return store_.File(name); }
  KelvraResult Run(std::vector<std::string> args) {
    return kelvra::test::RunKelvra(store_, std::move(args));
  }
  void SetUp() override {
    using kelvra::test::Rgb8;
    kelvra::test::WriteRgbPng(F("black.png"), 20, 20, [](int, int) { return Rgb8{0, 0, 0}; });
    // Grey on the left, black on the right.
    kelvra::test::WriteRgbPng(F("grey.png"), 20, 20, [](int x, int) {
      return x < 10 ? Rgb8{128, 128, 128} : Rgb8{0, 0, 0};
    });
  }
};

TEST_F(MessagesCliTest, EachMistakeWithItsMessageAndExitStatus) {
  WriteWhitePng(F("huge.png"), 20000, 20000);
  const std::string huge = "PNG file " + F("huge.png") + ": too large: 20000 x 20000 pixels; ";
  const std::string shrink =
      "make it 14142 x 14142 pixels or smaller first (for instance with an image editor), then "
      "give --fit";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error, or with `part` a piece of it
    bool part = false;
  } cases[] = {
      // Typos of options and commands: the nearest that exist.
      {{"print", "--colour", "x.png"},
       2,
       "kelvra: unknown option \"--colour\" of kelvra print; did you mean --color? (see kelvra "
       "print --help)\n"},
      {{"prnt", "x.png"},
       2,
       "kelvra: unknown command or argument \"prnt\"; did you mean print? (see kelvra --help)\n"},
      {{"plates", "--printr", "x"},
       2,
       "kelvra: unknown option \"--printr\" of kelvra plates; did you mean --printer? (see "
       "kelvra plates --help)\n"},
      {{"print", "--zzzzzz"},
       2,
       "kelvra: unknown option \"--zzzzzz\" of kelvra print (see kelvra print --help)\n"},
      // The huge picture: the real limits, and what to do.
      {{"print", F("huge.png"), "-o", F("job.prn")},
       1,
       "kelvra: " + huge +
           "at one pixel per dot the most that can be printed is 6000 x 6000 (the longest plate "
           "is 5905 dots); it is too large to scale as well (the most is 200 million pixels): " +
           shrink + "\n"},
      {{"print", F("huge.png"), "--fit", "-o", F("job.prn")},
       1,
       "kelvra: " + huge + "the most that can be scaled is 200 million pixels: " + shrink + "\n"},
      // Colour and halftone: said to do nothing, as the job prints.
      {{"print", F("black.png"), "--color", "--dither", "error-diffusion", "--check"},
       3,
       "kelvra: 1 pre-flight finding; nothing was written (--check)\n"},
      // A colour that vanishes: a finding with the nearest colour that prints.
      {{"print", F("grey.png"), "--color", "--check"},
       3,
       "kelvra: 1 pre-flight finding; nothing was written (--check)\n"},
      {{"print", F("grey.png"), "--color", "--strict", "-o", F("job.prn")},
       4,
       "#808080 prints no ink; the nearest colour that prints is #7E7F7F (black), the nearest "
       "grey #7E7E7E (black)\nkelvra: 1 pre-flight finding; nothing was printed (--strict)\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const KelvraResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.part) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(kelvra::test::FileExists(F("job.prn")));
  }

  // The findings of --check, on standard output.
  KelvraResult r =
      Run({"print", F("black.png"), "--color", "--dither", "error-diffusion", "--check"});
  EXPECT_EQ(r.out,
            "the job: halftoning (error-diffusion) does nothing in a colour job: every colour "
            "prints solid in its ink or not at all; hint: print in monochrome to halftone the job "
            "in black\n");
  r = Run({"print", F("grey.png"), "--check"});
  EXPECT_NE(r.out.find("#808080 prints no ink; the nearest colour that prints is #7E7F7F (black in "
                       "this monochrome job), the nearest grey #7E7E7E (black in this monochrome "
                       "job)\n"),
            std::string::npos)
      << r.out;
  // --help says what a halftone does, as the job prints.
  r = Run({"print", "--help"});
  EXPECT_NE(r.out.find("a page of black, white and greys alone, and a colour job, are never "
                       "halftoned"),
            std::string::npos)
      << r.out;

  // The hint of the huge picture, followed: a picture of the size it names prints with --fit.
  WriteWhitePng(F("smaller.png"), 14142, 14142);
  r = Run({"print", F("smaller.png"), F("black.png"), "--fit", "-o", F("job.prn")});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MessagesCliTest, JsonErrorsAreObjectsOfTheirKind) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* kind;
    std::string error;
  } cases[] = {
      {{"--json", "print", "--colour"},
       2,
       "usage",
       "unknown option \"--colour\" of kelvra print; did you mean --color? (see kelvra print "
       "--help)"},
      {{"--json", "print", F("none.png"), "-o", F("job.prn")},
       1,
       "refused",
       F("none.png") + ": cannot be opened: No such file or directory"},
      {{"--json", "print", F("grey.png"), "--color", "--check"},
       3,
       "findings",
       "1 pre-flight finding; nothing was written (--check)"},
      {{"--json", "print", F("grey.png"), "--color", "--strict", "-o", F("job.prn")},
       4,
       "strict",
       "1 pre-flight finding; nothing was printed (--strict)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const KelvraResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Standard error's last line is the error object.
    std::string last = r.err;
    if (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    const nlohmann::json error = nlohmann::json::parse(last, nullptr, false);
    ASSERT_TRUE(error.is_object()) << r.err;
    EXPECT_EQ(error, (nlohmann::json{{"error", c.error}, {"kind", c.kind}}));
  }
}

TEST_F(MessagesCliTest, HelpListsTheExitStatuses) {
  const KelvraResult r = Run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"  2  bad usage", "  3  kelvra print --check found something",
                           "  4  kelvra print --strict refused a job with findings"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
}

}  // namespace
