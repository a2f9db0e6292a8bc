// kelvra-app's configuration file: what a file says, what it refuses, and how it meets the
// command line and the environment that systemd gives a service.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.h"
#include "app_server.h"
#include "process.h"
#include "test_support.h"

namespace {

using kelvra::app::ApplyConfig;
using kelvra::app::ParseConfig;

// Passing the length from the string means the bytes reach the file as they stand, with no end
// marker or newline added; a case that wants a last newline writes it itself.
void Write(const std::string& path, const std::string& text) {
  kelvra::test::WriteFile(path, text.data(), text.size());
}

// Turns an absent variable into a visible word, so a case can tell "not set" from "set to nothing"
// and a failed comparison prints something readable.
std::string Variable(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "<unset>";
}

// Every variable the file or systemd may set, cleared before and after each case.
class ConfigTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so values from the shell that runs the tests, or
  // from an earlier case, would otherwise decide what ApplyConfig does.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    // A variable that ApplyConfig starts to read or set has to be added here too, or its value
    // leaks from one case into the next.
    for (const char* name :
         {"KELVRA_APP_CONFIG", "KELVRA_APP_STATE", "KELVRA_APP_PRINTER_URI", "KELVRA_APP_PRINTERS",
          "KELVRA_APP_ADMIN_PASSWORD", "STATE_DIRECTORY", "CREDENTIALS_DIRECTORY"}) {
      unsetenv(name);
    }
  }
  // GoogleTest builds a new fixture object for each case, so files written through dir_ belong to
  // that case's own store.
  kelvra::test::TempStore dir_;
};

TEST(ConfigFile, ReadsSettingsAndSkipsCommentsAndBlankLines) {
  // One text holds several layouts at once: spaces around a whole line, no spaces around '=', a
  // carriage return before the newline, and a last line with no newline. The '\r' must not end up
  // in the value, so listen-hostname gives exactly "*".
  const auto lines = ParseConfig(
      "# a comment\n\n  server-port = 8631  \nlisten-hostname=*\r\nprinter-uri = socket://h:9100",
      "f.conf");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "server-port");
  EXPECT_EQ(lines[0].value, "8631");
  EXPECT_EQ(lines[1].name, "listen-hostname");
  EXPECT_EQ(lines[1].value, "*");
  EXPECT_EQ(lines[2].value, "socket://h:9100");
}

