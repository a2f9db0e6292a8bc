// The job layer in process: Prepare and Run against a temporary store with the built modules,
// every destination kind, failures at each stage, the document's device mode and its item bits,
// custom plates, and the words every front end shares. Jobs are read back with the decoder.
//
// The 40 mm x 150 mm plate makes a portrait page of 472 x 1776 dots (the width of 40 mm at 300
// dpi, the length rounded up to a multiple of 8) and a landscape page of 1776 x 472 (the same
// 472 dots across the head); its plate is 472 dots wide and 1771 long. A portrait page sits on the
// 704-dot head with 120 empty dots on the side of dot 0: page column x prints as dot 120 + x.
#include "job/job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "decoder.h"
#include "job/render_settings.h"
#include "platform/engine_control.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "record_bytes.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace job = kelvra::job;
using Bytes = std::vector<uint8_t>;
using Kind = job::Destination::Kind;

const std::string kPlate = "Plate(40mmX150mm)";

// (plane letter, plate row, head dot) of every dot of a one-page job.
using Dots = std::set<std::tuple<char, int, int>>;

// Flattens a job into a set, so that two jobs can be compared whatever the order or framing of
// their planes. Pages are merged without their number: a dot printed on two pages counts once, so
// this serves one-page jobs.
Dots DotsOf(const Bytes& bytes) {
  kelvra::decoder::Job decoded;
  kelvra::decoder::DecodeError error;
  EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &decoded, &error)) << error.what();
  Dots dots;
  for (const auto& page : decoded.pages) {
    for (const auto& plane : page.planes) {
      for (int i = 0; i < plane.header.rows; ++i) {
        for (int d = 0; d < kelvra::decoder::kHeadDots; ++d) {
          if (plane.dot(i, d)) dots.insert({plane.header.plane, plane.header.top + i, d});
        }
      }
    }
  }
  return dots;
}

// A page with a red 16 x 8 block at its top-left.
std::vector<kelvra::engine::Page> RedBlock() {
  kelvra::engine::RectOp rect;
  rect.rect = RECTL{0, 0, 16, 8};
  rect.color = kelvra::engine::Rgb{255, 0, 0};
  return {kelvra::engine::Page{{rect}}};
}

// Its dots in colour, worked out from the layout above.
Dots RedBlockDots() {
  // The 16 x 8 block gives 128 dots: plate rows 0 to 7, head dots 120 to 135.
  Dots dots;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) dots.insert({'r', y, 120 + x});
  }
  return dots;
}

using kelvra::test::U16;
using kelvra::test::U32;

// Runs `body` with standard output going to `path`.
template <typename Body>
void WithStandardOutputIn(const std::string& path, Body body) {
  // Text already buffered for the old standard output must go out first, or it would land in the
  // file.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  ::close(fd);
  body();
  // The buffer has to be emptied while descriptor 1 still leads to the file; after the restore the
  // body's last output would go to the old standard output instead.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
}

// Each test has its own session on a temporary store and writes into an out folder inside it, so
// OutFiles() can list everything a job left there. The count of live blocks is compared with a
// baseline from SetUp.
class JobTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override {
    fs::create_directories(Out(""));
    blocks_ = KvEngLiveBlocks(0);
  }
  void TearDown() override {
    KvEngResetFaults();
    EXPECT_EQ(KvEngLiveBlocks(0), blocks_);
    EXPECT_EQ(KvSpoolerOpenJobs(), 0u);
  }

  job::Session& Session() { return session_; }
  std::string Out(const std::string& name) const { return store_.File("out/" + name); }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Out(""))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  job::Prepared Prepare(job::Choices choices = {}) {
    // Fills in only what the test left open. A colour choice of false counts as made, so
    // Prepare(mono) below stays monochrome.
    if (choices.plate.empty()) choices.plate = kPlate;
    if (!choices.color) choices.color = true;
    return job::Prepare(session_, choices);
  }

  job::Session session_{job::Environment{store_.path(), kelvra::test::LibDir()}};
  ULONG blocks_ = 0;
};

