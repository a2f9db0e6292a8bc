// `kelvra print --template` end to end against a temporary store: every code printed is read
// back by a real reader (zbarimg for QR, Code 128, EAN-13 and Code 39; dmtxread for Data Matrix)
// from the plate decoded out of the job's bytes, module sizes are measured on the decoded dots,
// and each template check is met by a template written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/preview.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using Result = kelvra::test::KelvraResult;

// What a command prints on standard output; its errors are dropped (zbarimg talks to D-Bus).
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::string CsvField(const std::string& v) {
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A plate's black dots: rows of the plate, kHeadDots columns.
struct Dots {
  int width = kelvra::decoder::kHeadDots, height = 0;
  std::vector<uint8_t> ink;
  bool at(int x, int y) const { return ink[static_cast<size_t>(y) * width + x] != 0; }
};

Dots BlackDots(const kelvra::decoder::Page& page) {
  Dots d;
  d.height = page.plateLength();
  d.ink.assign(static_cast<size_t>(d.width) * d.height, 0);
  for (const auto& plane : page.planes) {
    if (plane.header.plane != 'k') continue;
    for (int i = 0; i < plane.header.rows; ++i) {
      const int y = plane.header.top + i;
      if (y >= d.height) continue;
      for (int x = 0; x < d.width; ++x) {
        if (plane.dot(i, x)) d.ink[static_cast<size_t>(y) * d.width + x] = 1;
      }
    }
  }
  return d;
}

// The module of a lone QR code measured on its dots: the top-left finder's first row is a dark
// run of 7 modules; every run of dark or light in the code is then a whole number of modules.
// 0 when the runs are not.
int MeasuredModule(const Dots& d) {
  int left = d.width, top = d.height, right = -1, bottom = -1;
  for (int y = 0; y < d.height; ++y) {
    for (int x = 0; x < d.width; ++x) {
      if (!d.at(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return 0;
  int run = 0;
  while (left + run <= right && d.at(left + run, top)) ++run;
  if (run % 7 != 0) return 0;
  const int m = run / 7;
  if ((right - left + 1) % m != 0 || (bottom - top + 1) % m != 0) return 0;
  for (int y = top; y <= bottom; ++y) {
    int x = left;
    while (x <= right) {
      const bool v = d.at(x, y);
      int n = 0;
      while (x <= right && d.at(x, y) == v) ++x, ++n;
      if (n % m != 0) return 0;
    }
  }
  return m;
}

class TemplatePrintTest : public kelvra::test::StoreTest {
 protected:
  std::string F(const std::string& name) const { return store_.File(name); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(F(name), std::ios::binary) << text;
  }
  Result Run(std::vector<std::string> args) {
    return kelvra::test::RunKelvra(store_, std::move(args));
  }

  // The job's plates, decoded from its bytes.
  kelvra::decoder::Job Decoded(const std::string& job) {
    kelvra::decoder::Job decoded;
    kelvra::decoder::DecodeError error;
    EXPECT_TRUE(kelvra::decoder::DecodeJob(kelvra::test::ReadFile(F(job)), &decoded, &error))
        << error.what();
    return decoded;
  }
  // A picture of one decoded plate, for the readers.
  std::string PlatePicture(const kelvra::decoder::Job& job, size_t page, const std::string& name) {
    kelvra::decoder::Job one;
    one.pages.push_back(job.pages[page]);
    one.ended = true;
    std::string error;
    EXPECT_TRUE(
        kelvra::decoder::WritePreviewPng(one, kelvra::decoder::FrameOfStream(one), F(name), &error))
        << error;
    return F(name);
  }
  // What zbarimg or dmtxread reads from a plate: each symbol's data, one per line, as UTF-8.
  // dmtxread gives a Data Matrix's bytes as they stand, which are ISO 8859-1 by the code's own
  // default; zbarimg gives UTF-8. Each plate holds one code: dmtxread stops at the first.
  std::vector<std::string> Read(const std::string& picture, bool dataMatrix) {
    std::string out;
    if (dataMatrix) {
      for (unsigned char c : Output("dmtxread -n -N1 '" + picture + "'")) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
    } else {
      out = Output("zbarimg --raw -q -Supca.enable '" + picture + "'");
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
      const size_t end = std::min(out.find('\n', at), out.size());
      lines.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
};

std::string Tag(const std::string& size, const std::string& codeAttributes) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + ">\n<rect " + codeAttributes +
         "/>\n</svg>\n";
}

TEST_F(TemplatePrintTest, EveryCodeIsReadBackFromTheDecodedPlates) {
  // An 80 x 20 mm tag lies down on the 20 x 80 plate: the job prints in landscape.
  const std::string size = "width=\"80mm\" height=\"20mm\" viewBox=\"0 0 80 20\"";
  const std::string longUrl =
      "https://assets.example.com/inventory/items/" + std::string(120, 'a') + "?ref=plate";
  struct Case {
    const char* why;
    const char* kind;
    std::string rect;  // x y width height
    std::vector<std::string> values;
    bool dataMatrix = false;
    std::string read;  // what the reader gives for a value; empty: the value itself
  } cases[] = {
      {"QR: digits, a long URL, UTF-8",
       "qr",
       "x=\"31\" y=\"4\" width=\"12\" height=\"12\"",
       {"0123456789", longUrl,
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, \xE6\x9D\xB1\xE4\xBA\xAC"}},
      // 2620 digits: the most a QR code holds at 2 dots per module with its quiet zone on the
      // 20 mm plate (one digit more and its modules are 1 dot).
      {"QR: the longest that fits the plate",
       "qr",
       "x=\"30\" y=\"0.7\" width=\"18.6\" height=\"18.6\"",
       {std::string(2620, '7')}},
      {"Data Matrix",
       "datamatrix",
       "x=\"31\" y=\"2\" width=\"16\" height=\"16\"",
       {"0123456789", "DM-" + std::string(200, 'x'), "caf\xC3\xA9 cr\xC3\xA8me"},
       true},
      {"Code 128",
       "code128",
       "x=\"15\" y=\"2\" width=\"50\" height=\"16\"",
       {"1234567890", "Part-42/b x"}},
      {"EAN-13", "ean13", "x=\"10\" y=\"2\" width=\"60\" height=\"16\"", {"9780201379624"}},
      {"Code 39", "code39", "x=\"5\" y=\"2\" width=\"70\" height=\"16\"", {"CODE-39 A1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Write("t.svg",
          Tag(size, c.rect + " data-kelvra-code=\"" + c.kind + "\" data-kelvra-value=\"{{v}}\""));
    std::string csv = "v\n";
    for (const std::string& v : c.values) csv += CsvField(v) + "\n";
    Write("d.csv", csv);
    const Result r = Run({"print", "--template", F("t.svg"), "--data", F("d.csv"), "--plate",
                          "20x80", "-o", F("job.prn")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const kelvra::decoder::Job job = Decoded("job.prn");
    ASSERT_EQ(job.pages.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
      const auto got = Read(PlatePicture(job, i, "plate.png"), c.dataMatrix);
      EXPECT_EQ(got, std::vector<std::string>{c.values[i]}) << "plate " << i + 1;
    }
  }
}

TEST_F(TemplatePrintTest, TheSameQrCodeHasWholeDotModulesOnASmallAndALargePlate) {
  const std::string value = "https://example.com/asset/000123";
  struct Case {
    std::string plate, size, rect;
  } cases[] = {
      {"20x80", "width=\"20mm\" height=\"80mm\"",
       "x=\"2mm\" y=\"2mm\" width=\"16mm\" height=\"16mm\""},
      {"80x500", "width=\"80mm\" height=\"500mm\"",
       "x=\"5mm\" y=\"10mm\" width=\"50mm\" height=\"50mm\""},
  };
  std::set<int> modules;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plate);
    Write("t.svg",
          Tag(c.size, c.rect + " data-kelvra-code=\"qr\" data-kelvra-value=\"" + value + "\""));
    const Result r =
        Run({"print", "--template", F("t.svg"), "--plate", c.plate, "-o", F("job.prn")});
    ASSERT_EQ(r.status, 0) << r.err;
    const kelvra::decoder::Job job = Decoded("job.prn");
    ASSERT_EQ(job.pages.size(), 1u);
    const int m = MeasuredModule(BlackDots(job.pages[0]));
    EXPECT_GE(m, 2) << "modules are whole dots, at least 2";
    modules.insert(m);
    EXPECT_EQ(Read(PlatePicture(job, 0, "plate.png"), false), std::vector<std::string>{value});
  }
  EXPECT_EQ(modules.size(), 2u) << "the larger rectangle has larger modules";
}

TEST_F(TemplatePrintTest, DataFromStandardInputJsonLinesQuantitiesAndSerialNumbers) {
  Write("t.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80mm\" height=\"20mm\">"
        "<rect x=\"31mm\" y=\"1mm\" width=\"18mm\" height=\"18mm\" data-kelvra-code=\"qr\" "
        "data-kelvra-value=\"{{name}}/{{serial:05}}\"/></svg>");
  Write("d.jsonl",
        "{\"name\": \"a\", \"qty\": 2}\n{\"name\": \"b\", \"qty\": 0}\n"
        "{\"name\": \"c\", \"qty\": 1}\n");
  Write("d.csv", "name,qty\nx,1\ny,3\n");
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string input;  // standard input from this file; empty: none
    std::vector<std::string> read;
  } cases[] = {
      {"JSON lines, quantities and serial numbers",
       {"--data", F("d.jsonl"), "--copies-field", "qty", "--serial", "98"},
       "",
       {"a/00098", "a/00099", "c/00100"}},
      {"CSV from standard input, --rows",
       {"--data", "-", "--rows", "2", "--copies-field", "qty", "--serial", "7-9"},
       "d.csv",
       {"y/00007", "y/00008", "y/00009"}},
      {"serial numbers alone", {"--serial", "1-2"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = {"print", "--template", F("t.svg"),  "--plate",
                                     "20x80", "-o",         F("job.prn")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r;
    if (!c.input.empty()) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, F(c.input).c_str(), O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, F("out.txt").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, F("err.txt").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const pid_t pid =
          kelvra::test::StartKelvra(args, {"KELVRA_"}, {"KELVRA_STORE=" + store_.path()}, &actions);
      ASSERT_GT(pid, 0);
      int status = 0;
      waitpid(pid, &status, 0);
      posix_spawn_file_actions_destroy(&actions);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    } else {
      r = Run(args);
    }
    if (c.read.empty()) {
      // {{name}} is in no row: the serial numbers alone cannot make the plate.
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("the template uses the field \"name\", which serial 1 lacks"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(kelvra::test::FileExists(F("job.prn")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const kelvra::decoder::Job job = Decoded("job.prn");
    ASSERT_EQ(job.pages.size(), c.read.size());
    for (size_t i = 0; i < c.read.size(); ++i) {
      EXPECT_EQ(Read(PlatePicture(job, i, "plate.png"), false),
                std::vector<std::string>{c.read[i]});
    }
    std::remove(F("job.prn").c_str());
  }
}

TEST_F(TemplatePrintTest, EachTemplateCheckIsFound) {
  const std::string size = "width=\"80mm\" height=\"20mm\" viewBox=\"0 0 80 20\"";
  const std::string qr = "data-kelvra-code=\"qr\" data-kelvra-value=\"{{v}}\"";
  // A QR code with room for its quiet zone all round.
  const std::string qrRect = "x=\"31\" y=\"4\" width=\"12\" height=\"12\" ";
  struct Case {
    const char* why;
    std::string body;
    std::string good, bad;  // row 1's value makes a good plate, row 2's gets the finding
    std::string kind;
    bool refused;  // the plate cannot be made: printing is refused before anything is written
  } cases[] = {
      {"a field the row lacks", "<text x=\"2\" y=\"10\">{{missing}}</text>", "", "x",
       "missing-field", true},
      {"text cut at the plate's edge", "<text x=\"2\" y=\"10\" font-size=\"8\">{{v}}</text>", "OK",
       std::string(60, 'W'), "text-cut", false},
      {"a value the code cannot hold",
       "<rect x=\"5\" y=\"2\" width=\"70\" height=\"16\" data-kelvra-code=\"ean13\" "
       "data-kelvra-value=\"{{v}}\"/>",
       "9780201379624", "12AB", "code-value", true},
      {"a code that does not fit at 1 dot",
       "<rect x=\"31\" y=\"4\" width=\"10\" height=\"10\" " + qr + "/>", "OK",
       std::string(2000, 'x'), "code-fit", true},
      {"modules under 2 dots", "<rect x=\"31\" y=\"5\" width=\"2.5\" height=\"2.5\" " + qr + "/>",
       "", "HELLO", "code-module", false},
      {"a quiet zone off the plate",
       "<rect x=\"0\" y=\"4\" width=\"12\" height=\"12\" " + qr + "/>", "", "HELLO", "quiet-zone",
       false},
      {"a quiet zone into other ink",
       "<rect " + qrRect + qr +
           "/><rect x=\"44\" y=\"4\" width=\"2\" height=\"12\" fill=\"black\"/>",
       "", "HELLO", "quiet-zone", false},
      {"a code in red ink", "<rect " + qrRect + "data-kelvra-ink=\"red\" " + qr + "/>", "", "HELLO",
       "code-ink", false},
      {"a code in yellow ink", "<rect " + qrRect + "data-kelvra-ink=\"yellow\" " + qr + "/>", "",
       "HELLO", "code-ink", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Write("t.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + ">" + c.body + "</svg>");
    // Where the finding comes from the template alone, both rows have it; else only row 2.
    const bool both = c.good.empty();
    Write("d.csv", "v\n" + CsvField(both ? c.bad : c.good) + "\n" + CsvField(c.bad) + "\n");
    const Result check = Run({"--json", "print", "--template", F("t.svg"), "--data", F("d.csv"),
                              "--plate", "20x80", "--color", "--check"});
    EXPECT_EQ(check.status, 3) << check.err;
    const auto out = nlohmann::json::parse(check.out, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << check.out;
    ASSERT_EQ(out["plates"].size(), 2u);
    for (int plate = 0; plate < 2; ++plate) {
      std::set<std::string> kinds;
      for (const auto& f : out["plates"][plate]["findings"]) {
        kinds.insert(f["kind"]);
        if (f["kind"] == c.kind) {
          const std::string named =
              "page " + std::to_string(plate + 1) + " (row " + std::to_string(plate + 1) + ")";
          EXPECT_NE(f["message"].get<std::string>().find(named), std::string::npos) << f.dump();
        }
      }
      const bool expected = plate == 1 || both;
      EXPECT_EQ(kinds.count(c.kind), expected ? 1u : 0u) << out["plates"][plate].dump();
    }

    const Result print = Run({"print", "--template", F("t.svg"), "--data", F("d.csv"), "--plate",
                              "20x80", "--color", "-o", F("job.prn")});
    if (c.refused) {
      EXPECT_EQ(print.status, 1) << print.err;
      EXPECT_NE(print.err.find("row 2"), std::string::npos) << print.err;
      EXPECT_FALSE(kelvra::test::FileExists(F("job.prn")));
    } else {
      EXPECT_EQ(print.status, 0) << print.err;
      EXPECT_NE(print.err.find("page 2 (row 2)"), std::string::npos) << print.err;
      std::remove(F("job.prn").c_str());
      // --strict refuses the job on the plate's finding, though plates before it were printed.
      const Result strict = Run({"print", "--template", F("t.svg"), "--data", F("d.csv"), "--plate",
                                 "20x80", "--color", "--strict", "-o", F("job.prn")});
      EXPECT_EQ(strict.status, 4) << strict.err;
      EXPECT_FALSE(kelvra::test::FileExists(F("job.prn")));
    }
    // In monochrome every ink prints black: a code's ink is no finding there.
    if (c.kind == "code-ink") {
      const Result mono = Run({"print", "--template", F("t.svg"), "--data", F("d.csv"), "--plate",
                               "20x80", "--mono", "--check"});
      EXPECT_EQ(mono.out.find("code-ink"), std::string::npos) << mono.out;
      EXPECT_EQ(mono.out.find("prints in"), std::string::npos) << mono.out;
    }
  }
}

TEST_F(TemplatePrintTest, ThePreviewIsAContactSheetOfEveryPlateAsPrinted) {
  Write("t.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80mm\" height=\"20mm\">"
        "<rect x=\"31mm\" y=\"4mm\" width=\"12mm\" height=\"12mm\" "
        "data-kelvra-code=\"qr\" data-kelvra-value=\"tag-{{serial}}\"/></svg>");
  const Result r = Run({"print", "--template", F("t.svg"), "--serial", "1-5", "--plate", "20x80",
                        "-o", F("job.prn"), "--preview", F("sheet.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sheet's size from its header: wider than one plate (240 dots across the head in
  // landscape), so the plates lie side by side, and every plate's code is read from it.
  const std::vector<uint8_t> png = kelvra::test::ReadFile(F("sheet.png"));
  ASSERT_GT(png.size(), 24u);
  const uint32_t width =
      uint32_t(png[16]) << 24 | uint32_t(png[17]) << 16 | uint32_t(png[18]) << 8 | png[19];
  EXPECT_GT(width, 2u * 240);
  std::vector<std::string> read = Read(F("sheet.png"), false);
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"tag-1", "tag-2", "tag-3", "tag-4", "tag-5"}));
}

}  // namespace