TEST(ConfigFile, RefusesWithTheFileTheLineAndWhatIsWrong) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"server-port = 1\nport = 2\n",
       "f.conf:2: unknown setting \"port\" (known: listen-hostname, server-port, log-file, "
       "log-level, state-directory, printer-uri, printer, admin-password-file)"},
      {"\nserver-port 8000\n",
       "f.conf:2: \"server-port 8000\" is not a setting (write name = value)"},
      {"log-level =\n", "f.conf:1: log-level has no value"},
      {"server-port = 1\n# x\nserver-port = 2\n", "f.conf:3: server-port is set twice"},
      // A printer line: a name, then its device URI; each name and each device once.
      {"printer = Front\n", "f.conf:1: printer Front has no device URI (write NAME URI)"},
      {"printer = Front desk socket://h:9100\n",
       "f.conf:1: printer Front: \"desk socket://h:9100\" is not a device URI (usb://..., "
       "socket://host:9100, file:///path)"},
      {"printer = Front h:9100\n",
       "f.conf:1: printer Front: \"h:9100\" is not a device URI (usb://..., socket://host:9100, "
       "file:///path)"},
      {"printer = Fr/ont socket://h:9100\n",
       "f.conf:1: printer name \"Fr/ont\" is not 1 to 127 letters, digits, '-', '_' or '.'"},
      {"printer = A socket://h:9100\nprinter = A socket://i:9100\n",
       "f.conf:2: the printer A is given twice"},
      {"printer = A socket://h:9100\n\nprinter = B socket://h:9100\n",
       "f.conf:3: the device socket://h:9100 is given to A already"},
      {"printer-uri = usb://x\nprinter = Plate_Printer socket://h:9100\n",
       "f.conf:2: the printer Plate_Printer is made by printer-uri already"},
      {"printer-uri = usb://x\nprinter = A usb://x\n",
       "f.conf:2: the device usb://x is given to printer-uri already"},
      {"printer = A usb://x\nprinter-uri = usb://x\n",
       "f.conf:2: the device usb://x is given to A already"},
      {"printer = Plate_Printer socket://h:9100\nprinter-uri = usb://x\n",
       "f.conf:2: printer-uri makes the printer Plate_Printer, which a printer line gives "
       "already"},
  };
  for (const Case& c : cases) {
    try {
      ParseConfig(c.text, "f.conf");
      // Reached only when ParseConfig returns without throwing. ADD_FAILURE does not end the test,
      // so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Printer lines are the one setting given more than once; they reach the server as one variable,
// unless the environment gives it, and the server reads them back the same.
TEST_F(ConfigTest, PrinterLinesBecomeTheListOfPrinters) {
  const std::string file = dir_.File("kelvra-app.conf");
  // The extra spaces after Front and the printer-uri line in the middle are deliberate: the list
  // must come out with one space between name and URI, in file order, and without the printer-uri
  // device.
  Write(file,
        "printer = Front   socket://192.0.2.1:9100\nprinter-uri = usb://x\n"
        "printer = Back_2 file:///tmp/back.prn\n");
  setenv("KELVRA_APP_CONFIG", file.c_str(), 1);
  // The returned arguments are ignored here; what matters is the variable that the call leaves in
  // this process's environment.
  ApplyConfig({"kelvra-app", "server"});
  EXPECT_EQ(Variable("KELVRA_APP_PRINTERS"),
            "Front socket://192.0.2.1:9100\nBack_2 file:///tmp/back.prn\n");
  const auto printers = kelvra::app::PrinterList(Variable("KELVRA_APP_PRINTERS"));
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[1].name, "Back_2");
  EXPECT_EQ(printers[1].uri, "file:///tmp/back.prn");
  // Replaces the value left by the first call. The second call reads the same file again and must
  // leave this one alone, even though it lacks a final newline.
  setenv("KELVRA_APP_PRINTERS", "Only usb://y", 1);  // the environment wins
  ApplyConfig({"kelvra-app", "server"});
  EXPECT_EQ(Variable("KELVRA_APP_PRINTERS"), "Only usb://y");
  // The variable is checked as the file is.
  try {
    kelvra::app::PrinterList("A usb://a\n\nA usb://b\n");
    ADD_FAILURE() << "a name given twice was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "line 3: the printer A is given twice");
  }
}

TEST(ConfigFile, TheInstalledFileSetsNothingAndEachExampleIsASetting) {
  const std::string text = kelvra::app::DefaultConfigText();
  // The text must parse without an error and yield no settings, so all its examples have to stay
  // commented out.
  EXPECT_TRUE(ParseConfig(text, "default").empty());
  // Uncommented, its example lines are the whole table.
  std::string uncommented;
  size_t at = 0;
  while (at < text.size()) {
    // The step to end + 1 below counts on the text ending in a newline, the last line included.
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // rfind with position 0 tests only the start of the line. An example is written "#name =
    // value", with no space after the '#', and loses that '#'; a line starting "# " is prose and
    // stays a comment even if it contains " = ".
    if (line.rfind("#", 0) == 0 && line.find(" = ") != std::string::npos &&
        line.rfind("# ", 0) != 0) {
      line = line.substr(1);
    }
    uncommented += line + "\n";
    at = end + 1;
  }
  const auto lines = ParseConfig(uncommented, "default");
  // Same size and same order together mean that each setting in the table has exactly one example.
  // A setting added to kConfigSettings needs its example at the matching place in the default
  // text. The examples are parsed together, so they must not clash with one another either.
  ASSERT_EQ(lines.size(), std::size(kelvra::app::kConfigSettings));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].name, kelvra::app::kConfigSettings[i].name);
  }
}