// ---- Destinations -------------------------------------------------------------------------------

TEST_F(JobTest, EachDestinationGetsTheSameBytesAndTheCallerSeesThem) {
  // One prepared job is run four times, and the file's bytes serve as the reference for port, sink
  // and standard output. This holds only if the output has nothing in it that changes from run to
  // run and a run leaves the prepared state as it was.
  const job::Prepared prepared = Prepare();
  EXPECT_EQ(prepared.printer, "Plate Printer");
  EXPECT_EQ(prepared.plate.name, kPlate);
  EXPECT_TRUE(prepared.plate.builtin);
  EXPECT_EQ(prepared.pageSize.cx, 472);
  EXPECT_EQ(prepared.pageSize.cy, 1776);
  EXPECT_EQ(prepared.port, store_.DefaultPort());

  job::RunOptions keep;
  keep.keepBytes = true;
  // The job's one printer handle is the prepared one: no other is opened while it runs.
  keep.onPage = [](int page, int pages) {
    EXPECT_EQ(page, 1);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(KvSpoolerOpenHandles(), 1u);
  };

  const job::Outcome file =
      job::Run(session_, prepared, RedBlock(), job::Destination::File(Out("job.prn")), keep);
  const Bytes written = kelvra::test::ReadFile(Out("job.prn"));
  EXPECT_EQ(file.bytes, written);
  EXPECT_EQ(file.byteCount, written.size());
  EXPECT_EQ(file.pages, 1);
  EXPECT_EQ(file.destination, Out("job.prn"));
  EXPECT_FALSE(file.toStandardOutput);
  EXPECT_EQ(DotsOf(written), RedBlockDots());
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"job.prn"});

  const job::Outcome port =
      job::Run(session_, prepared, RedBlock(), job::Destination::PrinterPort(), keep);
  EXPECT_EQ(kelvra::test::ReadFile(store_.DefaultPort()), written);
  EXPECT_EQ(port.bytes, written);
  EXPECT_EQ(port.destination, store_.DefaultPort());

  Bytes sunk;
  const job::Outcome sink = job::Run(session_, prepared, RedBlock(),
                                     job::Destination::Sink([&sunk](const uint8_t* p, size_t n) {
                                       // The bytes may come in several pieces, so they are
                                       // appended in the order of the calls; returning true
                                       // accepts the piece.
                                       sunk.insert(sunk.end(), p, p + n);
                                       return true;
                                     }),
                                     {});
  EXPECT_EQ(sunk, written);
  EXPECT_EQ(sink.byteCount, written.size());
  EXPECT_TRUE(sink.bytes.empty());  // not kept unless asked

  // The outcome is carried out of the lambda and checked after the restore, because a failure
  // message printed inside it would end up in the job's file.
  job::Outcome out;
  WithStandardOutputIn(Out("stdout"), [&] {
    out = job::Run(session_, prepared, RedBlock(), job::Destination::StandardOutput(), keep);
  });
  EXPECT_EQ(kelvra::test::ReadFile(Out("stdout")), written);
  EXPECT_EQ(out.bytes, written);
  EXPECT_TRUE(out.toStandardOutput);
  EXPECT_EQ(out.destination, "standard output");
}

