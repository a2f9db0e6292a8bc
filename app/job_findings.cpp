// The pre-flight findings of the printer's jobs (see job_findings.h).
#include "app/job_findings.h"

#include <deque>
#include <fstream>
#include <mutex>
#include <utility>

#include "app/job_reasons.h"
#include "app/state.h"
#include "job/words.h"
#include "platform/kernel/output_file.h"

namespace kelvra::app {
namespace {

constexpr size_t kKeptJobs = 200;

struct Kept {
  pappl_printer_t* printer;
  JobFindings findings;
};

std::mutex& KeptMutex() {
  static std::mutex mutex;
  return mutex;
}
std::deque<Kept>& KeptJobs() {
  static std::deque<Kept> kept;
  return kept;
}

std::string FindingsPath(pappl_printer_t* printer) {
  std::string path = PreviewPath(printer);
  const size_t dot = path.rfind(".png");
  if (dot != std::string::npos) path.erase(dot);
  return path + ".findings";
}

// One line of the file: no line break inside.
std::string Line(const std::string& text) {
  std::string line = job::OneLine(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

void RecordFindings(pappl_job_t* job, const std::vector<job::Finding>& findings) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  JobFindings kept;
  kept.jobId = papplJobGetID(job);
  kept.jobName = papplJobGetName(job) != nullptr ? papplJobGetName(job) : "";
  const char* spooled = papplJobGetFilename(job);
  for (const job::Finding& f : findings) {
    // The document named as the job names it, in IPP's words (job_reasons.h).
    kept.lines.push_back(
        Line(DescribeFailure(f.message, spooled != nullptr ? spooled : "", kept.jobName).message));
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", kept.lines.back().c_str());
  }
  if (!kept.lines.empty()) {
    const size_t n = kept.lines.size();
    papplJobSetMessage(job, "Printed with %s pre-flight finding%s: %s", std::to_string(n).c_str(),
                       n == 1 ? "" : "s", kept.lines.front().c_str());
    // PAPPL ends a job without looking at its warnings: the job says itself that it completed
    // with them (it has been sent whole by now).
    papplJobSetReasons(job,
                       static_cast<pappl_jreason_t>(PAPPL_JREASON_WARNINGS_DETECTED |
                                                    PAPPL_JREASON_JOB_COMPLETED_WITH_WARNINGS),
                       PAPPL_JREASON_NONE);
  }

  // The file beside the preview, written whole: the last job's, also when it has none.
  std::string text = std::to_string(kept.jobId) + "\n" + Line(kept.jobName) + "\n";
  for (const std::string& line : kept.lines) text += line + "\n";
  kernel::OutputFile file;
  if (!file.Open(FindingsPath(printer)) || !file.Write(text.data(), text.size()) ||
      !file.Commit()) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's findings cannot be kept: %s",
                file.error().c_str());
  }

  std::lock_guard<std::mutex> lock(KeptMutex());
  KeptJobs().push_back(Kept{printer, std::move(kept)});
  if (KeptJobs().size() > kKeptJobs) KeptJobs().pop_front();
}

std::optional<JobFindings> FindingsOfJob(pappl_printer_t* printer, int jobId) {
  std::lock_guard<std::mutex> lock(KeptMutex());
  for (const Kept& k : KeptJobs()) {
    if (k.printer == printer && k.findings.jobId == jobId) return k.findings;
  }
  return std::nullopt;
}

std::optional<JobFindings> LastJobFindings(pappl_printer_t* printer) {
  std::ifstream in(FindingsPath(printer));
  std::string id;
  JobFindings findings;
  if (!std::getline(in, id) || !std::getline(in, findings.jobName)) return std::nullopt;
  try {
    findings.jobId = std::stoi(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) findings.lines.push_back(line);
  }
  return findings;
}

}  // namespace kelvra::app
