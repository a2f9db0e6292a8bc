// The kelvra command's shared context: the job-layer session and whole-file output.
#include "tools/kelvra/cli.h"

#include "platform/kernel/output_file.h"

namespace kelvra::cli {

// The store path is read when the session is made, so storePath must be set before the first call;
// later changes do not reach the session.
job::Session& Cli::session() {
  if (session_ == nullptr) {
    job::Environment environment;
    environment.storePath = storePath;
    session_ = std::make_unique<job::Session>(environment);
  }
  return *session_;
}

void WriteOutputFile(const std::string& path, const void* data, size_t size) {
  std::string error;
  if (!kernel::WriteWholeFile(path, data, size, &error)) throw CliError(job::OneLine(error));
}

void WriteDevmodeFile(const std::string& path, const DEVMODEW* record) {
  // The size comes from the record itself, so the memory behind it must really hold that many
  // bytes.
  WriteOutputFile(path, record, size_t{record->dmSize} + record->dmDriverExtra);
}

}  // namespace kelvra::cli
