// kelvra cups ppd|install|remove: the plate printer as a CUPS queue.
//
// `cups ppd -o FILE` writes the queue's PPD from the driver itself: the document property sheet
// of a fresh store of its own (the driver's captions, choices and defaults, and its built-in
// plates, whatever the user's store holds) run by the scripted front end and cancelled, and the
// plates' exact sizes from the forms database; then the custom plates of the user's store (the
// store --store names) as it holds them now, each a page size of its own. With
// --driver-plates-only the user's store is not read (the PPD the build writes and the package
// installs).
//
// `cups install` adds a queue (default Plate_Printer) for the device URI given, or for the first
// usb:// printer that `lpinfo -v` lists, with the driver's PPD. The filter is the installed one
// when CUPS's filter folder holds it (from the package or cmake --install); from a build tree, the
// build's filter is copied there and its libraries and modules into <serverbin>/kelvra, where the
// copy's RPATH finds them. CUPS runs a filter only when it is a regular file that root owns and
// neither group nor others may write, in a folder of the same kind, and its unprivileged user can
// execute it and read what it loads: a filter that breaks a rule is refused as it is, never
// changed (a symbolic link, too: its target could be anything). The PPD is the installed one of
// the model folder, else written there; the queue itself is given the PPD with the store's custom
// plates, written again on every install, so an install over an existing queue brings the plates
// added since.
//
// What install made (the copies, the PPD, the folders, the queues) is recorded in
// <serverbin>/kelvra/installed. A queue that exists and is not recorded is someone else's:
// install refuses to change it unless told --replace (then it is recorded as ours); a recorded
// queue is given its device and the PPD again. `cups remove` removes only a recorded queue, and
// with the last one every file and folder install made; what it did not make stays. Both first
// check that the CUPS scheduler answers, naming the server and how to start it when it does not.
// The CUPS clients reach the server that CUPS_SERVER names, else the system's. Nothing runs
// through a shell: every client gets its arguments as given.
#include <cups/cups.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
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
#include "job/documents.h"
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

// The PPD text, from the document sheet of a fresh store's printer, with the custom plates of the
// user's store unless driverOnly. The custom plates are read first: the fresh store then takes
// the process's spooler over, so the user's session is not used after this.
std::string DriverPpd(Cli& cli, bool driverOnly) {
  std::vector<job::Plate> custom;
  if (!driverOnly) {
    for (const job::Plate& p : job::ListPlates(cli.session(), "")) {
      if (!p.builtin) custom.push_back(p);
    }
  }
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
  for (const job::Plate& p : custom) {
    plates.push_back(cups::DriverPlate{p.name, p.size.cx, p.size.cy, false});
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

// The files of a build tree that its filter loads, copied beside the copy of the filter: the
// platform's libraries, the driver's modules, the document readers and their child program.
constexpr const char* kPrivateFiles[] = {
    "libkelvra_kernel.so", "libkelvra_spooler.so", "libkelvra_spoolss.so",
    "libkelvra_engine.so", "libkelvra_ui.so",      "libkelvraprops.so",
    "libkelvrarender.so",  "libkelvra_readers.so", "kelvra-reader",
};

// The scheduler answers, or the message says which one and how to start it.
void CheckScheduler() {
  const Ran ran = RunClient({"lpstat", "-r"});
  if (ran.out.find("scheduler is running") != std::string::npos) return;
  const char* named = std::getenv("CUPS_SERVER");
  std::string server = cupsServer();
  if (!server.empty() && server[0] != '/') server += ":" + std::to_string(ippPort());
  if (named != nullptr && *named != 0) {
    server = named;
    throw CliError("the CUPS scheduler at " + server +
                   " (CUPS_SERVER) does not answer; start that cupsd, or unset CUPS_SERVER for "
                   "this machine's");
  }
  throw CliError("the CUPS scheduler (cupsd) is not running or cannot be reached at " + server +
                 "; start it with: systemctl start cups");
}

// What install made, kept in <serverbin>/kelvra/installed: one "queue NAME", "file PATH" or
// "folder PATH" a line. Folders are listed before what they hold.
struct Record {
  std::string path;
  std::vector<std::string> queues, files, folders;

  static Record Read(const std::string& path) {
    Record r;
    r.path = path;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return r;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
      throw CliError(path + " is not a regular file; kelvra cups keeps its record there");
    }
    const std::vector<uint8_t> bytes =
        job::ReadRegularFile(path, 1 << 20, "a record of kelvra cups");
    const std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const size_t space = line.find(' ');
      const std::string kind = line.substr(0, space);
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (value.empty() && !line.empty()) throw CliError(path + ": damaged line " + Quoted(line));
      if (kind == "queue") {
        r.queues.push_back(value);
      } else if (kind == "file") {
        r.files.push_back(value);
      } else if (kind == "folder") {
        r.folders.push_back(value);
      } else if (!line.empty()) {
        throw CliError(path + ": damaged line " + Quoted(line));
      }
    }
    return r;
  }

  static bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }
  static void Add(std::vector<std::string>& list, const std::string& item) {
    if (!Has(list, item)) list.push_back(item);
  }

  void Write() const {
    std::string text;
    for (const std::string& f : folders) text += "folder " + f + "\n";
    for (const std::string& f : files) text += "file " + f + "\n";
    for (const std::string& q : queues) text += "queue " + q + "\n";
    WriteOutputFile(path, text.data(), text.size());
    chmod(path.c_str(), 0644);
  }
};