TEST_F(JobTest, LandscapeAndThePagesOfTheJob) {
  job::Choices choices;
  choices.landscape = true;
  const job::Prepared prepared = Prepare(choices);
  EXPECT_TRUE(prepared.landscape);
  EXPECT_EQ(prepared.pageSize.cx, 1776);
  EXPECT_EQ(prepared.pageSize.cy, 472);

  std::vector<kelvra::engine::Page> pages = RedBlock();
  pages.push_back(pages.front());
  std::vector<int> seen;
  job::RunOptions options;
  options.onPage = [&seen](int page, int) { seen.push_back(page); };
  const job::Outcome outcome =
      job::Run(session_, prepared, pages, job::Destination::File(Out("job.prn")), options);
  EXPECT_EQ(outcome.pages, 2);
  EXPECT_EQ(outcome.pageSize.cx, 1776);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// ---- Failures leave nothing
// ----------------------------------------------------------------------

TEST_F(JobTest, AFailureAfterSomeBytesLeavesNothingUnderTheName) {
  const job::Prepared prepared = Prepare();
  const auto run = [&](const job::Destination& destination, const job::RunOptions& options) {
    try {
      job::Run(session_, prepared, RedBlock(), destination, options);
      ADD_FAILURE() << "the job ran";
    } catch (const job::Error& e) {
      EXPECT_EQ(e.status(), 1);
      return std::string(e.what());
    }
    return std::string();
  };

  // The second write (the end of the job) fails: the first (the plane with its header) reached
  // the partial file, which goes.
  KvEngFailWrite(2);
  EXPECT_NE(run(job::Destination::File(Out("job.prn")), {}).find("failed"), std::string::npos);
  KvEngFailWrite(2);
  run(job::Destination::PrinterPort(), {});
  EXPECT_FALSE(kelvra::test::FileExists(store_.DefaultPort()));

  // The sink takes 100 bytes, then refuses.
  size_t taken = 0;
  const std::string sunk = run(job::Destination::Sink([&taken](const uint8_t*, size_t n) {
                                 if (taken >= 100) return false;
                                 taken += n;
                                 return true;
                               }),
                               {});
  EXPECT_NE(sunk.find("the job's sink refused its bytes after " + std::to_string(taken)),
            std::string::npos)
      << sunk;

  // The caller's last word refuses the whole job: its error comes back, the file does not.
  job::RunOptions refuse;
  size_t seen = 0;
  refuse.keepBytes = true;
  refuse.beforeCommit = [&seen](const job::Outcome& sofar) {
    seen = sofar.bytes.size();
    throw job::Error("the preview cannot be written");
  };
  EXPECT_EQ(run(job::Destination::File(Out("job.prn")), refuse), "the preview cannot be written");
  EXPECT_GT(seen, 100u);

  // A folder that does not exist, and names that must not be replaced.
  EXPECT_NE(run(job::Destination::File(Out("no/such/job.prn")), {})
                .find("no/such/job.prn: cannot be written: error 2"),
            std::string::npos);
  fs::create_symlink(Out("gone"), Out("dangling"));
  EXPECT_NE(run(job::Destination::File(Out("dangling")), {}).find("is a symbolic link"),
            std::string::npos);
  ASSERT_EQ(mkfifo(Out("pipe").c_str(), 0600), 0);
  EXPECT_NE(run(job::Destination::File(Out("pipe")), {}).find("is not a regular file"),
            std::string::npos);

  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"dangling", "pipe"}));
  EXPECT_TRUE(fs::is_symlink(Out("dangling")));
  EXPECT_TRUE(fs::is_fifo(Out("pipe")));
}

