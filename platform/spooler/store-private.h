// The spooler's SQLite store: printers, their printer data and the forms database.
//
// A Store owns one connection. It is not thread-safe; the spooler calls it under its own lock.
// Every write is one transaction. Names are matched regardless of case through a folded key kept
// beside each name (FoldKey), so the uniqueness of printer, value and form names holds for the
// letters of Latin, Greek and Cyrillic scripts, not ASCII only.
//
// Tables (schema 1):
//   kelvra_store(key, value)   identity: ('format', 'kelvra-spooler'), ('schema', '1')
//   printers(id, name, name_key, driver_name, port, devmode, is_default)
//   printer_data(printer_id, value_name, value_key, type, data)
//   forms(position, name, name_key, flags, width, length,
//         area_left, area_top, area_right, area_bottom)     lengths in micrometres
// `position` only grows (AUTOINCREMENT), so a form added last is enumerated last.
//
// Results are platform error codes: ERROR_SUCCESS, or the code the caller should report.
// A failure of SQLite itself gives ERROR_BADDB and leaves the reason in message(). Every
// statement and transaction waits up to kBusyTimeoutMs for another process's lock.
//
// The write-ahead log stays small: after a commit that leaves more than kFoldLogPages pages in
// it, the log is folded into the store (a checkpoint that waits for no one); when readers kept
// it from being folded and it has grown past kFoldLogHardPages, the writer waits for them (up to
// kBusyTimeoutMs) and empties it. A log that was folded is cut back to kLogSizeLimit bytes when
// it starts anew, and closing a writable store folds and empties it (waiting up to kCloseWaitMs
// for another process's readers).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kelvra::spooler {

struct PrinterRow {
  int64_t id = 0;
  std::u16string name;
  std::u16string driver;
  std::u16string port;
  bool hasDevmode = false;
  std::vector<uint8_t> devmode;
  bool isDefault = false;
};

struct DataRow {
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct FormRow {
  std::u16string name;
  DWORD flags = 0;
  SIZEL size{};
  RECTL area{};
};

// The key under which a name is unique: the name with its letters in upper case.
std::u16string FoldKey(const std::u16string& name);

struct StatementCache;

class Store {
 public:
  // Opens the store at `path`, or creates and seeds it when no file is there (a file that is
  // there but too short to be a store is damaged, never seeded anew). A store the caller may not
  // write, or whose folder takes no new file, is opened for reading only: reads work, every write
  // fails with ERROR_WRITE_PROTECT and message() says the store is read-only. On failure returns
  // null and sets `error` to one line naming the file and the problem.
  static std::unique_ptr<Store> Open(const std::string& path, std::string& error);
  // A new store held in this process's memory only, made and seeded as a new file store is, with
  // `folder` as its folder: the default printer's port, and every port made from a printer's
  // name, lie there. Nothing of it reaches the disk; it goes with the object. Its path() is
  // kMemoryStorePath. On failure returns null and sets `error`.
  static std::unique_ptr<Store> OpenInMemory(const std::string& folder, std::string& error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }
  bool readOnly() const { return readOnly_; }
  // The refusal of a write to a read-only store: ERROR_WRITE_PROTECT, message() naming the store.
  DWORD RefuseWrite();

  DWORD FindPrinter(const std::u16string& name, PrinterRow& row);
  DWORD GetPrinter(int64_t id, PrinterRow& row);
  DWORD DefaultPrinter(PrinterRow& row);  // ERROR_INVALID_PRINTER_NAME when there is none
  DWORD ListPrinters(std::vector<PrinterRow>& rows);
  DWORD AddPrinter(const std::u16string& name, const std::u16string& driver,
                   const std::u16string& port);
  DWORD RemovePrinter(const std::u16string& name);
  DWORD SetDefaultPrinter(const std::u16string& name);
  DWORD SetDevmode(int64_t printerId, const uint8_t* bytes, size_t size);

  DWORD GetData(int64_t printerId, const std::u16string& valueName, DataRow& row);
  DWORD SetData(int64_t printerId, const std::u16string& valueName, DWORD type,
                const uint8_t* bytes, size_t size);
  DWORD ListData(int64_t printerId, std::vector<DataRow>& rows);

  DWORD ListForms(std::vector<FormRow>& rows);
  DWORD AddForm(const FormRow& form);  // ERROR_FILE_EXISTS for a name in use
  DWORD DeleteForm(const std::u16string& name, DWORD& flags);  // ERROR_INVALID_FORM_NAME

  // Folds the write-ahead log into the store and empties it, waiting up to kCloseWaitMs for
  // another process's readers; a read-only store has nothing to fold.
  void FoldLog();

  // The folder the store file is in, with no trailing '/'.
  std::string Folder() const;

 private:
  Store(sqlite3* db, std::string path, std::string folder = "");
  // Makes and seeds a new store at `path`; the reason when that failed, else empty.
  static std::string MakeNew(const std::string& path);
  DWORD Fail(const char* what);
  bool Exec(const char* sql);
  bool Begin() { return Exec("BEGIN IMMEDIATE"); }
  bool Commit() { return Exec("COMMIT"); }
  void Rollback();
  enum class Seeded { kCreated, kAlreadyThere, kFailed };
  Seeded CreateAndSeed();
  std::string CheckIdentity();  // empty when the file is a Kelvra store of our schema

  sqlite3* db_;
  std::unique_ptr<StatementCache> cache_;  // the statements prepared on this connection
  std::string path_;
  std::string folder_;  // a store in memory: its folder; else empty (the path's folder)
  std::string message_;
  bool readOnly_ = false;
};

// The path() of a store held in memory (Store::OpenInMemory), as SQLite names one.
inline constexpr const char* kMemoryStorePath = ":memory:";

// How long a statement waits for another connection's lock before it gives up (SQLITE_BUSY).
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kFoldLogPages = 256;       // 1 MB of 4 KB pages
inline constexpr int kFoldLogHardPages = 1024;  // 4 MB
inline constexpr int kLogSizeLimit = 1 << 20;
inline constexpr int kCloseWaitMs = 200;

// Fault injection behind KvSpoolerFailStoreOperation: an operation is one statement a store
// prepares or one transaction step it takes (a rollback is never failed). Process-wide, any
// thread.
void ArmStoreFault(DWORD nth);
DWORD StoreOperations();
void ResetStoreFaults();

}  // namespace kelvra::spooler
