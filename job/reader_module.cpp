// Loading the reader module and the readers that stand for its documents in this program.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "job/error.h"
#include "job/reader_child.h"
#include "job/reader_module-private.h"
#include "job/readers-private.h"
#include "platform/engine.h"

namespace kelvra::job {
namespace {

// A document read by the module: the pages it told, and its pages decoded there.
class ModuleReader : public Reader {
 public:
  // Takes over `reader`, which must come from this table's open; the destructor hands it back
  // through the same table's close.
  ModuleReader(const ReaderTable* table, void* reader, std::vector<PageShape> pages)
      : table_(table), reader_(reader) {
    pages_ = std::move(pages);
  }
  ~ModuleReader() override { table_->close(reader_); }
  // A copy would hold the same `reader_`, and the second destructor would close it again.
  ModuleReader(const ModuleReader&) = delete;
  ModuleReader& operator=(const ModuleReader&) = delete;

  engine::Image Decode(int page, int outWidth, int outHeight, const RECTL& keep) override {
    engine::Image out;
    std::string error;
    int status = 1;
    if (!table_->decode(reader_, page, outWidth, outHeight, keep, &out, &error, &status)) {
      // An exit status must not be below 1: kReaderOutOfMemory (-1) is thrown as 1, while a status
      // of 3 stays 3.
      throw Error(error, std::max(status, 1));
    }
    return out;
  }

 private:
  const ReaderTable* table_;
  void* reader_;
};

// The module's table at that path, loaded on first use; null with *why when it cannot be.
const ReaderTable* LoadTable(const std::string& path, std::string* why) {
  static std::mutex lock;
  static std::map<std::string, const ReaderTable*> loaded;
  // Held through dlopen and the table check, so two threads asking for one path cannot both load
  // it. Only successes are remembered; after a failure the next call tries again.
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  struct stat st {};
  // Asked before dlopen so that an absent file gets a short reason of its own instead of the
  // loader's text.
  if (::stat(path.c_str(), &st) != 0) {
    *why = "is missing";
    return nullptr;
  }
  // Kept loaded for the rest of the process: its readers may be anywhere.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and its result kept.
    const char* said = dlerror();
    *why = std::string("cannot be loaded: ") + (said != nullptr ? said : "?");
    return nullptr;
  }
  using TableFunction = const ReaderTable* (*)();
  auto function = reinterpret_cast<TableFunction>(dlsym(handle, "KelvraReaderTable"));
  const ReaderTable* table = function != nullptr ? function() : nullptr;
  // The size is compared before any function pointer is used, because a table of another size
  // could have its members elsewhere.
  if (table == nullptr || table->size != sizeof(ReaderTable)) {
    dlclose(handle);
    *why = "does not offer the readers of this build";
    return nullptr;
  }
  loaded.emplace(path, table);
  return table;
}

}  // namespace

std::string ReaderModuleFolder() {
  Dl_info info{};
  // dladdr names the loaded object that contains this function's address, which gives the folder
  // without any search path.
  if (dladdr(reinterpret_cast<void*>(&EngCreateBitmap), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  // "/opt/k/lib/libkelvra_engine.so" gives "/opt/k/lib"; a name without a slash gives an empty
  // string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::unique_ptr<Reader> OpenThroughModule(const std::string& modulePath, DocumentKind kind,
                                          std::span<const uint8_t> bytes, const std::string& name) {
  std::string why;
  const ReaderTable* table = LoadTable(modulePath, &why);
  if (table == nullptr) {
    throw Error(std::string(DocumentKindName(kind)) + " file " + name +
                ": cannot be read: the document reader module " + modulePath + " " + why);
  }
  std::vector<PageShape> pages;
  std::string error;
  int status = 1;
  // Parses the document inside the calling process, without the child's time and memory limits.
  void* reader = table->open(kind, bytes.data(), bytes.size(), name, &pages, &error, &status);
  if (reader == nullptr) throw Error(error, std::max(status, 1));
  return std::make_unique<ModuleReader>(table, reader, std::move(pages));
}

std::unique_ptr<Reader> OpenPdf(std::span<const uint8_t> bytes, const std::string& name) {
  // Goes to the child program, not through OpenThroughModule. The limits are read again for each
  // document, and a malformed variable throws UsageError before any child starts.
  return OpenInChild(ReaderModuleFolder() + "/" + kReaderProgramName, DocumentKind::kPdf, bytes,
                     name, DrawingLimitsFromEnvironment());
}

std::unique_ptr<Reader> OpenSvg(std::span<const uint8_t> bytes, const std::string& name) {
  return OpenInChild(ReaderModuleFolder() + "/" + kReaderProgramName, DocumentKind::kSvg, bytes,
                     name, DrawingLimitsFromEnvironment());
}

}  // namespace kelvra::job
