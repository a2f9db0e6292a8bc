// Plate names as people type them, through `kelvra forms add` and through the printer
// application's Plates page: the same names are taken or refused, with the same words, and what
// is taken is kept whole. The stored name is read from the store's forms table with SQLite
// itself; the expected one is the typed name followed by the size, as the New Plate dialog
// writes it ("NAME(40mmX150mm)").
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::FormEncode;
using kelvra::test::HttpRequest;
using kelvra::test::HttpResponse;

struct Case {
  const char* why;
  std::string typed;
  const char* refusal;  // nullptr: taken, as typed + "(40mmX150mm)"
};

const Case kCases[] = {
    {"a short name", "Tag", nullptr},
    {"the longest name: 19 characters and the 12 of the size fill the 31", "ABCDEFGHIJKLMNOPQRS",
     nullptr},
    {"one character more", "ABCDEFGHIJKLMNOPQRST",
     "has 20 characters: a plate name has at most 19, as the size"},
    {"the 50 characters the dialog's edit takes", std::string(50, 'n'),
     "has 50 characters: a plate name has at most 19"},
    {"letters of the Western European code page",
     "\xC3\x9Cn\xC3\xAF"
     "c\xC3\xB6"
     "d\xC3\xA9",
     nullptr},  // Ünïcödé
    {"the euro sign, which the code page has at 0x80",
     "\xE2\x82\xAC"
     "uro",
     nullptr},
    {"a check mark and Japanese",
     "\xC3\x9Cn\xC3\xAF"
     "c\xC3\xB6"
     "d\xC3\xA9\xE2\x9C\x93\xE5\x90\x8D",
     "holds \"\xE2\x9C\x93\" (U+2713), which a plate name cannot keep"},
    {"a character beyond the first plane", "Smile\xF0\x9F\x98\x80",
     "holds \"\xF0\x9F\x98\x80\" (U+1F600), which a plate name cannot keep"},
    {"a newline", "Two\nLines", "holds a control character (U+000A)"},
    {"a tab", "Tab\tbed", "holds a control character (U+0009)"},
};

std::string Stored(const std::string& typed) {
  return typed + "(40mmX150mm)";
}

// The names of the store's forms, read with SQLite.
std::set<std::string> FormNames(const std::string& storePath) {
  std::set<std::string> names;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM forms", -1, &s, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
    names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  sqlite3_close_v2(db);
  return names;
}

// Every accepted name is stored whole; no refused one left a trace in the forms: no name cut
// short (each plate name ends with its size, a name of n's is the 50-character case cut), no
// character turned into "?", no control character.
void ExpectStoredWhole(const std::set<std::string>& names) {
  for (const Case& c : kCases) {
    if (c.refusal == nullptr) EXPECT_EQ(names.count(Stored(c.typed)), 1u) << c.why;
  }
  for (const std::string& n : names) {
    if (n.find("mm") != std::string::npos) EXPECT_EQ(n.back(), ')') << n;
    EXPECT_EQ(n.find('?'), std::string::npos) << n;
    EXPECT_NE(n.rfind("nnn", 0), 0u) << n;
    for (char ch : n) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << n;
  }
}

TEST(PlateNames, ThroughTheCommand) {
  kelvra::test::TempStore store;
  // The help states the rule where the name is typed.
  const kelvra::test::KelvraResult help =
      kelvra::test::RunKelvra(store, {"forms", "add", "--help"});
  EXPECT_NE(help.out.find("at most 19 characters; the size, as (40mmX150mm), is added to it"),
            std::string::npos)
      << help.out;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const kelvra::test::KelvraResult r = kelvra::test::RunKelvra(
        store, {"forms", "add", c.typed, "--width", "40", "--length", "150"});
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err.rfind("kelvra: plate name \"", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
      // One line, whatever the name held.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  ExpectStoredWhole(FormNames(store.path()));
}

TEST(PlateNames, ThroughThePlatesPage) {
  AppServer app;
  std::string error;
  ASSERT_TRUE(app.Start(&error)) << error;
  const HttpResponse page = HttpRequest(app.port(), "GET", "/Plate_Printer/plates");
  ASSERT_EQ(page.status, 200) << page.error;
  // The form states the rule and takes no more than the rule allows.
  EXPECT_NE(page.body.find("maxlength=\"19\""), std::string::npos);
  EXPECT_NE(page.body.find("at most 19 characters; the size, as (40mmX150mm), is added to it"),
            std::string::npos);
  const std::string marker = "name=\"session\" value=\"";
  const size_t at = page.body.find(marker) + marker.size();
  const std::string session = page.body.substr(at, page.body.find('"', at) - at);

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const HttpResponse r = HttpRequest(
        app.port(), "POST", "/Plate_Printer/plates", {},
        "session=" + session + "&action=add&name=" + FormEncode(c.typed) + "&width=40&length=150");
    ASSERT_EQ(r.status, 200) << r.error;
    if (c.refusal == nullptr) {
      EXPECT_NE(r.body.find("Added the plate &quot;" + Stored(c.typed) + "&quot;."),
                std::string::npos)
          << r.body.substr(0, 2000);
    } else {
      // The page shows the words the command gives, as HTML.
      std::string words = c.refusal;
      for (size_t q = words.find('"'); q != std::string::npos; q = words.find('"', q + 6)) {
        words.replace(q, 1, "&quot;");
      }
      EXPECT_NE(r.body.find(words), std::string::npos) << r.body.substr(0, 3000);
    }
  }
  ExpectStoredWhole(FormNames(app.stateDir() + "/spooler.db"));
}

}  // namespace
