// OutputFile: whole-or-nothing writes beside the target, exclusive random temporaries, refused
// targets, and the clean-up of temporaries whose process is gone.
#include "platform/kernel/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using kelvra::kernel::OutputFile;

// Checks the writer by its effect on a real directory: each test gets a fresh one under /tmp,
// plants files, links or folders in it, drives OutputFile or WriteWholeFile, then looks at what is
// left. F turns a bare name into a path there, Put and Read move whole contents, and Entries lists
// the names. Tests compare that listing with an exact set, so a forgotten temporary fails them
// just as a missing target does.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/kelvra-output-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string F(const std::string& name) const { return dir_ + "/" + name; }
  // A file that cannot be opened reads as an empty string, so a comparison with non-empty text
  // also proves that the file exists.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Names starting with a dot are kept, because the temporaries have such names; the set makes the
  // order of readdir irrelevant.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
  }

  std::string dir_;
};

TEST_F(OutputFileTest, WritesWholeAndReplacesAnOldFile) {
  Put(F("out.prn"), "old contents");
  OutputFile file;
  ASSERT_TRUE(file.Open(F("out.prn"))) << file.error();
  // Until Commit the target keeps its old bytes and the temporary is private.
  struct stat st {};
  ASSERT_EQ(stat(file.temporaryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
  // random tail open.
  EXPECT_EQ(
      file.temporaryPath().rfind(dir_ + "/.out.prn.kelvra-" + std::to_string(getpid()) + "-", 0),
      0u)
      << file.temporaryPath();
  ASSERT_TRUE(file.Write("new ", 4));
  ASSERT_TRUE(file.Write("bytes", 5));
  EXPECT_EQ(Read(F("out.prn")), "old contents");
  ASSERT_TRUE(file.Commit()) << file.error();
  EXPECT_EQ(Read(F("out.prn")), "new bytes");
  ASSERT_EQ(stat(F("out.prn").c_str(), &st), 0);
  // With a umask of 022 this is 0644, so the temporary's 0600 must not survive into the finished
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~kelvra::kernel::CurrentUmask());
  EXPECT_EQ(Entries(), std::set<std::string>{"out.prn"});
}

TEST_F(OutputFileTest, AbortAndDestructionLeaveNothing) {
  {
    // This one goes out of scope with neither Commit nor Abort, which leaves the clean-up to the
    // destructor.
    OutputFile file;
    ASSERT_TRUE(file.Open(F("a.prn")));
    ASSERT_TRUE(file.Write("x", 1));
  }
  OutputFile file;
  ASSERT_TRUE(file.Open(F("b.prn")));
  file.Abort();
  // A second Abort must be harmless.
  file.Abort();
  EXPECT_TRUE(Entries().empty());
}

TEST_F(OutputFileTest, RefusesTargetsTheRenameWouldReplace) {
  // The link's target never exists, so a check that follows links would see a free name here.
  ASSERT_EQ(symlink(F("victim").c_str(), F("dangling").c_str()), 0);
  Put(F("victim2"), "keep me");
  ASSERT_EQ(symlink(F("victim2").c_str(), F("link").c_str()), 0);
  ASSERT_EQ(mkfifo(F("pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(F("folder").c_str(), 0700), 0);
  struct Case {
    std::string target;
    std::string says;
  } cases[] = {
      {F("dangling"), "it is a symbolic link; name the file itself"},
      {F("link"), "it is a symbolic link; name the file itself"},
      {F("pipe"), "it is not a regular file"},
      {F("folder"), "it is a folder"},
      {"/dev/null", "it is not a regular file"},
      {F("folder") + "/", "it names no file"},
      {F("missing/x.prn"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    OutputFile file;
    EXPECT_FALSE(file.Open(c.target)) << c.target;
    EXPECT_EQ(file.error(), c.target + ": cannot be written: " + c.says);
  }
  std::string error;
  EXPECT_FALSE(kelvra::kernel::WriteWholeFile(F("link"), "x", 1, &error));
  EXPECT_EQ(Read(F("victim2")), "keep me");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and fail on the absent victim.
  EXPECT_EQ(lstat(F("dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(access(F("victim").c_str(), F_OK), -1);
  EXPECT_EQ(Entries(), (std::set<std::string>{"dangling", "folder", "link", "pipe", "victim2"}));
}

TEST_F(OutputFileTest, PlantedPartialFilesAreNeverFollowed) {
  // Links planted under the names older writers used lead nowhere now.
  Put(F("victim"), "secret");
  ASSERT_EQ(chmod(F("victim").c_str(), 0600), 0);
  for (const char* name : {"job.prn.part", "job.prn.XXXXXX", ".job.prn.kelvra-1-000000000000"}) {
    ASSERT_EQ(symlink(F("victim").c_str(), F(name).c_str()), 0);
  }
  std::string error;
  ASSERT_TRUE(kelvra::kernel::WriteWholeFile(F("job.prn"), "job", 3, &error)) << error;
  EXPECT_EQ(Read(F("victim")), "secret");
  EXPECT_EQ(Read(F("job.prn")), "job");
}

TEST_F(OutputFileTest, TargetReplacedByALinkBeforeCommitIsRefused) {
  OutputFile file;
  ASSERT_TRUE(file.Open(F("out.prn")));
  ASSERT_TRUE(file.Write("x", 1));
  // The link appears after Open has accepted the name, so only a second check in Commit can catch
  // it.
  ASSERT_EQ(symlink("/dev/null", F("out.prn").c_str()), 0);
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(file.error(), F("out.prn") +
                              ": cannot be written: it is a symbolic link; name the "
                              "file itself");
  EXPECT_EQ(Entries(), std::set<std::string>{"out.prn"});
}

TEST_F(OutputFileTest, RemovesOnlyTemporariesOfProcessesThatAreGone) {
  // A process id that is surely gone: a child that has exited and been reaped.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is reaped, an exited child still holds its process id and would look alive.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  // The parent of the test serves as a running process other than the test itself.
  const std::string alive = std::to_string(getppid());
  const std::string stale = ".job.prn.kelvra-" + gone + "-0123456789ab";
  const std::string live = ".job.prn.kelvra-" + alive + "-0123456789ab";
  const std::string staleFolder = ".x.kelvra-" + gone + "-0123456789ab";
  // Each name misses the pattern in one way: four digits instead of twelve, capital hex digits, no
  // leading dot, or no process id at all.
  const std::string notOurs[] = {".job.prn.kelvra-" + gone + "-0123",  // too short
                                 ".job.prn.kelvra-" + gone + "-0123456789AB",
                                 "job.prn.kelvra-" + gone + "-0123456789ab", "job.prn.part"};
  Put(F(stale), "partial");
  Put(F(live), "partial");
  ASSERT_EQ(mkdir(F(staleFolder).c_str(), 0700), 0);
  for (const std::string& n : notOurs) Put(F(n), "user file");

  std::string error;
  // The target is other.prn while the stale name belongs to job.prn, so the clean-up must reach
  // beyond the target's own temporaries.
  ASSERT_TRUE(kelvra::kernel::WriteWholeFile(F("other.prn"), "x", 1, &error)) << error;
  // Only the stale file is absent; the folder stays although its name carries the dead process id.
  std::set<std::string> expected{live, staleFolder, "other.prn"};
  for (const std::string& n : notOurs) expected.insert(n);
  EXPECT_EQ(Entries(), expected);
}

}  // namespace
