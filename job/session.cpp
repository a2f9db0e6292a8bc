// The session: one store and the two modules (see session.h).
#include "job/session.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>

#include "job/error.h"
#include "job/words.h"
#include "platform/kernel.h"
#include "platform/spooler_control.h"
#include "platform/winuser.h"

namespace kelvra::job {

namespace {

// The built-in plates' names are strings 201 to 220 of the interface module.
constexpr UINT kFirstBuiltinPlateString = 201;
constexpr UINT kBuiltinPlates = 20;

std::string ReadControlText(size_t (*get)(char*, size_t)) {
  // The first call, without a buffer, gives the length without the terminator: a text of 5
  // characters needs 6 bytes, and the last is cut off again afterwards.
  const size_t length = get(nullptr, 0);
  std::string text(length + 1, '\0');
  get(text.data(), text.size());
  text.resize(length);
  return text;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for a negative char, so bytes above 127 go through unsigned char
    // first.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

}  // namespace

// Apart from the environment, state filled on first need. Each part is marked by its flag or a
// non-null pointer, set only on success, so a failed step is tried again at the next call.
struct Session::Impl {
  Environment environment;
  bool storeOpen = false;
  HMODULE interfaceModule = nullptr;
  std::unique_ptr<engine::Driver> renderDriver;
  std::vector<std::u16string> builtinPlates;
  bool builtinPlatesRead = false;
};

Session::Session(Environment environment) : impl_(std::make_unique<Impl>()) {
  impl_->environment = std::move(environment);
}

Session::~Session() {
  // Runs before impl_ is destroyed, so the interface module is let go before the render driver.
  if (impl_->interfaceModule != nullptr) FreeLibrary(impl_->interfaceModule);
}

void Session::OpenStore() {
  if (impl_->storeOpen) return;
  // The memory store wins over a path, and with neither set the spooler chooses. The choice has to
  // be made before the store is opened.
  if (!impl_->environment.memoryStoreFolder.empty()) {
    KvSpoolerUseMemoryStore(impl_->environment.memoryStoreFolder.c_str());
  } else if (!impl_->environment.storePath.empty()) {
    KvSpoolerSetStorePath(impl_->environment.storePath.c_str());
  }
  if (!KvSpoolerOpenStore()) {
    std::string why = ReadControlText(KvSpoolerGetStoreError);
    if (why.empty()) {
      why = "spooler store " + ReadControlText(KvSpoolerGetStorePath) + " cannot be opened";
    }
    throw Error(OneLine(why));
  }
  impl_->storeOpen = true;
}

bool Session::PrinterExists(const std::string& name) {
  OpenStore();
  // The callback has no captures, so that it converts to a plain function pointer; the name and
  // the result travel through its context instead.
  struct Search {
    const std::string* name;
    bool found = false;
  } search{&name};
  KvSpoolerForEachPrinter(
      [](void* context, const char* printer, const char*, const char*, BOOL) {
        auto* s = static_cast<Search*>(context);
        if (SameNameIgnoringCase(*s->name, printer)) s->found = true;
      },
      &search);
  return search.found;
}

std::string Session::ResolvePrinter(const std::string& name) {
  OpenStore();
  if (!name.empty()) {
    // The lookup ignores case, and the caller's spelling is returned: with "Office" stored,
    // "office" gives "office".
    if (!PrinterExists(name)) throw Error("no printer named " + Quoted(name) + " in the store");
    return name;
  }
  std::string printer = ReadControlText(KvSpoolerGetDefaultPrinter);
  if (printer.empty()) throw Error("the store has no printer; add one with 'kelvra printer add'");
  return printer;
}

std::string Session::InterfaceModulePath() const {
  std::string dir = impl_->environment.libDir;
  if (dir.empty()) {
    if (const char* env = std::getenv("KELVRA_LIB_DIR"); env != nullptr && *env != 0) dir = env;
  }
  if (dir.empty()) {
    // The modules lie beside the platform's libraries, wherever the program found those through
    // its RPATH (the build's lib folder, or the installed private one).
    Dl_info info{};
    // Asks which loaded file holds LoadLibraryW. A result without a slash gives no folder, and the
    // program's own path is tried next.
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) != 0 && info.dli_fname != nullptr) {
      const std::string path = info.dli_fname;
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) dir = path.substr(0, slash);
    }
  }
  if (dir.empty()) {
    char16_t exe[4096] = {};
    const DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
    const std::string path = Narrow(exe, n);
    const size_t slash = path.rfind('/');
    // A program at /opt/app/bin/tool gives /opt/app/bin/../lib; a path without a slash gives
    // ./../lib.
    dir = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/../lib";
  }
  return dir + "/libkelvraprops.so";
}

std::string Session::RenderModulePath() const {
  const std::string props = InterfaceModulePath();
  // InterfaceModulePath ends in a slash and a file name, so rfind finds the folder and both
  // modules come from one place.
  return props.substr(0, props.rfind('/')) + "/libkelvrarender.so";
}

FARPROC Session::InterfaceExport(const char* exportName) {
  if (impl_->interfaceModule == nullptr) {
    const std::string path = InterfaceModulePath();
    impl_->interfaceModule = LoadLibraryW(Widen(path).c_str());
    if (impl_->interfaceModule == nullptr) {
      throw Error("cannot load the interface module " + path + ": " +
                  DescribeError(GetLastError()));
    }
  }
  FARPROC address = GetProcAddress(impl_->interfaceModule, exportName);
  if (address == nullptr) {
    throw Error(std::string("the interface module does not export ") + exportName);
  }
  return address;
}

const engine::Driver& Session::RenderDriver() {
  if (impl_->renderDriver == nullptr) {
    auto driver = std::make_unique<engine::Driver>();
    std::string error;
    if (!driver->Load(RenderModulePath(), &error)) throw Error(error);
    // Stored only after Load succeeds, so a failed load leaves no unusable driver for the next
    // call to return.
    impl_->renderDriver = std::move(driver);
  }
  return *impl_->renderDriver;
}

const std::vector<std::u16string>& Session::BuiltinPlateNames() {
  // A flag and not an empty list marks the work as done, because a module without these strings
  // leaves the list empty.
  if (!impl_->builtinPlatesRead) {
    // Any export loads the module; its instance handle is the module handle.
    InterfaceExport("DrvDocumentPropertySheets");
    for (UINT i = 0; i < kBuiltinPlates; ++i) {
      WCHAR name[64] = {};
      const int n = LoadStringW(impl_->interfaceModule, kFirstBuiltinPlateString + i, name, 64);
      // A missing string is skipped, so positions do not follow string numbers: without 203,
      // string 204 stands third.
      if (n > 0) impl_->builtinPlates.emplace_back(name, static_cast<size_t>(n));
    }
    impl_->builtinPlatesRead = true;
  }
  return impl_->builtinPlates;
}

}  // namespace kelvra::job
