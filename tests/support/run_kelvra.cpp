/*
 * Runs the built command with a filtered environment and hands back its exit status and output.
 * RunKelvra only picks the environment for SpawnKelvra, which sets up the output files, waits and
 * reads them back; StartKelvra does the actual spawn. Since output goes to files, nothing has to
 * be drained while the child runs, and the wait has no time limit. Whoever calls StartKelvra
 * directly must reap the child.
 */
#include "run_kelvra.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#ifndef KELVRA_BIN_DIR
#error "KELVRA_BIN_DIR must name the build's bin folder"
#endif

extern char** environ;

namespace kelvra::test {
namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

KelvraResult RunKelvra(const TempStore& store, std::vector<std::string> args,
                       const std::string& storePath) {
  // The '=' ends each prefix at the full name, so a variable such as KELVRA_STORE_X would stay.
  return SpawnKelvra(store, std::move(args), {"KELVRA_STORE=", "KELVRA_LIB_DIR="},
                     {"KELVRA_STORE=" + (storePath.empty() ? store.path() : storePath)});
}

pid_t StartKelvra(std::vector<std::string> args, const std::vector<std::string>& drop,
                  const std::vector<std::string>& add, const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool dropped = false;
    for (const std::string& prefix : drop) {
      // An empty prefix compares zero characters and would drop every variable.
      dropped = dropped || std::strncmp(*e, prefix.c_str(), prefix.size()) == 0;
    }
    if (!dropped) env.emplace_back(*e);
  }
  // Added after the filter, so `add` may set a variable that `drop` has just removed.
  env.insert(env.end(), add.begin(), add.end());
  args.insert(args.begin(), std::string(KELVRA_BIN_DIR) + "/kelvra");
  std::vector<char*> argv, envp;
  // Pointers are taken only after the program path is inserted, because that insertion moves the
  // strings.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

KelvraResult SpawnKelvra(const TempStore& store, std::vector<std::string> args,
                         const std::vector<std::string>& drop,
                         const std::vector<std::string>& add) {
  const std::string outPath = store.File("stdout.txt"), errPath = store.File("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  KelvraResult r;
  const pid_t pid = StartKelvra(std::move(args), drop, add, &actions);
  if (pid > 0) {
    int status = 0;
    // When the spawn fails this is skipped and r.status keeps its -1.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Read only after the child has been reaped, so its own writing is complete.
  r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  return r;
}

}  // namespace kelvra::test