TEST_F(ConfigTest, TheFileAddsServerOptionsAndVariablesTheCommandLineAndEnvironmentLack) {
  const std::string file = dir_.File("kelvra-app.conf");
  // Only the first line of the file is the password; the space inside it is kept.
  Write(dir_.File("password"), "s3cret word\nsecond line\n");
  Write(file,
        "server-port = 8631\nlisten-hostname = 0.0.0.0\nlog-level = debug\n"
        "state-directory = /srv/state\nprinter-uri = socket://h:9100\n"
        "admin-password-file = " +
            dir_.File("password") + "\n");
  setenv("KELVRA_APP_CONFIG", file.c_str(), 1);
  setenv("KELVRA_APP_PRINTER_URI", "file:///dev/null", 1);  // the environment wins
  // Both spellings of an option are given, "-o" with a separate word and "-o" joined to its value,
  // and both must pass through unchanged.
  const std::vector<std::string> out =
      ApplyConfig({"kelvra-app", "server", "-o", "server-port=9000", "-olog-file=-"});
  // The file's server-port = 8631 is dropped because the command line already has 9000. The two
  // options it lacks are appended after the given arguments, while state-directory, printer-uri
  // and admin-password-file travel as variables and add no argument.
  const std::vector<std::string> expected = {"kelvra-app",
                                             "server",
                                             "-o",
                                             "server-port=9000",
                                             "-olog-file=-",
                                             "-o",
                                             "listen-hostname=0.0.0.0",
                                             "-o",
                                             "log-level=debug"};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(Variable("KELVRA_APP_STATE"), "/srv/state");
  EXPECT_EQ(Variable("KELVRA_APP_PRINTER_URI"), "file:///dev/null");
  EXPECT_EQ(Variable("KELVRA_APP_ADMIN_PASSWORD"), "s3cret word");
}

TEST_F(ConfigTest, OtherSubCommandsAndAMissingDefaultFileChangeNothing) {
  const std::string file = dir_.File("kelvra-app.conf");
  Write(file, "server-port = 8631\n");
  setenv("KELVRA_APP_CONFIG", file.c_str(), 1);
  const std::vector<std::string> status = {"kelvra-app", "status"};
  // The file is valid and named, yet its server-port must not be added, because the sub-command is
  // not "server".
  EXPECT_EQ(ApplyConfig(status), status);
  // An empty name reads no file at all.
  setenv("KELVRA_APP_CONFIG", "", 1);
  const std::vector<std::string> server = {"kelvra-app", "server"};
  EXPECT_EQ(ApplyConfig(server), server);
}

TEST_F(ConfigTest, UnderSystemdTheStateFolderAndTheCredentialAreTaken) {
  // The folder has to exist before Write can put the credential in it.
  mkdir(dir_.File("credentials").c_str(), 0700);
  Write(dir_.File("credentials/admin-password"), "from-credential\n");
  setenv("KELVRA_APP_CONFIG", "", 1);
  setenv("STATE_DIRECTORY", "/var/lib/kelvra-app", 1);
  setenv("CREDENTIALS_DIRECTORY", dir_.File("credentials").c_str(), 1);
  ApplyConfig({"kelvra-app", "server"});
  // No file is read in this case, so the state folder can only come from STATE_DIRECTORY and the
  // password from the file admin-password in the credentials folder.
  EXPECT_EQ(Variable("KELVRA_APP_STATE"), "/var/lib/kelvra-app");
  EXPECT_EQ(Variable("KELVRA_APP_ADMIN_PASSWORD"), "from-credential");

  // The unit's default credential when the file is missing is an empty line: no password.
  Clear();
  // The Clear above removes the password set by the first call; without it the check below would
  // see "from-credential". It also removes the inputs, which is why they are set again.
  Write(dir_.File("credentials/admin-password"), "\n");
  setenv("KELVRA_APP_CONFIG", "", 1);
  setenv("CREDENTIALS_DIRECTORY", dir_.File("credentials").c_str(), 1);
  ApplyConfig({"kelvra-app", "server"});
  EXPECT_EQ(Variable("KELVRA_APP_ADMIN_PASSWORD"), "<unset>");
}