// What one install run made, undone when the run fails before it is recorded.
struct Made {
  std::vector<std::string> files, folders;
  bool kept = false;
  ~Made() {
    if (kept) return;
    std::error_code ec;
    for (auto f = files.rbegin(); f != files.rend(); ++f) fs::remove(*f, ec);
    for (auto d = folders.rbegin(); d != folders.rend(); ++d) fs::remove(*d, ec);  // if empty
  }
};

void MakeFolder(const std::string& folder, Made& made, const char* asRoot) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec))) return;
  if (fs::exists(fs::symlink_status(folder, ec))) throw CliError(folder + " is not a folder");
  if (!fs::create_directory(folder, ec) || ec) {
    throw CliError("cannot make " + folder + ": " + ec.message() + asRoot);
  }
  chmod(folder.c_str(), 0755);
  made.folders.push_back(folder);
}

// Copies `from` to `to` whole (a temporary beside it, renamed), with `mode`.
void CopyFile(const std::string& from, const std::string& to, mode_t mode, const char* asRoot) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw CliError(from + " is not a regular file; build the project first");
  }
  const std::string temporary = to + ".kelvra-" + std::to_string(getpid());
  std::error_code ec;
  fs::remove(temporary, ec);
  fs::copy_file(from, temporary, ec);
  if (!ec && chmod(temporary.c_str(), mode) != 0) ec.assign(errno, std::generic_category());
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw CliError("cannot copy " + from + " to " + to + ": " + ec.message() + asRoot);
  }
}

// A filter already in the filter folder is used only as CUPS would run it: a regular file, not
// a symbolic link, executable, and (when we are root, as cupsd is) owned by root.
void CheckInstalledFilter(const std::string& filter) {
  struct stat st {};
  if (lstat(filter.c_str(), &st) != 0) throw CliError(filter + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) {
    throw CliError(filter +
                   " is a symbolic link; kelvra cups install uses only a filter installed as a "
                   "regular file (remove the link, then install again)");
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    throw CliError(filter + " is not a regular executable file; CUPS runs no such filter");
  }
  if (geteuid() == 0 && st.st_uid != 0) {
    throw CliError(filter + " is owned by user " + std::to_string(st.st_uid) +
                   ", not root; CUPS runs no filter that root does not own (it is left as it is)");
  }
}

bool QueueExists(const std::string& queue) {
  return RunClient({"lpstat", "-p", queue}).status == 0;
}

struct InstallArgs {
  std::string queue = kDefaultQueue;
  std::string deviceUri;
  std::string filterDir = std::string(KELVRA_CUPS_SERVERBIN) + "/filter";
  std::string modelDir = std::string(KELVRA_CUPS_DATADIR) + "/model";
  bool replace = false;
};

// <serverbin>/kelvra, beside the filter folder: the copies of a build tree and the record.
std::string OwnFolder(const std::string& filterDir) {
  return fs::path(filterDir).lexically_normal().parent_path().string() + "/kelvra";
}

