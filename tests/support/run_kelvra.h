// Runs the built kelvra command as a user runs it, for the tests of its command groups.
//
// The child gets this process's environment without $KELVRA_STORE and $KELVRA_LIB_DIR, so it
// finds its store and its modules from the test only, plus KELVRA_STORE naming the store given.
// Its stdout and stderr go to "stdout.txt" and "stderr.txt" in the temporary store's folder
// (overwritten by the next run) and are read back whole.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace kelvra::test {

struct KelvraResult {
  int status = -1;  // the exit status; 128 when a signal ended it, -1 when it could not start
  std::string out, err;
};

// Runs <build>/bin/kelvra with args against store's store file, or against storePath when it
// is not empty.
KelvraResult RunKelvra(const TempStore& store, std::vector<std::string> args,
                       const std::string& storePath = "");

// The general form: the child gets this process's environment less every variable that begins
// with one of `drop` (e.g. "KELVRA_" or "TMPDIR="), plus the entries of `add` ("NAME=value").
// Output goes to the same two files in the store's folder.
KelvraResult SpawnKelvra(const TempStore& store, std::vector<std::string> args,
                         const std::vector<std::string>& drop, const std::vector<std::string>& add);

// Starts the command with SpawnKelvra's environment rule and its streams as `actions` set them,
// without waiting; the child's process id, or -1 when it could not start.
pid_t StartKelvra(std::vector<std::string> args, const std::vector<std::string>& drop,
                  const std::vector<std::string>& add, const posix_spawn_file_actions_t* actions);

}  // namespace kelvra::test
