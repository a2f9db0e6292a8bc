// The kelvra command's shared context: store, printers, the interface module, device-mode files.
#include "tools/kelvra/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "platform/utf.h"

namespace kelvra::cli {

namespace {

std::string ReadControlText(size_t (*get)(char*, size_t)) {
  const size_t length = get(nullptr, 0);
  std::string text(length + 1, '\0');
  get(text.data(), text.size());
  text.resize(length);
  return text;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

void Cli::OpenStore() {
  if (storeOpen) return;
  if (!storePath.empty()) KvSpoolerSetStorePath(storePath.c_str());
  if (!KvSpoolerOpenStore()) {
    std::string why = ReadControlText(KvSpoolerGetStoreError);
    if (why.empty())
      why = "spooler store " + ReadControlText(KvSpoolerGetStorePath) + " cannot be opened";
    throw CliError(why);
  }
  storeOpen = true;
}

bool Cli::PrinterExists(const std::string& name) {
  OpenStore();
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

std::string Cli::ResolvePrinter(const std::string& name) {
  OpenStore();
  if (!name.empty()) {
    if (!PrinterExists(name)) throw CliError("no printer named \"" + name + "\" in the store");
    return name;
  }
  std::string printer = ReadControlText(KvSpoolerGetDefaultPrinter);
  if (printer.empty())
    throw CliError("the store has no printer; add one with 'kelvra printer add'");
  return printer;
}

std::string Cli::InterfaceModulePath() const {
  if (const char* dir = std::getenv("KELVRA_LIB_DIR"); dir != nullptr && *dir != 0) {
    return std::string(dir) + "/libkelvraprops.so";
  }
  char16_t exe[4096] = {};
  const DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
  std::string path = Narrow(exe, n);
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  return dir + "/../lib/libkelvraprops.so";
}

FARPROC Cli::InterfaceExport(const char* exportName) {
  if (interfaceModule == nullptr) {
    const std::string path = InterfaceModulePath();
    interfaceModule = LoadLibraryW(Widen(path).c_str());
    if (interfaceModule == nullptr) {
      throw CliError("cannot load the interface module " + path + ": " +
                     DescribeError(GetLastError()));
    }
  }
  FARPROC address = GetProcAddress(interfaceModule, exportName);
  if (address == nullptr) {
    throw CliError(std::string("the interface module does not export ") + exportName);
  }
  return address;
}

// Names typed on the command line are taken as they come: overlong forms for their value and an
// encoded surrogate as that unit; a sequence cut short by a bad byte is one U+FFFD for the bytes
// before it, one cut short by the end of the text one U+FFFD for the rest.
std::u16string Widen(const std::string& utf8) {
  using kelvra::platform::Sequence;
  std::u16string out;
  kelvra::platform::ToUtf16(utf8, &out,
                            [](const Sequence& q) -> std::optional<kelvra::platform::Replacement> {
                              switch (q.fault) {
                                case Sequence::kOverlong:
                                case Sequence::kSurrogate:
                                  return kelvra::platform::Replacement{q.value, q.length};
                                case Sequence::kBadTrail:
                                  return kelvra::platform::Replacement{0xFFFD, q.valid};
                                case Sequence::kTruncated:
                                case Sequence::kBeyond:
                                  return kelvra::platform::Replacement{0xFFFD, q.length};
                                default:
                                  return kelvra::platform::Replacement{0xFFFD, 1};
                              }
                            });
  return out;
}

std::string Narrow(const char16_t* utf16, size_t maxChars) {
  return kelvra::platform::ToUtf8(utf16, kelvra::platform::Length(utf16, maxChars));
}

std::string Narrow(const std::u16string& utf16) {
  return Narrow(utf16.c_str(), utf16.size());
}

std::string DescribeError(DWORD error) {
  const char* words = nullptr;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      words = "not found";
      break;
    case ERROR_ACCESS_DENIED:
      words = "access denied";
      break;
    case ERROR_INVALID_HANDLE:
      words = "invalid handle";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      words = "not enough memory";
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      words = "already exists";
      break;
    case ERROR_INVALID_PARAMETER:
      words = "invalid parameter";
      break;
    case ERROR_INSUFFICIENT_BUFFER:
      words = "buffer too small";
      break;
    case ERROR_MOD_NOT_FOUND:
      words = "module not found";
      break;
    case ERROR_PROC_NOT_FOUND:
      words = "entry point not found";
      break;
    case ERROR_INVALID_PRINTER_NAME:
      words = "invalid printer name";
      break;
    case ERROR_INVALID_FORM_NAME:
      words = "invalid form name";
      break;
    case ERROR_BADDB:
      words = "the store cannot be used";
      break;
    default:
      break;
  }
  std::string text = "error " + std::to_string(error);
  if (words != nullptr) text += std::string(" (") + words + ")";
  return text;
}

std::vector<uint8_t> ReadDevmodeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CliError(path + ": cannot be read: " + ErrnoText());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw CliError(path + ": cannot be read: " + ErrnoText());

  if (bytes.size() < kDevmodeHeaderSize) {
    throw CliError(path + ": " + std::to_string(bytes.size()) +
                   " bytes is shorter than a device-mode header (" +
                   std::to_string(kDevmodeHeaderSize) + " bytes)");
  }
  DEVMODEW header;
  std::memcpy(&header, bytes.data(), kDevmodeHeaderSize);
  if (header.dmSize < kDevmodeHeaderSize) {
    throw CliError(path + ": dmSize " + std::to_string(header.dmSize) +
                   " is smaller than the device-mode header (" +
                   std::to_string(kDevmodeHeaderSize) + " bytes)");
  }
  const size_t declared = size_t{header.dmSize} + header.dmDriverExtra;
  if (bytes.size() < declared) {
    throw CliError(path + ": holds " + std::to_string(bytes.size()) +
                   " bytes but declares dmSize " + std::to_string(header.dmSize) +
                   " + dmDriverExtra " + std::to_string(header.dmDriverExtra) + " = " +
                   std::to_string(declared) + " bytes");
  }
  bytes.resize(declared);
  return bytes;
}

void WriteDevmodeFile(const std::string& path, const DEVMODEW* record) {
  WriteFileAtomically(path, record, size_t{record->dmSize} + record->dmDriverExtra);
}

void WriteFileAtomically(const std::string& path, const void* data, size_t size) {
  // A unique temporary beside the target, so the rename stays on one file system.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw CliError(path + ": cannot be written: " + ErrnoText());
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  const std::string error = ok ? std::string() : ErrnoText();
  // The file gets the permissions an ordinary new file would have.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (::close(fd) != 0 && ok) ok = false;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = error.empty() ? ErrnoText() : error;
    ::unlink(temporary.c_str());
    throw CliError(path + ": cannot be written: " + why);
  }
}

}  // namespace kelvra::cli