void RunInstall(Cli& cli, const InstallArgs& a) {
  CheckQueueName(a.queue);
  if (!a.deviceUri.empty()) CheckDeviceUri(a.deviceUri);
  const char* asRoot = geteuid() != 0 ? "; run kelvra cups install as root" : "";
  CheckScheduler();
  // The queue's PPD, with the store's custom plates as they are now; written before anything is
  // put in place, so a store that cannot be read changes nothing.
  const std::string queuePpd = DriverPpd(cli, false);

  const std::string own = OwnFolder(a.filterDir);
  Record record = Record::Read(own + "/installed");
  const bool ours = Record::Has(record.queues, a.queue);
  if (!ours && QueueExists(a.queue) && !a.replace) {
    throw CliError("the queue " + a.queue +
                   " exists and was not made by kelvra cups install; it is left as it is (give "
                   "--replace to make it print to the plate printer, or another --queue)");
  }

  // The filter: the installed one, else the build's, copied with what it loads.
  const std::string placed = a.filterDir + "/" + cups::kFilterName;
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(placed, ec));
  const bool ourCopy = Record::Has(record.files, placed);
  const std::string build = ExecutableFolder();
  if (present && !ourCopy) CheckInstalledFilter(placed);
  const bool copy = !present || ourCopy;
  if (copy && access((build + "/" + cups::kFilterName).c_str(), F_OK) != 0) {
    throw CliError("no filter " + placed + " and none beside kelvra in " + build +
                   "; install the package (or cmake --install), or build the project");
  }
  const std::string deviceUri = a.deviceUri.empty() ? FirstUsbDevice() : a.deviceUri;

  Made made;
  std::vector<std::string> loads;  // what the filter loads, which CUPS's user must read
  if (copy) {
    if (access(a.filterDir.c_str(), W_OK) != 0) {
      throw CliError(a.filterDir + " cannot be written: " + std::strerror(errno) + asRoot);
    }
    MakeFolder(own, made, asRoot);
    const std::string libs = fs::path(build).parent_path().string() + "/lib";
    for (const char* name : kPrivateFiles) {
      const std::string to = own + "/" + name;
      const bool fresh = !fs::exists(fs::symlink_status(to, ec));
      CopyFile(libs + "/" + name, to,
               std::string(name).find(".so") != std::string::npos ? 0644 : 0755, asRoot);
      if (fresh) made.files.push_back(to);
      loads.push_back(to);
    }
    const bool fresh = !present;
    CopyFile(build + "/" + cups::kFilterName, placed, 0755, asRoot);
    if (fresh) made.files.push_back(placed);
  } else {
    MakeFolder(own, made, asRoot);  // for the record
  }
  const std::string why = cups::CheckFilterAccess(placed, a.filterDir, loads);
  if (!why.empty()) throw CliError(why);

  // The model folder's PPD: the installed one, else written there (the driver's plates only, as
  // the package's).
  const std::string ppdFolder = a.modelDir + "/kelvra";
  const std::string ppd = ppdFolder + "/" + kPpdName;
  const bool ppdInstalled =
      fs::is_regular_file(fs::symlink_status(ppd, ec)) && !Record::Has(record.files, ppd);
  if (!ppdInstalled) {
    MakeFolder(ppdFolder, made, asRoot);
    const bool fresh = !fs::exists(fs::symlink_status(ppd, ec));
    WritePpd(ppd, DriverPpd(cli, true));
    chmod(ppd.c_str(), 0644);
    if (fresh) made.files.push_back(ppd);
  }

  // Recorded before the queue is made, so a queue that lpadmin made is never unrecorded.
  for (const std::string& f : made.folders) Record::Add(record.folders, f);
  for (const std::string& f : made.files) Record::Add(record.files, f);
  Record::Add(record.queues, a.queue);
  record.Write();
  made.kept = true;

  // lpadmin hands the PPD to the scheduler, which keeps its own copy for the queue.
  cups::TemporaryFolder staged("kelvra-queue-ppd");
  const std::string stagedPpd = staged.File(kPpdName);
  WritePpd(stagedPpd, queuePpd);
  const std::vector<std::string> lpadmin = {"lpadmin", "-p",      a.queue, "-E",
                                            "-v",      deviceUri, "-P",    stagedPpd};
  if (RunClient(lpadmin).status != 0) {
    if (!ours && !QueueExists(a.queue)) {
      record.queues.erase(std::find(record.queues.begin(), record.queues.end(), a.queue));
      record.Write();
    }
    throw CliError("lpadmin could not add the queue " + a.queue + asRoot);
  }
  std::printf("queue %s prints to %s; filter %s%s, PPD %s\n", a.queue.c_str(), deviceUri.c_str(),
              placed.c_str(), copy ? (" (copied from " + build + ")").c_str() : "", ppd.c_str());
}