TEST_F(JobTest, PagesThatCannotBePrintedAreRefusedBeforeAnythingIsWritten) {
  const job::Prepared prepared = Prepare();
  kelvra::engine::TextOp text;
  text.text = "\xC0\xAF";  // an overlong '/'
  text.height = 40;
  const struct {
    std::vector<kelvra::engine::Page> pages;
    const char* mentions;
  } kCases[] = {
      {{}, "nothing to print"},
      {{kelvra::engine::Page{{text}}}, "page operation 1 (text): the text is not valid UTF-8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mentions);
    try {
      job::Run(session_, prepared, c.pages, job::Destination::File(Out("job.prn")), {});
      ADD_FAILURE() << "the job ran";
    } catch (const job::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(OutFiles().empty());
}

// ---- The document's device mode ----------------------------------------------------------------

// Offsets of the 396-byte record: dmCopies 86, dmColor 92, dmFormName 102; the private part at
// 220 with appliedItems +4, plateKind +76, feedMode +80, mirror +84, monoColor +88, darkness
// +92, dither +96, copies +100, changedItems +104.
TEST_F(JobTest, EachChoiceSetsItsFieldAndItsItemBit) {
  // Calls job::Prepare directly: the fixture's Prepare() would make a colour choice each time, and
  // the monochrome case needs a base record in which colour was not chosen.
  const auto prepare = [this](job::Choices choices) {
    choices.plate = kPlate;
    return job::Prepare(session_, choices).devmode;
  };
  const Bytes base = prepare({});
  ASSERT_EQ(base.size(), 396u);
  // Each row makes one choice. Offsets count from the start of the record, so the private copies
  // field is at 220 + 100 = 320.
  const struct {
    const char* name;
    void (*choose)(job::Choices&);
    uint32_t bit;
    size_t offset;  // of the private value
    uint32_t value;
  } kCases[] = {
      {"copies", [](job::Choices& c) { c.copies = 7; }, 0x80, 220 + 100, 7},
      {"monochrome", [](job::Choices& c) { c.color = false; }, 0x08, 220 + 88, 0},
      {"halftone", [](job::Choices& c) { c.halftone = 4; }, 0x40, 220 + 96, 4},
      {"density", [](job::Choices& c) { c.density = 2; }, 0x20, 220 + 92, 2},
      {"mirror", [](job::Choices& c) { c.mirror = true; }, 0x04, 220 + 84, 1},
      {"plate type", [](job::Choices& c) { c.plateType = 3; }, 0x02, 220 + 76, 3},
      {"feed", [](job::Choices& c) { c.feed = 1; }, 0x10, 220 + 80, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    job::Choices choices;
    c.choose(choices);
    const Bytes d = prepare(choices);
    // With the bit clear in the base, the next line requires exactly one new bit: a choice that
    // also marked another item, or cleared one, would fail.
    EXPECT_EQ(U32(base, 220 + 4) & c.bit, 0u);
    EXPECT_EQ(U32(d, 220 + 4), U32(base, 220 + 4) | c.bit);      // appliedItems
    EXPECT_EQ(U32(d, 220 + 104), U32(base, 220 + 104) | c.bit);  // changedItems
    EXPECT_EQ(U32(d, c.offset), c.value);
  }
  job::Choices seven;
  seven.copies = 7;
  // The copy count goes into two places, the private field checked above and the public dmCopies,
  // and both have to agree.
  EXPECT_EQ(U16(prepare(seven), 86), 7);
  job::Choices mono;
  mono.color = false;
  EXPECT_EQ(U16(Prepare(mono).devmode, 92), 1);  // DMCOLOR_MONOCHROME
  EXPECT_EQ(U16(base, 92), 2);                   // DMCOLOR_COLOR
  const char16_t plate[] = u"Plate(40mmX150mm)";
  // The 18 units are the name's 17 characters and its terminator; each takes two bytes, so unit i
  // is at 102 + 2 * i.
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(U16(base, 102 + 2 * i), plate[i]) << i;
}

TEST_F(JobTest, ChoicesOutOfRangeAndUnknownPlatesAreRefused) {
  const struct {
    void (*choose)(job::Choices&);
    const char* message;
  } kCases[] = {
      {[](job::Choices& c) { c.copies = 0; }, "--copies 0 is out of range (give 1 to 999)"},
      {[](job::Choices& c) { c.density = 6; }, "--density 6 is out of range (give 1 to 5)"},
      {[](job::Choices& c) { c.halftone = 5; }, "--dither 5 is out of range (give 0 to 4)"},
      {[](job::Choices& c) { c.plateType = -1; }, "--plate-type -1 is out of range (give 0 to 5)"},
      {[](job::Choices& c) { c.plate = "A4"; },
       "printer \"Plate Printer\" has no plate named \"A4\"; its plates: "
       "Plate(20mmX 80mm), Plate(20mmX100mm)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    try {
      job::Choices choices;
      c.choose(choices);
      job::Prepare(session_, choices);
      ADD_FAILURE() << "prepared";
    } catch (const job::UsageError& e) {
      // Only the start is compared, because the plate message goes on with the remaining plates
      // and the table gives just the first two.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// ---- Plates ------------------------------------------------------------------------------------

TEST_F(JobTest, CustomPlatesAreAddedAndRemovedAsThePrinterSheetDoesIt) {
  // A new store lists the built-in plates before any job installed them.
  const std::vector<job::Plate> builtin = job::ListPlates(session_, "");
  ASSERT_EQ(builtin.size(), 20u);
  EXPECT_EQ(builtin.front().name, "Plate(20mmX 80mm)");
  EXPECT_EQ(builtin.back().name, "Plate(80mmX500mm)");
  EXPECT_EQ(builtin.back().size.cx, 80000);
  // "%s(%2ummX%3umm)": the width takes two places, the length three.
  EXPECT_EQ(job::AddCustomPlate(session_, "", "Tag", "40", "60"), "Tag(40mmX 60mm)");
  const std::vector<job::Plate> plates = job::ListPlates(session_, "");
  ASSERT_EQ(plates.size(), 21u);
  EXPECT_EQ(plates.back().name, "Tag(40mmX 60mm)");
  EXPECT_EQ(plates.back().index, 20);
  EXPECT_EQ(plates.back().size.cx, 40000);
  EXPECT_EQ(plates.back().size.cy, 60000);
  EXPECT_FALSE(plates.back().builtin);
  EXPECT_EQ(
      std::count_if(plates.begin(), plates.end(), [](const job::Plate& p) { return p.builtin; }),
      20);

  const struct {
    const char *width, *length, *message;
  } kRefused[] = {
      {"9", "60", "Invalid Parameter (New Plate: name \"T\", width 9 mm, length 60 mm)"},
      {"100", "60", "Invalid Parameter: width 100 mm (plates are 10 to 80 mm wide)"},
      {"40", "1000", "Invalid Parameter: length 1000 mm (plates are 45 to 500 mm long)"},
  };
  // Each row has one bad measure: widths 9 and 100 lie outside 10 to 80 mm, and length 1000 lies
  // outside 45 to 500 mm. The texts are compared whole.
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.message);
    try {
      job::AddCustomPlate(session_, "", "T", c.width, c.length);
      ADD_FAILURE() << "added";
    } catch (const job::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  // A plate is removed by the full name that adding returned, padding included, not by the short
  // name Tag. The count of 20 afterwards also shows that the three refused plates were not added.
  job::RemoveCustomPlate(session_, "", "Tag(40mmX 60mm)");
  EXPECT_EQ(job::ListPlates(session_, "").size(), 20u);
  try {
    job::RemoveCustomPlate(session_, "", "Tag(40mmX 60mm)");
    ADD_FAILURE() << "removed twice";
  } catch (const job::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("no plate named \"Tag(40mmX 60mm)\" (plates: Plate(", 0),
              0u)
        << e.what();
  }
}

// An enumerator whose list holds `sizes[k]` forms at its k-th call, as when other processes add
// forms between the two calls. Each form is named "F<i>".
struct GrowingForms {
  std::vector<DWORD> sizes;
  int calls = 0;

  BOOL operator()(LPBYTE buffer, DWORD size, DWORD* needed, DWORD* returned) {
    // Once the calls run past the list its last size repeats, so {3, 5, 6} answers the fourth call
    // with 6. The list must not be empty, since the last index is its size minus 1. The counter
    // rises for refused calls too.
    const DWORD n = sizes[std::min<size_t>(calls++, sizes.size() - 1)];
    constexpr DWORD kNameBytes = 8 * sizeof(char16_t);
    *needed = n * (sizeof(FORM_INFO_1W) + kNameBytes);
    *returned = 0;
    // Asking with a size of 0 is refused and so reports the room needed. An empty list needs 0
    // bytes, and 0 < 0 is false, so it succeeds on the first call.
    if (size < *needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    auto* forms = reinterpret_cast<FORM_INFO_1W*>(buffer);
    // The names lie behind the array in the same buffer and pName points at them, so a reader has
    // to copy them before it frees or reuses the buffer.
    auto* names = reinterpret_cast<char16_t*>(buffer + n * sizeof(FORM_INFO_1W));
    for (DWORD i = 0; i < n; ++i) {
      char16_t* name = names + 8 * i;
      name[0] = u'F';
      name[1] = char16_t(u'0' + i % 10);
      name[2] = 0;
      forms[i] = FORM_INFO_1W{};
      forms[i].Flags = FORM_PRINTER;
      forms[i].pName = name;
    }
    *returned = n;
    return TRUE;
  }
};

TEST(JobForms, TheListIsAskedForAgainWhenItGrewBetweenTheTwoCalls) {
  // Asked for the room of 3 forms, the list has 5 when it is filled, then 6: asked again each
  // time, the third room fits.
  GrowingForms growing{{3, 5, 6}};
  // Call 1 learns the room for 3 forms; call 2 finds 5; call 3, with room for 5, finds 6; call 4
  // has room for 6 and the list stays at 6. The functor is passed by reference so that its counter
  // can be read afterwards.
  const std::vector<job::Form> forms = job::ReadForms(std::ref(growing));
  EXPECT_EQ(growing.calls, 4);
  ASSERT_EQ(forms.size(), 6u);
  EXPECT_EQ(forms[5].name, u"F5");

  // A list that shrank fits the room it had; an empty one needs no second call.
  GrowingForms shrinking{{4, 2}};
  EXPECT_EQ(job::ReadForms(std::ref(shrinking)).size(), 2u);
  GrowingForms empty{{0}};
  EXPECT_TRUE(job::ReadForms(std::ref(empty)).empty());
  EXPECT_EQ(empty.calls, 1);

  // Another failure is reported at once.
  int calls = 0;
  try {
    // This error is not the one that asks for more room, so it must not lead to another try: a
    // reader that retried on any failure would loop here forever.
    job::ReadForms([&calls](LPBYTE, DWORD, DWORD*, DWORD*) {
      ++calls;
      SetLastError(ERROR_BADDB);
      return FALSE;
    });
    ADD_FAILURE();
  } catch (const job::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read the forms database: error 1009 (the store cannot be used)");
  }
  EXPECT_EQ(calls, 1);
}

// ---- Words
// ---------------------------------------------------------------------------------------

TEST(JobWords, EchoedValuesAreCutAndKeptOnOneLine) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const struct {
    std::string value, shown;
  } kCases[] = {
      {"plain", "plain"},
      {"two\nlines", "two\\nlines"},
      {"tab\tand\rreturn\x1b", "tab\\tand\\rreturn\\x1b"},
      {"bad \xC0\xAF byte", "bad \\xc0\\xaf byte"},
      {std::string(64, 'x'), std::string(64, 'x')},
      {std::string(100000, 'x'), std::string(64, 'x') + ellipsis},
  };
  // The limit is 64 characters: exactly 64 pass unchanged, and a longer value is cut to 64 with an
  // ellipsis after them. Control characters and bytes that are not valid UTF-8 are written as
  // escapes, which keeps the message on one line.
  for (const auto& c : kCases) EXPECT_EQ(job::Echo(c.value), c.shown);
  // Characters are counted, not bytes: 64 two-byte letters are shown whole, then cut.
  std::string umlauts;
  for (int i = 0; i < 65; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(job::Echo(umlauts), umlauts.substr(0, 128) + ellipsis);
  EXPECT_EQ(job::Quoted("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(job::OneLine(std::string(100, 'y') + "\n"), std::string(100, 'y') + "\\n");
  try {
    // A number far too long for any built-in integer type has to be reported as out of range, not
    // wrapped into the range, and its echo is cut like other values.
    job::ParseWholeNumber("--copies", std::string(100000, '9'), 1, 999);
    ADD_FAILURE();
  } catch (const job::UsageError& e) {
    EXPECT_EQ(std::string(e.what()),
              "--copies " + std::string(64, '9') + ellipsis + " is out of range (give 1 to 999)");
  }
}

TEST(JobWords, TextValuesAreOnceForAllOrOncePerLine) {
  const struct {
    std::vector<std::string> texts, fonts, sizes, colors, places;
    const char* refusal;  // null: taken
  } kCases[] = {
      {{"a", "b"}, {"DejaVu Sans"}, {}, {}, {}, nullptr},
      {{"a", "b"}, {"DejaVu Sans", "DejaVu Sans Mono"}, {}, {}, {}, nullptr},
      // A font that is not installed would print in another one.
      {{"a"}, {"DejaVu Sanz"}, {}, {}, {}, "--font \"DejaVu Sanz\" is not an installed font"},
      {{"a", "b"},
       {"A", "B", "C"},
       {},
       {},
       {},
       "3 --font values for 2 --text lines (give one for all lines, or one per line)"},
      {{"a", "b"}, {}, {"10", "12", "14"}, {}, {}, "3 --size values for 2 --text lines"},
      {{"a"}, {}, {}, {"red", "blue"}, {}, "2 --text-color values for 1 --text line "},
      {{"a"}, {}, {}, {}, {"1,1", "2,2"}, "2 --at values for 1 --text line"},
      {{"a", "b"}, {}, {}, {}, {"1,1"}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.refusal ? c.refusal : "taken");
    try {
      job::TextWords words;
      words.texts = c.texts;
      words.fonts = c.fonts;
      words.sizes = c.sizes;
      words.colors = c.colors;
      words.places = c.places;
      const auto lines = job::ParseTextLines(words);
      EXPECT_EQ(c.refusal, nullptr);
      EXPECT_EQ(lines.size(), c.texts.size());
    } catch (const job::UsageError& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
    }
  }
}

// ---- Device-mode files
// ---------------------------------------------------------------------------

TEST_F(JobTest, DevmodeFilesAreReadToTheirDeclaredSizeAndOnlyFromRegularFiles) {
  Bytes record(396 + 50, 0xAB);  // the record, then bytes that are not its own
  // Bytes 68 to 71 hold the two sizes, low byte first: 220 and 176, together 396. They replace
  // filler that would otherwise declare 0xABAB twice.
  record[68] = 220 & 0xFF;
  record[69] = 0;
  record[70] = 176;
  record[71] = 0;
  kelvra::test::WriteFile(Out("d.bin"), record.data(), record.size());
  const Bytes read = job::ReadDevmodeFile(Out("d.bin"));
  // The file has 446 bytes; the last 50 are left out because the declared sizes do not cover them.
  EXPECT_EQ(read, Bytes(record.begin(), record.begin() + 396));

  Bytes huge = record;  // dmSize 0xFFFF + dmDriverExtra 0xFFFF
  // Added in 16 bits the two sizes would wrap to 65534 and pass the limit of 65536, so the sum has
  // to be formed in a wider type.
  huge[68] = huge[69] = huge[70] = huge[71] = 0xFF;
  kelvra::test::WriteFile(Out("huge.bin"), huge.data(), huge.size());
  ASSERT_EQ(mkfifo(Out("pipe").c_str(), 0600), 0);
  fs::create_directory(Out("folder"));
  const struct {
    std::string path, message;
  } kRefused[] = {
      {"/dev/zero", "/dev/zero: cannot be read: it is not a regular file"},
      {Out("pipe"), Out("pipe") + ": cannot be read: it is not a regular file"},
      {Out("folder"), Out("folder") + ": cannot be read: it is a folder"},
      {Out("huge.bin"), Out("huge.bin") + ": declares dmSize 65535 + dmDriverExtra 65535 = "
                                          "131070 bytes, more than a device mode may hold (65536 "
                                          "bytes)"},
  };
  // The kind of file must be settled before reading: /dev/zero never ends, and opening a pipe that
  // has no writer would normally wait.
  for (const auto& c : kRefused) {
    try {
      job::ReadDevmodeFile(c.path);
      ADD_FAILURE() << c.path;
    } catch (const job::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// ---- What the render module will print with -------------------------------------------------

// The printer's data as the interface module stores it, and a document's marks, against the
// colour, halftone and mirror that the render module takes for them (worked out from how it reads
// printer data: the record "PrinterData" when its size is stored and not 0, as far as it reaches;
// else the single values; the document's marked settings over either).
TEST(JobRenderSettings, AreThePrintersDataWithTheDocumentsMarksOverThem) {
  namespace dm = kelvra::test::dm;
  namespace item = kelvra::test::item;
  struct Value {
    const char16_t* name;
    Bytes bytes;
  };
  auto dword = [](const char16_t* name, uint32_t v) {
    Bytes b(4);
    kelvra::test::Put32(b, 0, v);
    return Value{name, b};
  };
  // A properties record of `size` bytes (40 in full) with monoColor and dither set.
  auto record = [](size_t size, uint32_t monoColor, uint32_t dither) {
    Bytes full = kelvra::test::PropertiesRecord(monoColor, 3, dither, 1);
    full.resize(size);
    return Value{u"PrinterData", full};
  };
  struct Case {
    const char* what;
    std::vector<Value> data;
    std::vector<std::tuple<uint32_t, size_t, uint32_t>> marks;  // item bit, field, value
    bool color;
    int halftone;
    bool mirror;
  };
  const Case cases[] = {
      {"nothing stored, nothing marked", {}, {}, false, 0, false},
      {"the single values",
       {dword(u"MonoColor", 1), dword(u"Dither", 3), dword(u"Mirror", 1)},
       {},
       true,
       3,
       true},
      {"the record wins over the single values",
       {dword(u"PrinterDataSize", 40), record(40, 1, 2), dword(u"MonoColor", 0),
        dword(u"Dither", 4)},
       {},
       true,
       2,
       false},
      {"a size of 0 leaves the record unread",
       {dword(u"PrinterDataSize", 0), record(40, 1, 2), dword(u"Dither", 4)},
       {},
       false,
       4,
       false},
      {"a short record reads as zeros beyond its end",
       {dword(u"PrinterDataSize", 12), record(12, 1, 2), dword(u"Dither", 4)},
       {},
       true,
       0,
       false},
      {"the document's marks over the record",
       {dword(u"PrinterDataSize", 40), record(40, 1, 2), dword(u"Mirror", 1)},
       {{item::kMonoColor, dm::kMonoColor, 0},
        {item::kDither, dm::kDither, 1},
        {item::kMirror, dm::kMirror, 0}},
       false,
       1,
       false},
      {"the document's marks over the single values",
       {dword(u"MonoColor", 0), dword(u"Dither", 0)},
       {{item::kMonoColor, dm::kMonoColor, 1}, {item::kMirror, dm::kMirror, 1}},
       true,
       0,
       true},
      {"settings the document does not mark are not taken",
       {dword(u"MonoColor", 1), dword(u"Dither", 2)},
       {{item::kDarkness, dm::kMonoColor, 0}, {item::kCopies, dm::kDither, 4}},
       true,
       2,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvra::test::TempStore store;
    const ULONG blocks = KvEngLiveBlocks(0);
    kelvra::test::Printer admin(true);
    ASSERT_TRUE(admin.ok());
    for (const Value& v : c.data) {
      const DWORD type = std::u16string_view(v.name) == u"PrinterData" ? REG_BINARY : REG_DWORD;
      ASSERT_EQ(
          SetPrinterDataW(admin.get(), const_cast<LPWSTR>(v.name), type,
                          const_cast<BYTE*>(v.bytes.data()), static_cast<DWORD>(v.bytes.size())),
          0u);
    }
    kelvra::test::DevmodeBuilder doc =
        kelvra::test::DevmodeBuilder::Application(u"Plate(40mmX150mm)");
    for (const auto& [bit, field, value] : c.marks) doc.Mark(bit, field, value);
    kelvra::test::Printer user;
    ASSERT_TRUE(user.ok());
    const job::RenderSettings settings = job::ReadRenderSettings(user.get(), doc.bytes());
    EXPECT_EQ(settings.color, c.color);
    EXPECT_EQ(settings.halftone, c.halftone);
    EXPECT_EQ(settings.mirror, c.mirror);
    EXPECT_EQ(KvEngLiveBlocks(0), blocks);  // the record read was given back
  }
}

}  // namespace
