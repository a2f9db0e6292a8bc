// job::Print, the one print call of every front end, in process against a temporary store and
// the built modules: the order of its steps as a page source sees them, the orientation the
// pages ask for, the check's policies (a refusal leaves nothing under the destination's name,
// a check alone writes nothing), the finding of the whole job told once, and a plate for this
// job only that leaves the store's plates as they were. Jobs are read back with the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoder.h"
#include "job/plates.h"
#include "job/print.h"
#include "job/session.h"
#include "platform/spooler_control.h"
#include "test_support.h"

namespace {

namespace job = kelvra::job;
namespace engine = kelvra::engine;

constexpr const char* kPlate = "Plate(40mmX150mm)";

// A page with a black square, or (empty) nothing at all: the check's empty-page finding.
engine::Page SquarePage(bool empty = false) {
  engine::Page page;
  if (!empty) page.ops.push_back(engine::RectOp{RECTL{50, 50, 150, 150}, engine::Rgb{0, 0, 0}});
  return page;
}

// A source of pages with or without ink, which writes down what it is asked, in order.
class Recorder : public job::PageSource {
 public:
  explicit Recorder(std::vector<bool> empty, bool held = false, bool liesDown = false)
      : empty_(std::move(empty)), held_(held), liesDown_(liesDown) {}
  bool CallsForLandscape(SIZEL plateSize) const override {
    calls.push_back("landscape?");
    plateAsked = plateSize;
    return liesDown_;
  }
  void Begin(const job::JobLayout& layout) override {
    calls.push_back("begin");
    landscape = layout.geometry.landscape;
  }
  int Count() const override { return static_cast<int>(empty_.size()); }
  bool Held() const override { return held_; }
  bool Next(job::SourcePage* page) override {
    if (next_ == empty_.size()) return false;
    calls.push_back("next");
    page->checked.page = SquarePage(empty_[next_++]);
    return true;
  }

  mutable std::vector<std::string> calls;
  mutable SIZEL plateAsked{0, 0};
  bool landscape = false;

 private:
  std::vector<bool> empty_;
  bool held_, liesDown_;
  size_t next_ = 0;
};

class PrintCallTest : public kelvra::test::StoreTest {
 protected:
  void TearDown() override { EXPECT_EQ(KvSpoolerOpenJobs(), 0u); }

  job::Request FileRequest(job::CheckPolicy check) {
    job::Request request;
    request.choices.plate = kPlate;
    request.check = check;
    request.destination = job::Destination::File(Out());
    return request;
  }
  std::string Out() const { return store_.File("out.prn"); }

