// Characters no installed font has (see text_findings-private.h).
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "job/text_findings-private.h"
#include "job/words.h"
#include "platform/engine/textout.h"

namespace kelvra::job {
namespace {

// Builds one finding for each distinct pair of text and face for which MissingChars reports
// characters. TextFindings walks the pages in order and drops repeated pairs through one set
// shared by all pages, so the first occurrence decides the line number in the message. CodePoint
// writes each character in hex, padded to at least four digits.
std::string CodePoint(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", c);
  return text;
}

}  // namespace

std::vector<Finding> TextFindings(const std::vector<CheckedPage>& pages) {
  std::vector<Finding> findings;
  std::set<std::pair<std::string, std::string>> seen;  // (text, face)
  for (const CheckedPage& page : pages) {
    // Starts again on each page and counts text operations alone. It goes up before the duplicate
    // check, so a skipped text still takes its number.
    int line = 0;
    for (const engine::DrawOp& op : page.page.ops) {
      const auto* text = std::get_if<engine::TextOp>(&op);
      if (text == nullptr) continue;
      ++line;
      if (!seen.emplace(text->text, text->face).second) continue;
      const std::vector<uint32_t> missing = engine::MissingChars(text->face, text->text);
      if (missing.empty()) continue;
      std::string chars;
      for (size_t i = 0; i < missing.size(); ++i) {
        // Three characters read "U+4E00, U+4E01 and U+4E02"; two are joined by " and " alone.
        chars += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + CodePoint(missing[i]);
      }
      Finding f;
      f.kind = FindingKind::kMissingCharacter;
      f.what = "the text " + Quoted(text->text);
      f.amount = chars;
      char query[32];
      // The list is not empty here, so a first element exists. The query takes the bare hex
      // digits, without "U+".
      std::snprintf(query, sizeof query, "%04X", missing[0]);
      f.hint = "leave " + std::string(missing.size() == 1 ? "it" : "them") +
               " out, or install a font that has " + (missing.size() == 1 ? "it" : "them") +
               " (fc-list ':charset=" + query + "' lists the fonts that have the first)";
      f.message = "the job: " + f.what + " (line " + std::to_string(line) +
                  "): no installed font has " + chars +
                  (missing.size() == 1 ? ", which prints as a box" : ", which print as boxes") +
                  "; hint: " + f.hint;
      findings.push_back(std::move(f));
    }
  }
  return findings;
}

}  // namespace kelvra::job
