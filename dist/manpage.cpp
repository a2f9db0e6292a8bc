// Manual pages in roff (see manpage.h).
#include "dist/manpage.h"

#include <cctype>

namespace kelvra::dist {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One line of running text; a line may not begin with a control character ('.' or '\'').
std::string Line(const std::string& text) {
  std::string escaped = EscapeRoff(text);
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
  return escaped + "\n";
}

// An argument of a macro line, in double quotes.
std::string Argument(const std::string& text) {
  std::string out = "\"";
  for (char c : EscapeRoff(text)) out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string EscapeRoff(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";  // a minus sign, so options can be searched and copied
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string WriteManPage(const Page& page) {
  std::string out;
  out += ".TH " + Argument(Upper(page.name)) + " " + std::to_string(page.section) + " \"\" " +
         Argument("Kelvra " + page.version) + " " +
         Argument(page.section == 8 ? "System Administration" : "User Commands") + "\n";
  out += ".SH NAME\n";
  out += EscapeRoff(page.name) + " \\- " + Line(page.summary);
  if (!page.synopsis.empty()) {
    out += ".SH SYNOPSIS\n";
    for (size_t i = 0; i < page.synopsis.size(); ++i) {
      if (i > 0) out += ".br\n";
      out += Line(page.synopsis[i]);
    }
  }
  for (const Section& section : page.sections) {
    if (section.subsection) {
      out += ".SS " + Argument(section.title) + "\n";
    } else {
      out += ".SH " + Argument(Upper(section.title)) + "\n";
    }
    for (size_t i = 0; i < section.paragraphs.size(); ++i) {
      if (i > 0) out += ".PP\n";
      out += Line(section.paragraphs[i]);
    }
    for (const Entry& entry : section.entries) {
      out += ".TP\n";
      out += "\\fB" + EscapeRoff(entry.term) + "\\fR\n";
      out += entry.text.empty() ? std::string("\\&\n") : Line(entry.text);
    }
  }
  return out;
}

}  // namespace kelvra::dist