  job::Session session_{job::Environment{store_.path(), kelvra::test::LibDir()}};
};

TEST_F(PrintCallTest, TheStepsComeInOrderAndEveryPageIsPrinted) {
  Recorder pages({false, false, false});
  job::Request request = FileRequest(job::CheckPolicy::kWarn);
  std::vector<std::string> progress;
  request.progress = [&](const char* phase, int page, int count) {
    progress.push_back(std::string(phase) + " " + std::to_string(page) + "/" +
                       std::to_string(count));
  };
  bool unlockedBegin = false;
  request.unlocked = [&](const std::function<void()>& work) {
    EXPECT_EQ(pages.calls, std::vector<std::string>{"landscape?"});
    work();
    unlockedBegin = pages.calls.back() == "begin";
  };
  const job::PrintOutcome out = job::Print(session_, request, pages);
  EXPECT_TRUE(unlockedBegin);
  EXPECT_EQ(pages.calls, (std::vector<std::string>{"landscape?", "begin", "next", "next", "next"}));
  EXPECT_EQ(progress, (std::vector<std::string>{"reading 1/3", "checking 1/3", "printing 1/3",
                                                "reading 2/3", "checking 2/3", "printing 2/3",
                                                "reading 3/3", "checking 3/3", "printing 3/3"}));
  EXPECT_TRUE(out.printed);
  EXPECT_TRUE(out.findings.empty());
  EXPECT_EQ(out.job.plate.name, kPlate);
  kelvra::decoder::Job decoded;
  kelvra::decoder::DecodeError error;
  ASSERT_TRUE(kelvra::decoder::DecodeJob(kelvra::test::ReadFile(Out()), &decoded, &error))
      << error.what();
  EXPECT_EQ(decoded.pages.size(), 3u);
}

TEST_F(PrintCallTest, PagesLyingDownTurnTheJobUnlessTheRequestSaysHowItLies) {
  struct Case {
    const char* why;
    std::optional<int> orientation;
    bool liesDown;
    bool asked;  // whether the pages are asked
    bool landscape;
  } cases[] = {
      {"left to the pages, upright", std::nullopt, false, true, false},
      {"left to the pages, lying down", std::nullopt, true, true, true},
      {"portrait asked for", job::kOrientationPortrait, true, false, false},
      {"landscape asked for", job::kOrientationLandscape, false, false, true},
  };
  for (const Case& c : cases) {
    Recorder pages({false}, false, c.liesDown);
    job::Request request = FileRequest(job::CheckPolicy::kNone);
    request.choices.orientation = c.orientation;
    const job::PrintOutcome out = job::Print(session_, request, pages);
    EXPECT_EQ(pages.calls.front() == "landscape?", c.asked) << c.why;
    if (c.asked) EXPECT_EQ(pages.plateAsked.cx, 40000) << c.why;
    if (c.asked) EXPECT_EQ(pages.plateAsked.cy, 150000) << c.why;
    EXPECT_EQ(out.job.landscape, c.landscape) << c.why;
    EXPECT_EQ(pages.landscape, c.landscape) << c.why;
  }
}

TEST_F(PrintCallTest, StrictRefusesAtThePageWithFindingsAndLeavesNothing) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held pages" : "streamed pages");
    Recorder pages({false, true, false}, held);
    bool committed = false;
    job::Request request = FileRequest(job::CheckPolicy::kStrict);
    request.beforeCommit = [&](const job::JobInfo&, const job::Outcome&) { committed = true; };
    try {
      job::Print(session_, request, pages);
      ADD_FAILURE() << "the job was printed";
    } catch (const job::Refused& refused) {
      EXPECT_EQ(refused.why(), job::Refused::Why::kStrict);
      EXPECT_EQ(refused.page(), 2);
      ASSERT_EQ(refused.findings().size(), 1u);
      EXPECT_EQ(refused.findings()[0].kind, job::FindingKind::kEmptyPage);
      EXPECT_EQ(std::string(refused.what()), "1 pre-flight finding on page 2; nothing was printed");
    }
    EXPECT_FALSE(committed);
    EXPECT_FALSE(kelvra::test::FileExists(Out()));
    // The third page is never made.
    EXPECT_EQ(std::count(pages.calls.begin(), pages.calls.end(), "next"), 2);
  }
}

TEST_F(PrintCallTest, ACheckAloneMakesEveryPageAndWritesNothing) {
  Recorder pages({true, false, true});
  const job::PrintOutcome out = job::Print(session_, FileRequest(job::CheckPolicy::kOnly), pages);
  EXPECT_FALSE(out.printed);
  EXPECT_EQ(out.pages, 3);
  ASSERT_EQ(out.findings.size(), 2u);
  EXPECT_EQ(out.findings[0].page, 1);
  EXPECT_EQ(out.findings[1].page, 3);
  EXPECT_EQ(out.pageEnds, (std::vector<size_t>{1, 1, 2}));
  EXPECT_FALSE(kelvra::test::FileExists(Out()));
}

TEST_F(PrintCallTest, TheFindingOfTheWholeJobIsToldOnce) {
  Recorder pages({false, false, false});
  job::Request request = FileRequest(job::CheckPolicy::kWarn);
  request.choices.color = true;
  request.choices.halftone = 2;  // does nothing in colour: a finding of the whole job
  const job::PrintOutcome out = job::Print(session_, request, pages);
  ASSERT_EQ(out.findings.size(), 1u);
  EXPECT_EQ(out.findings[0].kind, job::FindingKind::kHalftoneInColour);
  EXPECT_EQ(out.findings[0].page, 0);
}

TEST_F(PrintCallTest, APlateForThisJobOnlyLeavesTheStoresPlatesAsTheyWere) {
  std::vector<std::string> before;
  for (const job::Plate& p : job::ListPlates(session_, "")) before.push_back(p.name);
  Recorder pages({false});
  job::Request request = FileRequest(job::CheckPolicy::kWarn);
  request.choices.plate.clear();
  job::Plate size;
  size.size = SIZEL{41000, 150000};
  size.index = -1;
  request.plate = job::ResolvedPlate{size, true};
  const job::PrintOutcome out = job::Print(session_, request, pages);
  EXPECT_TRUE(out.job.plateForThisJob);
  EXPECT_EQ(out.job.plate.size.cx, 41000);
  EXPECT_EQ(out.job.plate.size.cy, 150000);
  // 41 mm is 484 dots, rounded up to whole bytes: 488.
  EXPECT_EQ(out.job.pageSize.cx, 488);
  std::vector<std::string> after;
  for (const job::Plate& p : job::ListPlates(session_, "")) after.push_back(p.name);
  EXPECT_EQ(after, before);
}

}  // namespace