TEST_F(ConfigTest, AFileThatIsNamedButMissingOrBrokenStopsTheStart) {
  struct Case {
    std::string text;  // empty: no file
    std::string message;
  } cases[] = {
      {"", dir_.File("named.conf") + ": the configuration file is missing"},
      {"colour = red\n", dir_.File("named.conf") + ":1: unknown setting \"colour\""},
      {"admin-password-file = " + dir_.File("nothing") + "\n",
       dir_.File("nothing") + ": the administrator's password file is missing"},
  };
  for (const Case& c : cases) {
    // Removes what the previous case wrote, so that a case with empty text really finds no file.
    // On the first round there is nothing to remove and the result is ignored.
    std::remove(dir_.File("named.conf").c_str());
    if (!c.text.empty()) Write(dir_.File("named.conf"), c.text);
    setenv("KELVRA_APP_CONFIG", dir_.File("named.conf").c_str(), 1);
    try {
      ApplyConfig({"kelvra-app", "server"});
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      // Compares only the beginning, since the message for an unknown setting goes on with the
      // list of known ones.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
    // A start that is refused must not leave a password behind in the environment.
    EXPECT_EQ(Variable("KELVRA_APP_ADMIN_PASSWORD"), "<unset>");
  }
}

}  // namespace

namespace {

// The application itself, started as the service starts it: settings from the file, the
// password from systemd's credential.
TEST(ConfiguredServer, TakesTheFileAndTheServicesCredential) {
  kelvra::test::TempStore dir;
  const std::string conf = dir.File("kelvra-app.conf");
  Write(conf, "# as installed, with two settings made\nlog-file = " + dir.File("configured.log") +
                  "\nlog-level = debug\n");
  mkdir(dir.File("credentials").c_str(), 0700);
  Write(dir.File("credentials/admin-password"), "from-the-credential\n");
  kelvra::test::AppServer server;
  std::string error;
  // The settings are handed to the server as its own environment, so this process's variables stay
  // as they are and the ConfigTest fixture is not needed.
  ASSERT_TRUE(server.Start(
      &error, {"KELVRA_APP_CONFIG=" + conf, "CREDENTIALS_DIRECTORY=" + dir.File("credentials")}))
      << error;
  // The log went where the file said; the password was taken (only its hash is kept).
  EXPECT_FALSE(kelvra::test::ReadFile(dir.File("configured.log")).empty());
  // Checks that the log was moved, not written twice: nothing may appear under this name in the
  // state folder.
  EXPECT_FALSE(kelvra::test::FileExists(server.File("state/kelvra-app.log")));
  EXPECT_TRUE(kelvra::test::FileExists(server.File("state/admin-password.hash")));
  server.Stop();
}

TEST(ConfiguredServer, ABrokenFileStopsTheStartNamingTheLine) {
  kelvra::test::TempStore dir;
  const std::string conf = dir.File("kelvra-app.conf");
  Write(conf, "server-port = 8000\nserver-port = 8001\n");
  kelvra::test::ProcessOptions options;
  // The state folder is named but not created, so that its absence can be checked after the run.
  options.env = {"KELVRA_APP_CONFIG=" + conf, "KELVRA_APP_STATE=" + dir.File("state")};
  const kelvra::test::ProcessResult r = kelvra::test::RunProcess({KELVRA_APP, "server"}, options);
  EXPECT_EQ(r.status, 1);
  // The whole error output is compared, so the program may print this one line and nothing else.
  EXPECT_EQ(r.err, "kelvra-app: " + conf + ":2: server-port is set twice\n");
  // The configuration has to be refused before the server creates its state folder; moving that
  // creation ahead of ApplyConfig would fail here.
  EXPECT_FALSE(kelvra::test::FileExists(dir.File("state")));
}

}  // namespace
