// kelvra cups ppd|install|remove: the plate printer as a CUPS queue.
//
// `cups ppd -o FILE` writes the queue's PPD from the driver itself: the document property sheet
// of a fresh store of its own (the driver's captions, choices and defaults, and its built-in
// plates, whatever the user's store holds) run by the scripted front end and cancelled, and the
// plates' exact sizes from the forms database.
//
// `cups install` does for a build tree what `cmake --install` does for an installed one: it
// writes the PPD under CUPS's model folder and puts the filter into CUPS's filter folder, as a
// symbolic link to the build's rastertokelvra (beside this command), which keeps finding its
// modules in the build's lib folder. CUPS runs a filter only when root owns it and the filter
// folder, neither is writable by group or others, and its unprivileged user can execute it and
// read the modules: install sets what it may (as root) and checks the rest, saying plainly what
// stops it.
// Then lpadmin adds the queue (default name Plate_Printer) for the device URI given, or for the
// first usb:// printer that `lpinfo -v` lists. An installed filter found in the filter folder (a
// regular file, from cmake --install) is used as it is. `cups remove` deletes the queue; the
// filter and the PPD stay for other queues. The CUPS clients reach the server that CUPS_SERVER
// names, else the system's.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cups/filter_access.h"
#include "cups/ppd_model.h"
#include "cups/ppd_writer.h"
#include "cups/temporary_folder.h"
#include "job/plates.h"
#include "job/printer.h"
#include "job/session.h"
#include "job/sheet.h"
#include "platform/compstui.h"
#include "platform/winddiui.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

#ifndef KELVRA_CUPS_SERVERBIN
#error "KELVRA_CUPS_SERVERBIN must name CUPS's ServerBin folder"
#endif
#ifndef KELVRA_CUPS_DATADIR
#error "KELVRA_CUPS_DATADIR must name CUPS's DataDir folder"
#endif

namespace kelvra::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPpdName = "kelvra-plate.ppd";
constexpr const char* kDefaultQueue = "Plate_Printer";

// The PPD text, from the document sheet of a fresh store's printer.
std::string DriverPpd() {
  cups::TemporaryFolder folder("kelvra-ppd");
  job::Session session(job::Environment{folder.File("spooler.db"), ""});
  const std::string printer = session.ResolvePrinter("");
  // Administration, so the first sheet installs the built-in plates.
  const job::PrinterHandle h = job::OpenPrinter(printer, job::Access::kAdminister);
  const ui::SheetReport sheet =
      job::RunDocumentSheet(session, printer, h.get(), {ui::Action::Cancel()});
  if (sheet.status < 0) {
    throw CliError("the driver's document sheet could not be opened: " + job::OneLine(sheet.error));
  }
  std::vector<cups::DriverPlate> plates;
  for (const job::Plate& p : job::ReadPlates(session, h.get())) {
    plates.push_back(cups::DriverPlate{p.name, p.size.cx, p.size.cy, p.builtin});
  }
  try {
    return cups::MakePpd(cups::ModelFromSheet(sheet, plates));
  } catch (const std::exception& e) {
    throw CliError(std::string("the PPD cannot be written: ") + e.what());
  }
}

void WritePpd(const std::string& path, const std::string& text) {
  WriteOutputFile(path, text.data(), text.size());
}

// The folder of this executable.
std::string ExecutableFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw CliError("cannot find the kelvra executable: " + ec.message());
  return exe.parent_path().string();
}

// Queue names as CUPS takes them, kept to words that need no quoting anywhere.
void CheckQueueName(const std::string& queue) {
  const bool ok = !queue.empty() && queue.size() <= 127 && queue[0] != '-' &&
                  queue.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                      "0123456789_-.") == std::string::npos;
  if (!ok) {
    throw UsageError("--queue \"" + queue +
                     "\" is not a queue name (give up to 127 letters, digits, '_', '-' or '.')");
  }
}

void CheckDeviceUri(const std::string& uri) {
  const size_t colon = uri.find(':');
  const bool ok = colon != std::string::npos && colon > 0 &&
                  uri.find_first_of(" \t\r\n") == std::string::npos &&
                  uri.substr(0, colon).find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos;
  if (!ok) throw UsageError("--device-uri \"" + uri + "\" is not a URI (e.g. usb://...)");
}

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a CUPS client with its arguments as given (no shell); stdout is read back, stderr passes.
Ran RunClient(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw CliError("cannot run " + argv[0] + ": " + std::strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) throw CliError("cannot run " + argv[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // lpadmin and lpinfo live in the system's folders, which a user's PATH may not hold.
    const std::string sbin = "/usr/sbin/" + argv[0];
    execv(sbin.c_str(), args.data());
    _exit(127);
  }
  close(fds[1]);
  Ran ran;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) ran.out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  if (ran.status == 127) throw CliError(argv[0] + " cannot be run: is CUPS installed?");
  return ran;
}

