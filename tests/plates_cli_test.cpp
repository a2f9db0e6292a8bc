// `kelvra plates` and plates by size: the printer's plates with their sizes worked out here from
// the millimetres (dots are mm x 300 / 25.4, truncated; the head prints at most 704 of them
// across), the default marked, custom plates told apart; and `kelvra print --plate 40x150`,
// whose refusal of an unknown size names the command that adds it, which is then run as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "make_documents.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using kelvra::test::KelvraResult;

// The built-in plates as (width, length) in mm, in the table's order.
const std::vector<std::pair<int, int>> kBuiltin = {
    {20, 80},  {20, 100}, {30, 100}, {30, 150}, {30, 200}, {40, 100}, {40, 150},
    {40, 200}, {40, 250}, {40, 300}, {50, 150}, {50, 200}, {50, 250}, {50, 300},
    {60, 150}, {60, 200}, {60, 250}, {60, 300}, {70, 300}, {80, 500}};

int Dots(int mm) {
  return mm * 300 * 10 / 254;  // mm x 300 / 25.4, truncated
}

class PlatesCliTest : public kelvra::test::StoreTest {
 protected:
  KelvraResult Run(std::vector<std::string> args) {
    return kelvra::test::RunKelvra(store_, std::move(args));
  }
  nlohmann::json Plates() {
    const KelvraResult r = Run({"--json", "plates"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  // The plate a print of a small picture went to, from its JSON summary.
  std::string PrintedForm(const std::string& plate) {
    kelvra::test::WriteRgbPng(store_.File("dot.png"), 2, 2, [](int, int) {
      return kelvra::test::Rgb8{0, 0, 0};
    });
    std::vector<std::string> args = {"--json", "print", store_.File("dot.png"), "-o",
                                     store_.File("job.prn")};
    if (!plate.empty()) args.insert(args.end(), {"--plate", plate});
    const KelvraResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out)["plate"].get<std::string>() : "";
  }
};

TEST_F(PlatesCliTest, ListsEveryPlateWithItsSizesAndTheDefault) {
  const nlohmann::json plates = Plates();
  ASSERT_EQ(plates.size(), kBuiltin.size());
  int defaults = 0;
  std::string defaultName;
  for (size_t i = 0; i < kBuiltin.size(); ++i) {
    const auto [w, l] = kBuiltin[i];
    const nlohmann::json& p = plates[i];
    SCOPED_TRACE(p.dump());
    EXPECT_EQ(p["index"], int(i));
    EXPECT_EQ(p["width_mm"], w);
    EXPECT_EQ(p["length_mm"], l);
    EXPECT_EQ(p["width_dots"], Dots(w));
    EXPECT_EQ(p["length_dots"], Dots(l));
    EXPECT_EQ(p["printed_width_dots"], std::min(Dots(w), 704));
    EXPECT_TRUE(p["builtin"]);
    if (p["default"]) {
      ++defaults;
      defaultName = p["name"];
    }
  }
  EXPECT_EQ(defaults, 1);
  // The default is the plate a job prints on when it names none.
  EXPECT_EQ(PrintedForm(""), defaultName);

  // The text form: a header, one line per plate, the default marked with "*".
  const KelvraResult text = Run({"plates"});
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream lines(text.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_NE(line.find("printed width"), std::string::npos) << line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("*  " + defaultName, 0), 0u) << line;
  EXPECT_NE(line.find("236 x 944"), std::string::npos) << line;
  EXPECT_NE(text.out.find("Plate(80mmX500mm)                80 x 500       944 x 5905    704 "
                          "dots (59.6 mm) built-in"),
            std::string::npos)
      << text.out;

  // A custom plate is listed as such; an unknown printer is refused.
  ASSERT_EQ(Run({"forms", "add", "Tag", "--width", "45", "--length", "60"}).status, 0);
  const nlohmann::json more = Plates();
  ASSERT_EQ(more.size(), kBuiltin.size() + 1);
  EXPECT_EQ(more.back()["name"], "Tag(45mmX 60mm)");
  EXPECT_FALSE(more.back()["builtin"]);
  const KelvraResult unknown = Run({"plates", "--printer", "Nowhere"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Nowhere"), std::string::npos) << unknown.err;
}

TEST_F(PlatesCliTest, PlatesAreFoundByTheirSize) {
  EXPECT_EQ(PrintedForm("40x150"), "Plate(40mmX150mm)");
  EXPECT_EQ(PrintedForm(" 60 X 250 "), "Plate(60mmX250mm)");
  EXPECT_EQ(PrintedForm("Plate(40mmX150mm)"), "Plate(40mmX150mm)");

  // An unknown size: the nearest plates and the command that adds it; run that command as given
  // and the size is found.
  std::remove(store_.File("job.prn").c_str());
  const KelvraResult r =
      Run({"print", store_.File("dot.png"), "--plate", "41x150", "-o", store_.File("job.prn")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "kelvra: printer \"Plate Printer\" has no plate of 41 x 150 mm; the nearest: "
            "Plate(40mmX150mm) (40 x 150 mm), Plate(50mmX150mm) (50 x 150 mm), "
            "Plate(30mmX150mm) (30 x 150 mm); add it with: kelvra forms add Plate --width 41 "
            "--length 150\n");
  EXPECT_FALSE(kelvra::test::FileExists(store_.File("job.prn")));
  const std::string command = r.err.substr(r.err.find("kelvra forms add") + 7);
  std::vector<std::string> words;
  std::istringstream split(command);
  for (std::string w; split >> w;) words.push_back(w);
  ASSERT_EQ(Run(words).status, 0);
  EXPECT_EQ(PrintedForm("41x150"), "Plate(41mmX150mm)");

  // Beyond what a custom plate may be there is no command to give.
  const KelvraResult wide = Run({"print", store_.File("dot.png"), "--plate", "90x150"});
  EXPECT_EQ(wide.status, 2);
  EXPECT_NE(wide.err.find("; a custom plate can be 10 to 80 mm wide and 45 to 500 mm long"),
            std::string::npos)
      << wide.err;
}

}  // namespace
