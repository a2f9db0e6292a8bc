// A manual page in roff (the man macros), built from a program's own description of itself.
//
// A front end fills a Page from the table it parses its options with (the kelvra command walks
// its CLI11 commands, kelvra-app its settings table, the filter its page-header table) and
// WriteManPage turns it into the text that man(1) renders. Everything is escaped here: a
// description may hold any text ('-', '\', a '.' or '\'' at the start of a line) and comes out as
// written. Pure code, no I/O.
#pragma once

#include <string>
#include <vector>

namespace kelvra::dist {

// One entry of a list: a term in bold ("--plate NAME") and what it does.
struct Entry {
  std::string term;
  std::string text;
};

// A section: its paragraphs first, then its entries.
struct Section {
  std::string title;  // "OPTIONS", written in upper case; a subsection's title as it stands
  bool subsection = false;
  std::vector<std::string> paragraphs;
  std::vector<Entry> entries;
};

struct Page {
  std::string name;                   // "kelvra"
  int section = 1;                    // 1 for user commands, 8 for the administrator's
  std::string summary;                // the NAME line's text after "kelvra \- "
  std::string version;                // "0.1"
  std::vector<std::string> synopsis;  // one usage line each
  std::vector<Section> sections;      // DESCRIPTION, OPTIONS, ... in order
};

// Text with roff's special characters escaped, for a line of running text.
std::string EscapeRoff(const std::string& text);

// The whole page. The date is left out on purpose: the page then depends on the program alone,
// and a rebuild of the same sources gives the same bytes.
std::string WriteManPage(const Page& page);

}  // namespace kelvra::dist