// The first usb:// device of "direct usb://... " lines.
std::string FirstUsbDevice() {
  const Ran ran = RunClient({"lpinfo", "--include-schemes", "usb", "-v"});
  if (ran.status != 0) throw CliError("lpinfo -v failed; give the printer with --device-uri URI");
  size_t at = 0;
  while (at < ran.out.size()) {
    const size_t end = ran.out.find('\n', at);
    const std::string line = ran.out.substr(at, end == std::string::npos ? end : end - at);
    const size_t uri = line.find("usb://");
    if (uri != std::string::npos) return line.substr(uri);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  throw CliError("lpinfo -v lists no usb:// printer; give the printer with --device-uri URI");
}

// Makes `link` a symbolic link to `target`, replacing a link already there; a file or anything
// else under that name is refused.
void PlaceLink(const std::string& link, const std::string& target) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(link, ec);
  if (fs::exists(st) && !fs::is_symlink(st)) {
    throw CliError(link + " exists and is not a link; remove it first");
  }
  const std::string temporary = link + ".kelvra-" + std::to_string(getpid());
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary, ec);
  if (!ec) fs::rename(temporary, link, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw CliError("cannot place the filter " + link + ": " + ec.message());
  }
}

struct InstallArgs {
  std::string queue = kDefaultQueue;
  std::string deviceUri;
  std::string filterDir = std::string(KELVRA_CUPS_SERVERBIN) + "/filter";
  std::string modelDir = std::string(KELVRA_CUPS_DATADIR) + "/model";
};

void RunInstall(const InstallArgs& a) {
  CheckQueueName(a.queue);
  if (!a.deviceUri.empty()) CheckDeviceUri(a.deviceUri);

  // The filter: an installed one in the filter folder, else the build's, linked there.
  const std::string placed = a.filterDir + "/" + cups::kFilterName;
  struct stat st {};
  const bool installed = lstat(placed.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const std::string build = ExecutableFolder() + "/" + cups::kFilterName;
  const std::string filter = installed ? placed : build;
  if (!installed && access(build.c_str(), F_OK) != 0) {
    throw CliError("no filter " + build + " beside kelvra; build the project first");
  }
  if (!installed) {
    const std::string why = cups::MakeFilterRunnable(filter);
    if (!why.empty()) throw CliError(why);
  }
  const std::string libs = fs::path(filter).parent_path().parent_path().string() + "/lib";
  std::vector<std::string> readable;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(libs, ec)) {
    if (e.path().extension() == ".so") readable.push_back(e.path().string());
  }
  const std::string why = cups::CheckFilterAccess(filter, a.filterDir, readable);
  if (!why.empty()) throw CliError(why);

  const std::string deviceUri = a.deviceUri.empty() ? FirstUsbDevice() : a.deviceUri;

  // Both folders take files before anything is written: the PPD under the model folder, then
  // the filter, then the queue.
  const std::string ppdFolder = a.modelDir + "/kelvra";
  const char* asRoot = geteuid() != 0 ? "; run kelvra cups install as root" : "";
  fs::create_directories(ppdFolder, ec);
  if (ec) throw CliError("cannot make " + ppdFolder + ": " + ec.message() + asRoot);
  for (const std::string& folder : {ppdFolder, a.filterDir}) {
    if (access(folder.c_str(), W_OK) != 0) {
      throw CliError(folder + " cannot be written: " + std::strerror(errno) + asRoot);
    }
  }
  const std::string ppd = ppdFolder + "/" + kPpdName;
  WritePpd(ppd, DriverPpd());
  chmod(ppd.c_str(), 0644);
  if (!installed) PlaceLink(placed, build);

  const std::vector<std::string> lpadmin = {"lpadmin", "-p",      a.queue, "-E",
                                            "-v",      deviceUri, "-P",    ppd};
  if (RunClient(lpadmin).status != 0) {
    throw CliError("lpadmin could not add the queue " + a.queue + asRoot);
  }
  std::printf("queue %s prints to %s; filter %s%s, PPD %s\n", a.queue.c_str(), deviceUri.c_str(),
              placed.c_str(), installed ? "" : (" -> " + build).c_str(), ppd.c_str());
}

void RunRemove(const std::string& queue) {
  CheckQueueName(queue);
  if (RunClient({"lpadmin", "-x", queue}).status != 0) {
    throw CliError("lpadmin could not remove the queue " + queue);
  }
  std::printf("queue %s removed\n", queue.c_str());
}

}  // namespace

void AddCupsCommands(CLI::App& app, Cli&) {
  CLI::App* cups = app.add_subcommand("cups", "the plate printer as a CUPS queue");
  cups->require_subcommand(1);

  CLI::App* ppd = cups->add_subcommand(
      "ppd", "write the queue's PPD (from the driver's own plates and options)");
  auto output = std::make_shared<std::string>();
  ppd->add_option("-o,--output", *output, "the PPD file")->required();
  ppd->callback([output] { WritePpd(*output, DriverPpd()); });

  CLI::App* install =
      cups->add_subcommand("install", "put the filter and the PPD in place and add the queue");
  auto a = std::make_shared<InstallArgs>();
  install->add_option("--queue", a->queue, "the queue's name (default Plate_Printer)");
  install->add_option("--device-uri", a->deviceUri,
                      "where the printer is (default: the first usb:// printer of lpinfo -v)");
  install->add_option("--filter-dir", a->filterDir, "CUPS's filter folder")->capture_default_str();
  install->add_option("--model-dir", a->modelDir, "CUPS's model folder")->capture_default_str();
  install->callback([a] { RunInstall(*a); });

  CLI::App* remove = cups->add_subcommand("remove", "remove the queue");
  auto queue = std::make_shared<std::string>(kDefaultQueue);
  remove->add_option("--queue", *queue, "the queue's name (default Plate_Printer)");
  remove->callback([queue] { RunRemove(*queue); });
}

}  // namespace kelvra::cli
