// The fault sweep: one whole job, failed at every point where the platform can fail it.
//
// The job is what `kelvra print --devmode FILE --color --plate P -o job.prn` does for two pages
// (a picture and a line of text on the first, a rectangle and a line of text on the second),
// through the job layer: Prepare makes the document's device mode with the sheet-less
// DrvDocumentPropertySheets (DM_COPY) from the application's (one that chose a density), and Run
// prints with the render module through the print host in one spooler job to the file.
//
// A clean run counts the fault points of each kind: kernel allocations, engine allocations, the
// engine calls that can be refused (palette, bitmap, surface lock), printer writes (failed, and
// taking none of the bytes while reporting success) and store operations. Then the job runs once
// per point with that one fault armed. After every run: no engine block, bitmap, palette, lock or
// device is left, the kernel's blocks and heaps and the spooler's handles are as before, no spooler
// job is open, the store holds exactly what it held before (every table, row by row, read with a
// connection of its own), and the job's folder holds no file but the store's, unless the run
// succeeded, in which case the job file decodes whole.
//
// A fault need not fail the job: a refused printer-data read leaves the driver on the printer's
// defaults, a refused lock of the text layer while text is drawn sends the text to the page, and
// the job prints. Such a job must be the clean run's job, byte for byte: a fault either fails the
// job or changes nothing of what it prints. The one exception is the render module's designed
// fall-back to the printer's own plate when the forms database cannot be read while the
// document's plate is looked up: then the job must be the one printed on the printer's plate.
//
// Of the writes (hundreds of points) the test runs a spread; KELVRA_SWEEP_ALL=1 runs every point
// (scripts/hardening/fault_sweep.sh). KELVRA_SWEEP_REPORT=FILE appends the counts of each kind
// to FILE.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoder.h"
#include "job/job.h"
#include "platform/engine/host.h"
#include "platform/engine_control.h"
#include "platform/kernel.h"
#include "platform/kernel_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "test_support.h"

namespace kelvra::test {
namespace {

// The plate the job chooses, the seventh built-in one; the printer's default is the first.
constexpr const char* kPlate = "Plate(40mmX150mm)";

// Every row of every table of the store file, as text, read with a connection of its own.
std::string DumpStore(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + path;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                     &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  }
  sqlite3_finalize(list);
  for (const std::string& table : tables) {
    out += "[" + table + "]\n";
    sqlite3_stmt* rows = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
      out += "cannot read\n";
      continue;
    }
    while (sqlite3_step(rows) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(rows); ++c) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(rows, c));
        const int n = sqlite3_column_bytes(rows, c);
        char hex[3];
        for (int i = 0; i < n; ++i) {
          std::snprintf(hex, sizeof hex, "%02x", p[i]);
          out += hex;
        }
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(rows);
  }
  sqlite3_close(db);
  return out;
}

