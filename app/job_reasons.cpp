// Why a job did not print (see job_reasons.h).
#include "app/job_reasons.h"

#include <map>

#include "job/settings_table.h"
#include "job/words.h"

namespace kelvra::app {
namespace {

// What the job layer says of a file it cannot read: its format, or its bytes.
constexpr const char* kFormatWords[] = {
    "not a PNG, JPEG, PDF or SVG file",
    "not PDF, PNG or JPEG",
    "damaged",
    "is empty",
    "cannot be read",
    "cannot be opened",
    "no PNG signature",
    "not the printer's byte stream",
};
// What it says of a document it reads but cannot print as asked.
constexpr const char* kUnprintableWords[] = {
    "too large", "the plate", "would hold", "the most", "page-ranges", "limit", "pages",
};

// Case-sensitive, so the word lists above have to match the spelling of the job layer's messages.
bool Says(const std::string& text, const char* words) {
  return text.find(words) != std::string::npos;
}

// The IPP attribute (with its value for a flag) of each command line option.
const std::map<std::string, std::string>& IppNames() {
  // Built on the first call, which C++ makes safe between threads, and only read afterwards, so no
  // lock is needed.
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> n{{"--pages", "page-ranges"}};
    for (const job::Setting& s : job::kSettings) {
      // Options of a setting without an IPP attribute stay out of the map, and WithIppNames leaves
      // them as they are.
      if (s.ippAttribute == nullptr) continue;
      const std::string attribute = s.ippAttribute;
      if (s.option != nullptr) n[s.option] = attribute;
      for (size_t i = 0; i < s.flags.size(); ++i) {
        // An empty flag marks a value that has no flag. It still takes up its index, because the
        // index gives the value: with lo 0 and hi 1, the flag at index 1 stands for 1 and a
        // boolean gets "=true".
        if (*s.flags[i] == '\0') continue;
        const int value = s.lo + static_cast<int>(i);
        std::string word;
        if (!s.ippValues.empty()) {
          // Indexed like the flags, so ippValues needs a word for each flag's position.
          word = s.ippValues[i];
        } else if (s.ippKind == job::IppKind::kBoolean) {
          word = value == s.hi ? "true" : "false";
        } else if (s.ippKind == job::IppKind::kOrientation) {
          word = value == job::kOrientationPortrait ? "portrait" : "landscape";
        }
        n[s.flags[i]] = word.empty() ? attribute : attribute + "=" + word;
      }
    }
    return n;
  }();
  return names;
}

bool OptionCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Each search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  // An empty string is found at every position and the loop would not end; ReportFailure passes
  // one when the job has no spool file.
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

}  // namespace

// Copies the text character by character and swaps whole option names on the way. An option the
// map does not know is copied unchanged.
std::string WithIppNames(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The two dashes must begin a word and be followed by a small letter, so neither "a--fit" nor
    // "---" counts as an option.
    const bool optionStart = text.compare(i, 2, "--") == 0 &&
                             (i == 0 || !OptionCharacter(text[i - 1])) && i + 2 < text.size() &&
                             text[i + 2] >= 'a' && text[i + 2] <= 'z';
    if (!optionStart) {
      out += text[i++];
      continue;
    }
    // Takes the longest run, so "--fit-x" is looked up whole and not as "--fit", while the full
    // stop in "--fit." ends the name.
    size_t end = i + 2;
    while (end < text.size() && OptionCharacter(text[end])) ++end;
    const std::string option = text.substr(i, end - i);
    const auto found = IppNames().find(option);
    out += found != IppNames().end() ? found->second : option;
    i = end;
  }
  return out;
}

JobFailure DescribeFailure(const std::string& what, const std::string& spoolFile,
                           const std::string& documentName, pappl_jreason_t reason) {
  std::string message = job::OneLine(what);
  ReplaceAll(&message, spoolFile, documentName.empty() ? "the document" : documentName);
  JobFailure failure;
  failure.message = WithIppNames(message);
  // A reason given by the caller wins, and the words are then not looked at.
  if (reason != PAPPL_JREASON_NONE) {
    failure.reason = reason;
    return failure;
  }
  // The format words are tried first: a line with both "damaged" and "pages" becomes
  // document-format-error.
  for (const char* words : kFormatWords) {
    if (Says(message, words)) {
      failure.reason = PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
      return failure;
    }
  }
  for (const char* words : kUnprintableWords) {
    if (Says(message, words)) {
      failure.reason = PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
      return failure;
    }
  }
  // With no match the reason stays PAPPL_JREASON_NONE, and ReportFailure then leaves the job's
  // reasons alone.
  return failure;
}

void ReportFailure(pappl_job_t* job, const std::string& what, pappl_jreason_t reason) {
  const char* spooled = papplJobGetFilename(job);
  const char* name = papplJobGetName(job);
  // Either pointer may be null, which a std::string cannot be built from.
  const JobFailure failure =
      DescribeFailure(what, spooled != nullptr ? spooled : "", name != nullptr ? name : "", reason);
  // The message can hold the sender's document name, so it is passed as an argument and never as
  // the format.
  papplJobSetMessage(job, "%s", failure.message.c_str());
  if (failure.reason != PAPPL_JREASON_NONE) {
    papplJobSetReasons(job, failure.reason, PAPPL_JREASON_NONE);
  }
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", failure.message.c_str());
}

}  // namespace kelvra::app
