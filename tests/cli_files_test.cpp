// The files of the kelvra command, run as a user runs it against a temporary store: every writer
// refuses what it must not replace, every reader of device-mode files takes regular files only,
// and no run leaves a temporary folder or the temporaries of a dead process behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_kelvra.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Result = kelvra::test::KelvraResult;

class CliFilesTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override { fs::create_directories(F("tmp")); }

  Result Run(std::vector<std::string> args) {
    return kelvra::test::SpawnKelvra(store_, std::move(args), {"KELVRA_", "TMPDIR="},
                                     {"KELVRA_STORE=" + store_.path(), "TMPDIR=" + F("tmp")});
  }
  std::string F(const std::string& name) const { return store_.File(name); }

  void ExpectOneErrorLine(const Result& r, int status, const std::string& mentions) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
  }
};

// A process id that is no longer in use: a child that has ended and been waited for.
pid_t DeadProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST_F(CliFilesTest, EveryWriterRefusesALinkAPipeAndADeviceAndLeavesThemAsTheyWere) {
  ASSERT_EQ(Run({"devmode", "default", "-o", F("d.bin")}).status, 0);
  ASSERT_EQ(Run({"print", "--text", "x", "-o", F("job.prn")}).status, 0);

  // The device: a node of the null device of our own where we may make one (as root), so that a
  // writer that replaced it would harm nothing; /dev/null itself otherwise, which a user that
  // may not make nodes cannot replace either.
  std::string device = F("null");
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  struct stat deviceBefore {};
  ASSERT_EQ(stat(device.c_str(), &deviceBefore), 0);
  fs::create_symlink(F("gone"), F("dangling"));
  ASSERT_EQ(mkfifo(F("pipe").c_str(), 0600), 0);
  const struct {
    std::string target, refusal;
  } kTargets[] = {
      {F("dangling"), "it is a symbolic link; name the file itself"},
      {F("pipe"), "it is not a regular file"},
      {device, "it is not a regular file"},
  };
  const std::vector<std::vector<std::string>> kWriters = {
      {"print", "--text", "x", "-o", "TARGET"},
      {"print", "--text", "x", "-o", F("new.prn"), "--preview", "TARGET"},
      {"print", "--text", "x", "-o", F("new.prn"), "--save-devmode", "TARGET"},
      {"devmode", "default", "-o", "TARGET"},
      {"devmode", "convert", F("d.bin"), "--to", "351", "-o", "TARGET"},
      {"sheet", "document", "--ok", "--devmode-out", "TARGET"},
      {"decode", F("job.prn"), "--png", "TARGET"},
  };
  for (const auto& writer : kWriters) {
    for (const auto& t : kTargets) {
      std::vector<std::string> args = writer;
      std::replace(args.begin(), args.end(), std::string("TARGET"), t.target);
      SCOPED_TRACE(testing::PrintToString(args));
      ExpectOneErrorLine(Run(args), 1, t.target + ": cannot be written: " + t.refusal);
      EXPECT_FALSE(fs::exists(F("new.prn")));
    }
  }
  EXPECT_TRUE(fs::is_symlink(F("dangling")));
  EXPECT_EQ(fs::read_symlink(F("dangling")), F("gone"));
  EXPECT_FALSE(fs::exists(F("gone")));
  EXPECT_TRUE(fs::is_fifo(F("pipe")));
  struct stat deviceAfter {};
  ASSERT_EQ(stat(device.c_str(), &deviceAfter), 0);
  EXPECT_TRUE(S_ISCHR(deviceAfter.st_mode));
  EXPECT_EQ(deviceAfter.st_rdev, deviceBefore.st_rdev);
  EXPECT_EQ(deviceAfter.st_ino, deviceBefore.st_ino);
  // Nothing else came: no temporaries beside the targets.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(store_.dir())) names.push_back(e.path().filename());
  for (const std::string& name : names) {
    EXPECT_EQ(name.find(".kelvra-"), std::string::npos) << name;
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

TEST_F(CliFilesTest, DevmodeFilesAreReadOnlyFromRegularFiles) {
  ASSERT_EQ(mkfifo(F("pipe").c_str(), 0600), 0);
  fs::create_directory(F("folder"));
  const struct {
    std::string file, refusal;
  } kInputs[] = {
      {"/dev/zero", "it is not a regular file"},
      {F("pipe"), "it is not a regular file"},
      {F("folder"), "it is a folder"},
  };
  const std::vector<std::vector<std::string>> kReaders = {
      {"devmode", "show", "FILE"},
      {"caps", "--devmode", "FILE"},
      {"devmode", "convert", "FILE", "--to", "current", "-o", F("out.bin")},
      {"print", "--text", "x", "--devmode", "FILE", "-o", F("job.prn")},
      {"sheet", "document", "--devmode-in", "FILE"},
  };
  for (const auto& reader : kReaders) {
    for (const auto& in : kInputs) {
      std::vector<std::string> args = reader;
      std::replace(args.begin(), args.end(), std::string("FILE"), in.file);
      SCOPED_TRACE(testing::PrintToString(args));
      const Result r = Run(args);
      ExpectOneErrorLine(r, 1, in.file + ": cannot be read: " + in.refusal);
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  EXPECT_FALSE(fs::exists(F("out.bin")));
  EXPECT_FALSE(fs::exists(F("job.prn")));
}

TEST_F(CliFilesTest, NoTemporaryFolderAndNoTemporariesOfADeadProcessAreLeft) {
  // The job needs no temporary folder: $TMPDIR may name none at all.
  const Result r = kelvra::test::SpawnKelvra(
      store_, {"print", "--text", "x", "-o", F("job.prn")}, {"KELVRA_", "TMPDIR="},
      {"KELVRA_STORE=" + store_.path(), "TMPDIR=" + F("no/such/folder")});
  EXPECT_EQ(r.status, 0) << r.err;

  // A run that was killed left its temporaries beside the preview; the next run removes them, and
  // leaves those of a process that still runs (this one).
  fs::create_directories(F("out"));
  const std::string dead =
      F("out/.p.png.kelvra-" + std::to_string(DeadProcess()) + "-0123456789ab");
  const std::string live = F("out/.p.png.kelvra-" + std::to_string(getpid()) + "-0123456789ab");
  kelvra::test::WriteFile(dead, "partial", 7);
  kelvra::test::WriteFile(live, "partial", 7);
  ASSERT_EQ(
      Run({"print", "--text", "x", "-o", F("out/job.prn"), "--preview", F("out/p.png")}).status, 0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::is_empty(F("tmp")));
}

}  // namespace