std::set<std::string> FolderFiles(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

struct Counts {
  ULONG engineBlocks, bitmaps, palettes, locks, devices;
  DWORD kernelBlocks, kernelHeaps, handles, jobs;
  friend bool operator==(const Counts&, const Counts&) = default;
};

Counts Live() {
  return Counts{KvEngLiveBlocks(0),  KvEngLiveBitmaps(),     KvEngLivePalettes(),
                KvEngLiveLocks(),    KvEngLiveDevices(),     KvKernelLiveBlocks(),
                KvKernelLiveHeaps(), KvSpoolerOpenHandles(), KvSpoolerOpenJobs()};
}

std::string Describe(const Counts& c) {
  char text[200];
  std::snprintf(text, sizeof text,
                "engine blocks %lu, bitmaps %lu, palettes %lu, locks %lu, devices %lu, kernel "
                "blocks %lu, heaps %lu, spooler handles %lu, jobs %lu",
                static_cast<unsigned long>(c.engineBlocks), static_cast<unsigned long>(c.bitmaps),
                static_cast<unsigned long>(c.palettes), static_cast<unsigned long>(c.locks),
                static_cast<unsigned long>(c.devices), static_cast<unsigned long>(c.kernelBlocks),
                static_cast<unsigned long>(c.kernelHeaps), static_cast<unsigned long>(c.handles),
                static_cast<unsigned long>(c.jobs));
  return text;
}

// A fault kind: how many points a clean run has, and how to arm the nth of them.
struct FaultKind {
  const char* name;
  std::function<ULONG()> count;
  std::function<void(ULONG nth)> arm;
  bool spread = false;  // hundreds of points: the regular test runs a spread of them
};

const FaultKind kKinds[] = {
    {"kernel allocation", [] { return ULONG(KvKernelAllocationCount()); },
     [](ULONG n) { KvKernelFailAllocation(n); }},
    {"engine allocation", [] { return KvEngAllocCalls(0); }, [](ULONG n) { KvEngFailAlloc(n, 0); }},
    {"EngCreatePalette", [] { return KvEngCreatePaletteCalls(); },
     [](ULONG n) { KvEngFailCreatePalette(n); }},
    {"EngCreateBitmap", [] { return KvEngCreateBitmapCalls(); },
     [](ULONG n) { KvEngFailCreateBitmap(n); }},
    {"EngLockSurface", [] { return KvEngLockSurfaceCalls(); },
     [](ULONG n) { KvEngFailLockSurface(n); }},
    {"failed write", [] { return KvEngWriteCalls(); }, [](ULONG n) { KvEngFailWrite(n); }, true},
    {"short write", [] { return KvEngWriteCalls(); }, [](ULONG n) { KvEngShortWrite(n, 0); }, true},
    {"store operation", [] { return ULONG(KvSpoolerStoreOperations()); },
     [](ULONG n) { KvSpoolerFailStoreOperation(n); }},
};

// Faults that are whole states rather than one call: each is one more point.
struct FaultState {
  const char* name;
  std::function<void()> arm;
};

const FaultState kStates[] = {
    {"every printer-data read refused",
     [] { KvSpoolerFailPrinterDataRead(nullptr, -1, ERROR_ACCESS_DENIED); }},
    {"every printer-data write refused",
     [] { KvSpoolerFailPrinterDataWrite(nullptr, -1, ERROR_ACCESS_DENIED); }},
    {"forms database unreadable", [] { KvSpoolerSetFormsState(KV_FORMS_UNREADABLE); }},
    {"forms database fails the filling call", [] { KvSpoolerSetFormsState(KV_FORMS_FAIL_FILL); }},
};

class FaultSweepTest : public StoreTest {
 protected:
  void SetUp() override {
    session_ = std::make_unique<job::Session>(job::Environment{store_.path(), LibDir()});
    picture_ = std::make_shared<engine::Image>();
    picture_->width = 60;
    picture_->height = 40;
    picture_->stride = (3 * picture_->width + 3) / 4 * 4;
    picture_->pixels.assign(size_t(picture_->stride) * picture_->height, 255);
    for (int y = 0; y < picture_->height; ++y) {
      for (int x = 0; x < picture_->width; ++x) {
        uint8_t* p = picture_->pixels.data() + size_t(y) * picture_->stride + 3 * size_t(x);
        const int band = x / 15;  // red, green, blue, then a grey
        p[0] = band == 0 ? 255 : band == 3 ? 90 : 0;
        p[1] = band == 1 ? 255 : band == 3 ? 90 : 0;
        p[2] = band == 2 ? 255 : band == 3 ? 90 : 0;
      }
    }
    jobFile_ = store_.File("job.prn");
  }

  // The application's device mode, as `kelvra print --save-devmode` keeps it: the driver's, with
  // the density 5 chosen (and marked). The job brings it as pdmIn, so its merge counts.
  void MakeApplicationDevmode() {
    job::Choices choices;
    choices.density = 5;
    applicationDevmode_ = job::Prepare(*session_, choices).devmode;
    ASSERT_EQ(applicationDevmode_.size(), 396u);
  }

  // The whole job through the job layer, as `kelvra print --devmode FILE --color --plate P`
  // does it; true when it printed. Whatever happens, nothing of it stays open.
  bool RunJob(bool choosePlate) {
    job::Choices choices;
    choices.color = true;
    if (choosePlate) choices.plate = kPlate;
    choices.devmode = applicationDevmode_;
    engine::Page first, second;
    engine::ImageOp picture;
    picture.image = picture_;
    picture.at = POINTL{20, 20};
    first.ops.push_back(picture);
    first.ops.push_back(engine::TextOp{"Kelvra", "", 60, {255, 0, 0}, {20, 160}});
    second.ops.push_back(engine::RectOp{{10, 10, 200, 120}, {0, 0, 255}});
    second.ops.push_back(engine::TextOp{"page two", "", 50, {0, 0, 0}, {20, 220}});
    try {
      const job::Prepared prepared = job::Prepare(*session_, choices);
      job::Run(*session_, prepared, {first, second}, job::Destination::File(jobFile_), {});
      return true;
    } catch (const job::Error&) {
      return false;
    }
  }

  std::unique_ptr<job::Session> session_;
  std::shared_ptr<engine::Image> picture_;
  std::vector<uint8_t> applicationDevmode_;
  std::string jobFile_;
};

// Of a kind with more points than 3 x this, the sweep runs this many at each end and about as
// many spread between (all of them with KELVRA_SWEEP_ALL).
constexpr ULONG kSampleEnds = 8;

void ResetAllFaults() {
  KvEngResetFaults();
  KvSpoolerResetFaults();  // the kernel's too
}

TEST_F(FaultSweepTest, EveryFaultOfAWholeJobLeavesNothingBehind) {
  // A first run installs the built-in plates; from then on a job leaves the store as it is.
  // It prints the job on the printer's own plate, which is what the render module's fall-back
  // gives when it cannot read the forms database while it looks the document's plate up (and
  // then can, for the printer's plate): such a job is the one other outcome a fault may have.
  ResetAllFaults();
  MakeApplicationDevmode();
  ASSERT_TRUE(RunJob(false));
  const std::vector<uint8_t> onPrintersPlate = ReadFile(jobFile_);
  ASSERT_EQ(std::remove(jobFile_.c_str()), 0);

  const Counts before = Live();
  EXPECT_EQ(before.engineBlocks, 0u);
  const std::string store = DumpStore(store_.path());
  const std::set<std::string> files = FolderFiles(store_.dir());
  ASSERT_EQ(files.count("job.prn"), 0u);

  // The clean run: it prints, and tells how many points each kind of fault has.
  ResetAllFaults();
  ASSERT_TRUE(RunJob(true));
  std::vector<ULONG> points;
  for (const FaultKind& kind : kKinds) points.push_back(kind.count());
  {
    decoder::Job decoded;
    decoder::DecodeError error;
    ASSERT_TRUE(decoder::DecodeJob(ReadFile(jobFile_), &decoded, &error)) << error.what();
    ASSERT_EQ(decoded.pages.size(), 2u);
    EXPECT_GE(decoded.pages[0].planes.size(), 4u);            // red text and the picture's inks
    EXPECT_EQ(decoded.pages[0].planes[0].header.width, 472);  // 40 mm at 300 dots an inch
  }
  const std::vector<uint8_t> clean = ReadFile(jobFile_);
  ASSERT_EQ(std::remove(jobFile_.c_str()), 0);
  ASSERT_EQ(DumpStore(store_.path()), store);

  size_t fellBack = 0;
  auto check = [&](const std::string& what) {
    const bool printed = RunJob(true);
    ResetAllFaults();
    const Counts after = Live();
    EXPECT_TRUE(after == before) << what << ": " << Describe(after)
                                 << " (before: " << Describe(before) << ")";
    EXPECT_EQ(DumpStore(store_.path()), store) << what << ": the store changed";
    if (printed) {
      const std::vector<uint8_t> bytes = ReadFile(jobFile_);
      decoder::Job decoded;
      decoder::DecodeError error;
      EXPECT_TRUE(decoder::DecodeJob(bytes, &decoded, &error))
          << what << ": printed a job that does not decode: " << error.what();
      EXPECT_TRUE(bytes == clean || bytes == onPrintersPlate)
          << what << ": printed " << bytes.size() << " bytes unlike the clean run's "
          << clean.size();
      fellBack += bytes == onPrintersPlate ? 1 : 0;
      std::remove(jobFile_.c_str());
    }
    EXPECT_EQ(FolderFiles(store_.dir()), files) << what << ": files left in the job's folder";
    return printed;
  };

  // Every point, with KELVRA_SWEEP_ALL set; else, of a kind with many points (the writes), the
  // first and last kSampleEnds and an even spread between them, so the test runs in seconds.
  const bool all = std::getenv("KELVRA_SWEEP_ALL") != nullptr;
  auto chosen = [all](const FaultKind& kind, ULONG n, ULONG count) {
    if (all || !kind.spread || count <= 3 * kSampleEnds) return true;
    const ULONG stride = (count - 2 * kSampleEnds) / kSampleEnds + 1;
    return n <= kSampleEnds || n > count - kSampleEnds || n % stride == 0;
  };
  size_t total = 0, run = 0, printed = 0;
  std::string report;
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    const FaultKind& kind = kKinds[k];
    EXPECT_GT(points[k], 0u) << kind.name;
    size_t kindRun = 0, kindPrinted = 0;
    for (ULONG n = 1; n <= points[k]; ++n) {
      if (!chosen(kind, n, points[k])) continue;
      ResetAllFaults();
      kind.arm(n);
      ++kindRun;
      kindPrinted += check(std::string(kind.name) + " " + std::to_string(n)) ? 1 : 0;
    }
    total += points[k];
    run += kindRun;
    printed += kindPrinted;
    report += std::string(kind.name) + ": " + std::to_string(points[k]) + " points, " +
              std::to_string(kindRun) + " run, " + std::to_string(kindPrinted) +
              " printed anyway\n";
  }
  for (const FaultState& state : kStates) {
    ResetAllFaults();
    state.arm();
    const bool p = check(state.name);
    ++total;
    ++run;
    printed += p ? 1 : 0;
    report += std::string(state.name) + ": " + (p ? "printed anyway" : "refused") + "\n";
  }
  report += "fault points: " + std::to_string(total) + ", run: " + std::to_string(run) +
            ", printed anyway: " + std::to_string(printed) +
            " (of them on the printer's plate: " + std::to_string(fellBack) +
            "), failed cleanly: " + std::to_string(run - printed) + "\n";
  std::printf("%s", report.c_str());
  if (const char* path = std::getenv("KELVRA_SWEEP_REPORT")) {
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fputs(report.c_str(), f);
      std::fclose(f);
    }
  }
}

}  // namespace
}  // namespace kelvra::test