void RunRemove(const std::string& queue, const std::string& filterDir) {
  CheckQueueName(queue);
  CheckScheduler();
  const std::string own = OwnFolder(filterDir);
  Record record = Record::Read(own + "/installed");
  if (!Record::Has(record.queues, queue)) {
    throw CliError("the queue " + queue +
                   " was not made by kelvra cups install; it is left as it is (lpadmin -x " +
                   queue + " removes it)");
  }
  if (QueueExists(queue) && RunClient({"lpadmin", "-x", queue}).status != 0) {
    throw CliError("lpadmin could not remove the queue " + queue);
  }
  record.queues.erase(std::find(record.queues.begin(), record.queues.end(), queue));
  std::printf("queue %s removed\n", queue.c_str());
  if (!record.queues.empty()) {
    record.Write();
    return;
  }
  // The last queue: everything install made goes, folders last (each only when empty).
  std::error_code ec;
  for (const std::string& f : record.files) {
    if (fs::remove(f, ec)) std::printf("removed %s\n", f.c_str());
  }
  fs::remove(record.path, ec);
  for (auto d = record.folders.rbegin(); d != record.folders.rend(); ++d) {
    if (fs::remove(*d, ec)) std::printf("removed %s\n", d->c_str());
  }
}

}  // namespace

void AddCupsCommands(CLI::App& app, Cli& cli) {
  CLI::App* cups = app.add_subcommand("cups", "the plate printer as a CUPS queue");
  cups->require_subcommand(1);

  CLI::App* ppd = cups->add_subcommand(
      "ppd", "write the queue's PPD (from the driver's own plates and options)");
  auto output = std::make_shared<std::string>();
  ppd->add_option("-o,--output", *output, "the PPD file")->required();
  auto driverOnly = std::make_shared<bool>(false);
  ppd->add_flag("--driver-plates-only", *driverOnly,
                "only the driver's built-in plates, not the store's custom plates (the PPD the "
                "package installs)");
  ppd->callback([&cli, output, driverOnly] { WritePpd(*output, DriverPpd(cli, *driverOnly)); });

  CLI::App* install =
      cups->add_subcommand("install", "add the queue, with the filter and the PPD in place");
  auto a = std::make_shared<InstallArgs>();
  install->add_option("--queue", a->queue, "the queue's name (default Plate_Printer)");
  install->add_option("--device-uri", a->deviceUri,
                      "where the printer is (default: the first usb:// printer of lpinfo -v)");
  install->add_option("--filter-dir", a->filterDir, "CUPS's filter folder")->capture_default_str();
  install->add_option("--model-dir", a->modelDir, "CUPS's model folder")->capture_default_str();
  install->add_flag("--replace", a->replace,
                    "take over a queue of that name that kelvra cups install did not make");
  install->callback([&cli, a] { RunInstall(cli, *a); });

  CLI::App* remove = cups->add_subcommand(
      "remove",
      "remove a queue that install made, and with the last one what install put in place");
  auto queue = std::make_shared<std::string>(kDefaultQueue);
  auto filterDir = std::make_shared<std::string>(std::string(KELVRA_CUPS_SERVERBIN) + "/filter");
  remove->add_option("--queue", *queue, "the queue's name (default Plate_Printer)");
  remove->add_option("--filter-dir", *filterDir, "CUPS's filter folder")->capture_default_str();
  remove->callback([queue, filterDir] { RunRemove(*queue, *filterDir); });
}

}  // namespace kelvra::cli
