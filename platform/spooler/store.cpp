// The spooler's SQLite store (see store-private.h): opening, creating and seeding, the identity and
// damage checks, and one method per read or write of printers, printer data and forms. Every
// value goes into SQL as a bound parameter; every write is one transaction, so a failed one
// leaves the store as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/kernel/output_file.h"
#include "platform/spooler.h"
#include "platform/spooler/store-private.h"
#include "platform/utf.h"

namespace kelvra::spooler {
namespace {

// The injected store fault: operations counted, and the countdown to the one that fails.
std::atomic<DWORD> gStoreOperations{0};
// Zero means nothing is armed. With 3 stored, the next two operations count it down to 1 and pass,
// and the third takes it to 0 and fails, so an armed fault strikes once and disarms itself.
std::atomic<DWORD> gFailStoreOperation{0};

// Counts one operation; true when it is the one that is to fail.
bool InjectedStoreFault() {
  ++gStoreOperations;
  DWORD remaining = gFailStoreOperation.load();
  // The exchange reloads `remaining` when another thread changed the countdown first. Each value
  // is thus taken by one caller, and only the one that moved 1 to 0 reports the fault. The test
  // for 0 keeps the unsigned count from wrapping.
  while (remaining != 0 && !gFailStoreOperation.compare_exchange_weak(remaining, remaining - 1)) {
  }
  return remaining == 1;
}

}  // namespace

// The statements a store has prepared, by their SQL, kept for the store's life: most are run
// many times (a new store's seeding, every plate lookup), and preparing costs more than running.
// A statement in use is not handed out twice; a second user at once gets one of its own.
struct StatementCache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  sqlite3* db = nullptr;
  std::unordered_map<std::string, Entry> entries;

  ~StatementCache() {
    for (auto& [sql, entry] : entries) sqlite3_finalize(entry.stmt);
  }
};

namespace {

// One prepared statement, reset (and given back to its store's cache) or finalized when it goes
// out of scope. Values are always bound.
class Statement {
 public:
  // Prepared for this use only.
  Statement(sqlite3* db, const char* sql) {
    if (InjectedStoreFault() || sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      stmt_ = nullptr;
    }
  }
  // From the store's cache, prepared on first use.
  Statement(StatementCache& cache, const char* sql) {
    if (InjectedStoreFault()) return;
    StatementCache::Entry& entry = cache.entries[sql];
    if (entry.inUse || entry.stmt == nullptr) {
      sqlite3_stmt* fresh = nullptr;
      if (sqlite3_prepare_v3(cache.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &fresh, nullptr) !=
          SQLITE_OK) {
        sqlite3_finalize(fresh);
        return;
      }
      if (entry.inUse) {  // the cached one is busy: this one is finalized after use
        stmt_ = fresh;
        return;
      }
      entry.stmt = fresh;
    }
    entry.inUse = true;
    stmt_ = entry.stmt;
    entry_ = &entry;
  }
  ~Statement() {
    if (entry_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      entry_->inUse = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::u16string& s) {
    if (stmt_) {
      // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the
      // result of FoldKey may be gone by the time the statement is stepped. The length is in
      // bytes, not in char16_t units.
      sqlite3_bind_text16(stmt_, i, s.data(), int(s.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& Bind(int i, const char* s) {
    if (stmt_) sqlite3_bind_text(stmt_, i, s, -1, SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const uint8_t* bytes, size_t size) {
    // A zero-length blob is stored as an empty blob, not as NULL.
    static const uint8_t kEmpty = 0;
    // SQLite binds NULL for a null pointer whatever the size, hence the stand-by byte. A NULL
    // would break the NOT NULL on printer_data.data and would make an empty devmode read back as
    // no devmode at all.
    if (stmt_) sqlite3_bind_blob64(stmt_, i, size ? bytes : &kEmpty, size, SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

  // The column readers are meaningful only while the last Step returned SQLITE_ROW; columns count
  // from 0, whereas bind positions count from 1.
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::u16string Text(int col) {
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, col));
    // The byte count is asked for after the text, since fetching the text is what may convert the
    // column to UTF-16, and the count must describe the converted form.
    int bytes = sqlite3_column_bytes16(stmt_, col);
    return p ? std::u16string(p, size_t(bytes) / sizeof(char16_t)) : std::u16string();
  }
  std::vector<uint8_t> Blob(int col) {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    // SQLite returns a null pointer for an empty blob as well as for NULL, and both give an empty
    // vector here. Where the difference matters, IsNull has to be asked too.
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache::Entry* entry_ = nullptr;  // the cache's entry, when it came from there
};

constexpr const char* kFormat = "kelvra-spooler";
// Compared as exact text by CheckIdentity, and there is no migration: a store holding any other
// value is refused. A change to the tables below has to be matched here and in kShapeChecks.
constexpr const char* kSchema = "1";

// AUTOINCREMENT on printers.id keeps the id of a removed printer from being given to a later one,
// so an id someone still holds can go stale but cannot come to mean another printer.
constexpr const char* kCreateSql = R"sql(
CREATE TABLE kelvra_store(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE printers(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  driver_name TEXT NOT NULL,
  port TEXT NOT NULL,
  devmode BLOB,
  is_default INTEGER NOT NULL DEFAULT 0);
CREATE TABLE printer_data(
  printer_id INTEGER NOT NULL REFERENCES printers(id),
  value_name TEXT NOT NULL,
  value_key TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(printer_id, value_key));
CREATE TABLE forms(
  position INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  flags INTEGER NOT NULL,
  width INTEGER NOT NULL,
  length INTEGER NOT NULL,
  area_left INTEGER NOT NULL,
  area_top INTEGER NOT NULL,
  area_right INTEGER NOT NULL,
  area_bottom INTEGER NOT NULL);
)sql";

// Every column the store's statements use; preparing these proves the tables have them.
constexpr const char* kShapeChecks[] = {
    "SELECT id, name, name_key, driver_name, port, devmode, is_default FROM printers LIMIT 0",
    "SELECT printer_id, value_name, value_key, type, data FROM printer_data LIMIT 0",
    "SELECT position, name, name_key, flags, width, length, area_left, area_top, area_right, "
    "area_bottom FROM forms LIMIT 0",
};

// The system's paper forms in the order of their paper numbers (DMPAPER_LETTER = 1, ...),
// sizes in micrometres; each is printable to its edges.
struct PaperForm {
  // Sizes are inches times 25400 for the inch-based papers: Letter is 8.5 by 11 inches, giving
  // 215900 by 279400.
  const char16_t* name;
  LONG width;
  LONG length;
};
// The order matters, because seeding inserts the entries in sequence into a new table and
// `position` starts at 1: A4, the ninth entry, gets position 9. New entries belong at the end.
constexpr PaperForm kPaperForms[] = {
    {u"Letter", 215900, 279400},
    {u"Letter Small", 215900, 279400},
    {u"Tabloid", 279400, 431800},
    {u"Ledger", 431800, 279400},
    {u"Legal", 215900, 355600},
    {u"Statement", 139700, 215900},
    {u"Executive", 184150, 266700},
    {u"A3", 297000, 420000},
    {u"A4", 210000, 297000},
    {u"A4 Small", 210000, 297000},
    {u"A5", 148000, 210000},
    {u"B4 (JIS)", 257000, 364000},
    {u"B5 (JIS)", 182000, 257000},
    {u"Folio", 215900, 330200},
    {u"Quarto", 215000, 275000},
    {u"10x14", 254000, 355600},
    {u"11x17", 279400, 431800},
    {u"Note", 215900, 279400},
    {u"Envelope #9", 98425, 225425},
    {u"Envelope #10", 104775, 241300},
    {u"Envelope #11", 114300, 263525},
    {u"Envelope #12", 120650, 279400},
    {u"Envelope #14", 127000, 292100},
    {u"C size sheet", 431800, 558800},
    {u"D size sheet", 558800, 863600},
    {u"E size sheet", 863600, 1117600},
    {u"Envelope DL", 110000, 220000},
    {u"Envelope C5", 162000, 229000},
    {u"Envelope C3", 324000, 458000},
    {u"Envelope C4", 229000, 324000},
    {u"Envelope C6", 114000, 162000},
    {u"Envelope C65", 114000, 229000},
    {u"Envelope B4", 250000, 353000},
    {u"Envelope B5", 176000, 250000},
    {u"Envelope B6", 176000, 125000},
    {u"Envelope", 110000, 230000},
    {u"Envelope Monarch", 98425, 190500},
    {u"6 3/4 Envelope", 92075, 165100},
    {u"US Std Fanfold", 377825, 279400},
    {u"German Std Fanfold", 215900, 304800},
    {u"German Legal Fanfold", 215900, 330200},
};

constexpr const char16_t* kDefaultPrinter = u"Plate Printer";
constexpr const char16_t* kDefaultDriver = u"Kelvra Plate Printer";

// Maps one UTF-16 unit to one unit, so a key is as long as its name. Letters without a rule here,
// and surrogate halves, come back unchanged and match only themselves.
char16_t FoldChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
  if (c < 0xE0) return c;
  // Lower case sits 0x20 above upper case: 0xE9 becomes 0xC9. 0xF7 is the division sign in the
  // midst of the letters, and 0xFF has its capital outside Latin-1, at 0x178.
  if (c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);  // Latin-1 letters
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: upper at even code points up to U+0137, then at odd ones up to
    // U+0148, then even again up to U+0177; U+0179..U+017E odd upper.
    if ((c <= 0x137 || (c >= 0x14A && c <= 0x177)) && (c & 1)) return char16_t(c - 1);
    // In these two ranges the capital is the odd code point, so an even one is the small letter:
    // 0x13A becomes 0x139, and 0x17A becomes 0x179.
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1)) {
      return char16_t(c - 1);
    }
    return c;
  }
  // Alpha 0x3B1 becomes 0x391. Final sigma is left out because subtracting 0x20 would give 0x3A2,
  // which is no letter; the next line sends it to 0x3A3, the same capital that 0x3C3 folds to, so
  // both sigmas match.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 0x20);  // Greek
  if (c == 0x3C2) return 0x3A3;                                           // final sigma
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);                // Cyrillic
  // These letters lie 0x50 above their capitals rather than 0x20: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
  return c;
}

}  // namespace

// The result is stored in the name_key and value_key columns and recomputed for each lookup by
// name. Changing the folding would leave keys in existing stores that no longer match the names
// they were made from.
std::u16string FoldKey(const std::u16string& name) {
  std::u16string key = name;
  for (char16_t& c : key) c = FoldChar(c);
  return key;
}

Store::Store(sqlite3* db, std::string path, std::string folder)
    : db_(db),
      cache_(std::make_unique<StatementCache>()),
      path_(std::move(path)),
      folder_(std::move(folder)) {
  cache_->db = db;
}

Store::~Store() {
  // Folded and emptied, so a store is left as one file of its whole content.
  FoldLog();
  cache_.reset();  // its statements finalized before the connection closes
  sqlite3_close_v2(db_);
}

void Store::FoldLog() {
  if (readOnly_ || !folder_.empty()) return;  // read-only or in memory: no log
  // Another process reading the store keeps its part of the log: it is waited for only briefly.
  sqlite3_busy_timeout(db_, kCloseWaitMs);
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

std::string Store::Folder() const {
  if (!folder_.empty()) return folder_;
  size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path_.substr(0, slash);
}

// Reads the connection's latest error, so it has to run before Rollback, whose own successful
// statement would replace that error. The write methods below keep to this order. Running out of
// memory gets its own code; everything else is ERROR_BADDB.
DWORD Store::Fail(const char* what) {
  int code = sqlite3_errcode(db_);
  message_ = "spooler store " + path_ + ": " + what + ": " + sqlite3_errmsg(db_);
  return code == SQLITE_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB;
}

bool Store::Exec(const char* sql) {
  return !InjectedStoreFault() && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Counts from now: 1 fails the very next operation and 0 disarms. The total kept by
// StoreOperations is not touched.
void ArmStoreFault(DWORD nth) {
  gFailStoreOperation = nth;
}

DWORD StoreOperations() {
  return gStoreOperations;
}

void ResetStoreFaults() {
  gFailStoreOperation = 0;
  gStoreOperations = 0;
}

void Store::Rollback() {
  // No transaction may be open here, either because none began or because SQLite already undid it
  // after a serious error; a ROLLBACK would then itself fail. Calling sqlite3_exec directly rather
  // than Exec keeps the cleanup out of the fault count.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Store::Seeded Store::CreateAndSeed() {
  if (!Begin()) return Seeded::kFailed;
  // Another process may have made the store since we looked.
  int64_t objects = -1;
  {
    Statement count(*cache_, "SELECT count(*) FROM sqlite_master");
    if (count.Step() == SQLITE_ROW) objects = count.Int(0);
  }
  if (objects != 0) {
    Rollback();
    return objects < 0 ? Seeded::kFailed : Seeded::kAlreadyThere;
  }
  bool ok = Exec(kCreateSql);
  ok = ok && Statement(*cache_, "INSERT INTO kelvra_store(key, value) VALUES(?1, ?2)")
                     .Bind(1, "format")
                     .Bind(2, kFormat)
                     .Step() == SQLITE_DONE;
  ok = ok && Statement(*cache_, "INSERT INTO kelvra_store(key, value) VALUES(?1, ?2)")
                     .Bind(1, "schema")
                     .Bind(2, kSchema)
                     .Step() == SQLITE_DONE;
  for (const PaperForm& f : kPaperForms) {
    if (!ok) break;
    std::u16string name = f.name;
    ok = Statement(*cache_,
                   "INSERT INTO forms(name, name_key, flags, width, length, area_left, area_top, "
                   "area_right, area_bottom) VALUES(?1, ?2, ?3, ?4, ?5, 0, 0, ?4, ?5)")
             .Bind(1, name)
             .Bind(2, FoldKey(name))
             .Bind(3, FORM_BUILTIN)
             .Bind(4, f.width)
             .Bind(5, f.length)
             .Step() == SQLITE_DONE;
  }
  std::u16string printer = kDefaultPrinter;
  std::u16string folder;
  kelvra::platform::ToUtf16(Folder() == "/" ? "/" : Folder() + "/", &folder);  // Open checked it
  std::u16string port = folder + printer + u".prn";
  ok = ok && Statement(*cache_,
                       "INSERT INTO printers(name, name_key, driver_name, port, devmode, "
                       "is_default) VALUES(?1, ?2, ?3, ?4, NULL, 1)")
                     .Bind(1, printer)
                     .Bind(2, FoldKey(printer))
                     .Bind(3, std::u16string(kDefaultDriver))
                     .Bind(4, port)
                     .Step() == SQLITE_DONE;
  if (ok && Commit()) return Seeded::kCreated;
  Rollback();
  return Seeded::kFailed;
}

std::string Store::CheckIdentity() {
  Statement table(*cache_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  table.Bind(1, "kelvra_store");
  if (table.Step() != SQLITE_ROW) return sqlite3_errmsg(db_);
  if (table.Int(0) == 0) return "it has no Kelvra identity table (kelvra_store)";

  Statement value(*cache_, "SELECT value FROM kelvra_store WHERE key = ?1");
  if (!value.ok()) return std::string("its identity table cannot be read: ") + sqlite3_errmsg(db_);
  value.Bind(1, "format");
  if (value.Step() != SQLITE_ROW) return "its identity table names no format";
  std::string format = kelvra::platform::ToUtf8(value.Text(0));
  if (format != kFormat) return "its format is '" + format + "', not '" + kFormat + "'";

  Statement schema(*cache_, "SELECT value FROM kelvra_store WHERE key = ?1");
  schema.Bind(1, "schema");
  if (schema.Step() != SQLITE_ROW) return "its identity table names no schema";
  std::string version = kelvra::platform::ToUtf8(schema.Text(0));
  if (version != kSchema) {
    return "it has schema " + version + ", this program reads schema " + kSchema;
  }
  for (const char* check : kShapeChecks) {
    Statement shape(*cache_, check);
    if (!shape.ok()) return std::string("its tables do not match: ") + sqlite3_errmsg(db_);
  }
  return "";
}

namespace {

// Creates every missing folder of `folder`. False with errno set when one cannot be made.
bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash. For "/a/b" the parts are "/a" and then,
    // when no slash is left and pos is npos, the whole "/a/b", which also ends the loop.
    pos = folder.find('/', pos + 1);
    part = folder.substr(0, pos);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // mkdir reports EEXIST for a plain file of that name too, so only this check shows that the
  // result really is a folder.
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// The smallest file that can hold an SQLite database: its 100-byte header. SQLite itself takes a
// shorter file for an empty database, which would be seeded over what the file held.
constexpr off_t kHeaderBytes = 100;

// After every commit (see store-private.h): folds the log when it holds more than kFoldLogPages
// pages.
int FoldLogAfterCommit(void* /*data*/, sqlite3* db, const char* schema, int pages) {
  if (pages <= kFoldLogPages) return SQLITE_OK;
  int logged = 0, folded = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &logged, &folded);
  if (rc == SQLITE_OK && folded < logged && logged > kFoldLogHardPages) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  return SQLITE_OK;  // a checkpoint that could not be made leaves the commit as it is
}

// A path as an SQLite URI ("file:" and the path, every byte but the plain ones escaped).
std::string FileUri(const std::string& path, const char* query) {
  static const char* digits = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '.' || c == '-' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += {'%', digits[c >> 4], digits[c & 15]};
    }
  }
  return uri + "?" + query;
}

// Why a file shorter than a store's header is refused: a store cut short when its bytes begin
// as every SQLite file does (an empty file too), else a file of something else.
std::string ShortFileProblem(const std::string& path, off_t size) {
  if (size == 0) return " is damaged: the file is empty";
  static const char kMagic[] = "SQLite format 3";  // and its terminating zero: 16 bytes
  char head[sizeof(kMagic)] = {};
  FILE* f = std::fopen(path.c_str(), "rb");
  const size_t n = f ? std::fread(head, 1, sizeof(head), f) : 0;
  if (f) std::fclose(f);
  const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
  if (n > 0 && std::memcmp(head, kMagic, n) == 0) {
    return " is damaged: the file is cut short (" + bytes + ")";
  }
  return " is not a Kelvra store: the file holds " + bytes + ", not an SQLite database";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string Store::MakeNew(const std::string& path) {
  // Built whole in a temporary beside the store, then given the store's name by a link, which
  // never replaces a file: of processes that find the store missing at once, one makes it and
  // the others use it, and nobody ever sees a store half made.
  kelvra::kernel::OutputFile file;
  if (!file.Open(path)) {
    // The reason alone where there is one; else the refusal, which names the path.
    return file.errnoValue() != 0 ? std::strerror(file.errnoValue()) : file.error();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.temporaryPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return why;
  }
  std::string why;
  {
    Store fresh(db, path);  // the final path: the default printer's port lies beside it
    // The temporary needs no journal of its own (a failure throws it away); the store is in WAL
    // mode from the start, its write-ahead log gone when this connection closes.
    if (!fresh.Exec("PRAGMA journal_mode=MEMORY") || fresh.CreateAndSeed() != Seeded::kCreated ||
        !fresh.Exec("PRAGMA journal_mode=WAL")) {
      why = sqlite3_errmsg(db);
    }
  }  // closed here
  if (!why.empty()) return why;
  if (fsync(file.fd()) != 0 && errno != EINVAL && errno != EROFS) return std::strerror(errno);
  if (fchmod(file.fd(), 0644 & ~kelvra::kernel::CurrentUmask()) != 0) return std::strerror(errno);
  int rc = link(file.temporaryPath().c_str(), path.c_str());
  if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)) {
    // A file system without hard links: a rename that refuses to replace does the same.
    rc =
        renameat2(AT_FDCWD, file.temporaryPath().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  }
  if (rc != 0 && errno != EEXIST) return std::strerror(errno);
  return "";  // the temporary goes with `file`
}

std::unique_ptr<Store> Store::Open(const std::string& path, std::string& error) {
  error.clear();
  if (path.empty()) {
    error = "spooler store: no path given";
    return nullptr;
  }
  if (!kelvra::platform::IsWellFormedUtf8(path)) {
    error = "spooler store " + kelvra::platform::Printable(path) +
            ": the path is not valid UTF-8: " + kelvra::platform::DescribeMalformed(path);
    return nullptr;
  }
  size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // Only a missing file makes a new store.
    if (errno != ENOENT) {
      error = "spooler store " + path + " cannot be opened: " + std::strerror(errno);
      return nullptr;
    }
    if (!MakeFolders(folder)) {
      error = "spooler store " + path + " cannot be created: folder " + folder + ": " +
              std::strerror(errno);
      return nullptr;
    }
    const std::string why = MakeNew(path);
    if (!why.empty()) {
      error = "spooler store " + path + " cannot be created: " + why;
      return nullptr;
    }
    if (stat(path.c_str(), &st) != 0) {
      error = "spooler store " + path + " cannot be opened: " + std::strerror(errno);
      return nullptr;
    }
  }
  if (S_ISREG(st.st_mode) && st.st_size < kHeaderBytes) {
    error = "spooler store " + path + ShortFileProblem(path, st.st_size);
    return nullptr;
  }

  // A store this user may not write, or whose folder takes no new file (WAL mode keeps its log
  // and index beside the store), is opened for reading only, and makes no file beside it: one
  // left there, owned by this user, could keep the store's owner from writing. While a writer
  // has the store open its log and index are there, and are read through; when no log is
  // there, nothing newer than the file itself exists and the file is read as it is (immutable).
  const bool readOnly =
      access(path.c_str(), R_OK | W_OK) != 0 || access(folder.c_str(), W_OK | X_OK) != 0;
  sqlite3* db = nullptr;
  int rc;
  if (!readOnly) {
    rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  } else {
    const char* query = Exists(path + "-wal") ? "mode=ro" : "mode=ro&immutable=1";
    rc = sqlite3_open_v2(FileUri(path, query).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                         nullptr);
  }
  if (rc != SQLITE_OK) {
    error = "spooler store " + path +
            " cannot be opened: " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::unique_ptr<Store> store(new Store(db, path));
  store->readOnly_ = readOnly;
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 0);

  // Damage first, so a damaged Kelvra store is not mistaken for a foreign file.
  {
    Statement check(db, "PRAGMA quick_check(1)");
    if (check.Step() != SQLITE_ROW) {
      // Read only, the log and index beside the store must be readable too.
      const int code = sqlite3_errcode(db);
      const bool sideFiles =
          readOnly && Exists(path + "-wal") &&
          (code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_PERM);
      error = "spooler store " + path +
              (sideFiles ? " cannot be read: its -wal or -shm file is not readable ("
                         : " is not a Kelvra store: ") +
              sqlite3_errmsg(db) + (sideFiles ? ")" : "");
      return nullptr;
    }
    std::string verdict = kelvra::platform::ToUtf8(check.Text(0));
    if (verdict != "ok") {
      // One line: drop SQLite's heading and join its lines.
      const std::string heading = "*** in database main ***\n";
      if (verdict.rfind(heading, 0) == 0) verdict.erase(0, heading.size());
      for (char& c : verdict) {
        if (c == '\n') c = ' ';
      }
      error = "spooler store " + path + " is damaged: " + verdict;
      return nullptr;
    }
  }
  std::string problem = store->CheckIdentity();
  if (!problem.empty()) {
    error = "spooler store " + path + " is not a Kelvra store: " + problem;
    return nullptr;
  }
  if (!readOnly) {
    store->Exec("PRAGMA journal_mode=WAL");
    store->Exec("PRAGMA synchronous=NORMAL");  // WAL keeps the file sound; fewer waits for the disk
    const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(kLogSizeLimit);
    store->Exec(limit.c_str());
    sqlite3_wal_hook(db, FoldLogAfterCommit,
                     nullptr);  // in place of SQLite's own automatic checkpoint
  }
  return store;
}

std::unique_ptr<Store> Store::OpenInMemory(const std::string& folder, std::string& error) {
  error.clear();
  if (folder.empty() || folder[0] != '/') {
    error = "spooler store in memory: its folder must be an absolute path";
    return nullptr;
  }
  if (!kelvra::platform::IsWellFormedUtf8(folder)) {
    error = "spooler store in memory: the folder " + kelvra::platform::Printable(folder) +
            " is not valid UTF-8: " + kelvra::platform::DescribeMalformed(folder);
    return nullptr;
  }
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(kMemoryStorePath, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    error = std::string("spooler store in memory cannot be made: ") +
            (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::unique_ptr<Store> store(new Store(db, kMemoryStorePath, trimmed));
  sqlite3_extended_result_codes(db, 0);
  if (store->CreateAndSeed() != Seeded::kCreated) {
    error = std::string("spooler store in memory cannot be made: ") + sqlite3_errmsg(db);
    return nullptr;
  }
  return store;
}

DWORD Store::RefuseWrite() {
  message_ = "spooler store " + path_ + " is read-only";
  return ERROR_WRITE_PROTECT;
}

namespace {

// Ends in a space because callers append their WHERE or ORDER BY clause. ReadPrinter picks the
// columns by number, so the two must change together.
constexpr const char* kPrinterColumns =
    "SELECT id, name, driver_name, port, devmode, is_default FROM printers ";

void ReadPrinter(Statement& s, PrinterRow& row) {
  row.id = s.Int(0);
  row.name = s.Text(1);
  row.driver = s.Text(2);
  row.port = s.Text(3);
  row.hasDevmode = !s.IsNull(4);
  // Callers may pass a row that was used before, so a printer without a devmode has to clear the
  // old bytes rather than leave them.
  row.devmode = row.hasDevmode ? s.Blob(4) : std::vector<uint8_t>();
  row.isDefault = s.Int(5) != 0;
}

}  // namespace

DWORD Store::FindPrinter(const std::u16string& name, PrinterRow& row) {
  Statement s(*cache_, (std::string(kPrinterColumns) + "WHERE name_key = ?1").c_str());
  s.Bind(1, FoldKey(name));
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    ReadPrinter(s, row);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_INVALID_PRINTER_NAME : Fail("reading a printer");
}

DWORD Store::GetPrinter(int64_t id, PrinterRow& row) {
  Statement s(*cache_, (std::string(kPrinterColumns) + "WHERE id = ?1").c_str());
  s.Bind(1, id);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    ReadPrinter(s, row);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_INVALID_PRINTER_NAME : Fail("reading a printer");
}

DWORD Store::DefaultPrinter(PrinterRow& row) {
  Statement s(*cache_,
              (std::string(kPrinterColumns) + "ORDER BY is_default DESC, id LIMIT 1").c_str());
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    ReadPrinter(s, row);
    return row.isDefault ? ERROR_SUCCESS : ERROR_INVALID_PRINTER_NAME;
  }
  return rc == SQLITE_DONE ? ERROR_INVALID_PRINTER_NAME : Fail("reading the default printer");
}

DWORD Store::ListPrinters(std::vector<PrinterRow>& rows) {
  rows.clear();
  Statement s(*cache_, (std::string(kPrinterColumns) + "ORDER BY id").c_str());
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    rows.emplace_back();
    ReadPrinter(s, rows.back());
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail("listing printers");
}

DWORD Store::AddPrinter(const std::u16string& name, const std::u16string& driver,
                        const std::u16string& port) {
  if (readOnly_) return RefuseWrite();
  if (!Begin()) return Fail("adding a printer");
  Statement exists(*cache_, "SELECT count(*) FROM printers WHERE name_key = ?1");
  exists.Bind(1, FoldKey(name));
  if (exists.Step() != SQLITE_ROW) {
    DWORD e = Fail("adding a printer");
    Rollback();
    return e;
  }
  if (exists.Int(0) != 0) {
    Rollback();
    return ERROR_ALREADY_EXISTS;
  }
  // The first printer of a store becomes its default.
  Statement add(
      db_,
      "INSERT INTO printers(name, name_key, driver_name, port, devmode, is_default) "
      "VALUES(?1, ?2, ?3, ?4, NULL, NOT EXISTS(SELECT 1 FROM printers WHERE is_default))");
  add.Bind(1, name).Bind(2, FoldKey(name)).Bind(3, driver).Bind(4, port);
  if (add.Step() != SQLITE_DONE || !Commit()) {
    DWORD e = Fail("adding a printer");
    Rollback();
    return e;
  }
  return ERROR_SUCCESS;
}

DWORD Store::RemovePrinter(const std::u16string& name) {
  if (readOnly_) return RefuseWrite();
  PrinterRow row;
  if (!Begin()) return Fail("removing a printer");
  DWORD found = FindPrinter(name, row);
  if (found != ERROR_SUCCESS) {
    Rollback();
    return found;
  }
  bool ok =
      Statement(*cache_, "DELETE FROM printer_data WHERE printer_id = ?1").Bind(1, row.id).Step() ==
      SQLITE_DONE;
  ok = ok && Statement(*cache_, "DELETE FROM printers WHERE id = ?1").Bind(1, row.id).Step() ==
                 SQLITE_DONE;
  if (ok && row.isDefault) {
    ok = Statement(*cache_,
                   "UPDATE printers SET is_default = 1 WHERE id = (SELECT min(id) FROM printers)")
             .Step() == SQLITE_DONE;
  }
  if (!ok || !Commit()) {
    DWORD e = Fail("removing a printer");
    Rollback();
    return e;
  }
  return ERROR_SUCCESS;
}

DWORD Store::SetDefaultPrinter(const std::u16string& name) {
  if (readOnly_) return RefuseWrite();
  PrinterRow row;
  if (!Begin()) return Fail("choosing the default printer");
  DWORD found = FindPrinter(name, row);
  if (found != ERROR_SUCCESS) {
    Rollback();
    return found;
  }
  bool ok =
      Statement(*cache_, "UPDATE printers SET is_default = (id = ?1)").Bind(1, row.id).Step() ==
      SQLITE_DONE;
  if (!ok || !Commit()) {
    DWORD e = Fail("choosing the default printer");
    Rollback();
    return e;
  }
  return ERROR_SUCCESS;
}

DWORD Store::SetDevmode(int64_t printerId, const uint8_t* bytes, size_t size) {
  if (readOnly_) return RefuseWrite();
  Statement s(*cache_, "UPDATE printers SET devmode = ?2 WHERE id = ?1");
  s.Bind(1, printerId).BindBlob(2, bytes, size);
  if (s.Step() != SQLITE_DONE) return Fail("storing the default device mode");
  return sqlite3_changes(db_) == 1 ? ERROR_SUCCESS : ERROR_INVALID_PRINTER_NAME;
}

DWORD Store::GetData(int64_t printerId, const std::u16string& valueName, DataRow& row) {
  Statement s(*cache_,
              "SELECT value_name, type, data FROM printer_data "
              "WHERE printer_id = ?1 AND value_key = ?2");
  s.Bind(1, printerId).Bind(2, FoldKey(valueName));
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    row.name = s.Text(0);
    row.type = static_cast<DWORD>(s.Int(1));
    row.data = s.Blob(2);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Fail("reading printer data");
}

DWORD Store::SetData(int64_t printerId, const std::u16string& valueName, DWORD type,
                     const uint8_t* bytes, size_t size) {
  if (readOnly_) return RefuseWrite();
  Statement s(*cache_,
              "INSERT INTO printer_data(printer_id, value_name, value_key, type, data) "
              "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(printer_id, value_key) DO UPDATE SET "
              "value_name = excluded.value_name, type = excluded.type, data = excluded.data");
  s.Bind(1, printerId).Bind(2, valueName).Bind(3, FoldKey(valueName)).Bind(4, type);
  s.BindBlob(5, bytes, size);
  return s.Step() == SQLITE_DONE ? ERROR_SUCCESS : Fail("writing printer data");
}

DWORD Store::ListData(int64_t printerId, std::vector<DataRow>& rows) {
  rows.clear();
  Statement s(*cache_,
              "SELECT value_name, type, data FROM printer_data WHERE printer_id = ?1 "
              "ORDER BY value_key");
  s.Bind(1, printerId);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    rows.push_back({s.Text(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)});
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail("listing printer data");
}

DWORD Store::ListForms(std::vector<FormRow>& rows) {
  rows.clear();
  Statement s(*cache_,
              "SELECT name, flags, width, length, area_left, area_top, area_right, area_bottom "
              "FROM forms ORDER BY position");
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    FormRow f;
    f.name = s.Text(0);
    f.flags = static_cast<DWORD>(s.Int(1));
    f.size = {static_cast<LONG>(s.Int(2)), static_cast<LONG>(s.Int(3))};
    f.area = {static_cast<LONG>(s.Int(4)), static_cast<LONG>(s.Int(5)), static_cast<LONG>(s.Int(6)),
              static_cast<LONG>(s.Int(7))};
    rows.push_back(std::move(f));
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail("reading the forms database");
}

DWORD Store::AddForm(const FormRow& f) {
  if (readOnly_) return RefuseWrite();
  if (!Begin()) return Fail("adding a form");
  Statement exists(*cache_, "SELECT count(*) FROM forms WHERE name_key = ?1");
  exists.Bind(1, FoldKey(f.name));
  if (exists.Step() != SQLITE_ROW) {
    DWORD e = Fail("adding a form");
    Rollback();
    return e;
  }
  if (exists.Int(0) != 0) {
    Rollback();
    return ERROR_FILE_EXISTS;
  }
  Statement add(*cache_,
                "INSERT INTO forms(name, name_key, flags, width, length, area_left, area_top, "
                "area_right, area_bottom) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  add.Bind(1, f.name).Bind(2, FoldKey(f.name)).Bind(3, f.flags).Bind(4, f.size.cx);
  add.Bind(5, f.size.cy).Bind(6, f.area.left).Bind(7, f.area.top).Bind(8, f.area.right);
  add.Bind(9, f.area.bottom);
  if (add.Step() != SQLITE_DONE || !Commit()) {
    DWORD e = Fail("adding a form");
    Rollback();
    return e;
  }
  return ERROR_SUCCESS;
}

DWORD Store::DeleteForm(const std::u16string& name, DWORD& flags) {
  if (readOnly_) return RefuseWrite();
  if (!Begin()) return Fail("deleting a form");
  Statement find(*cache_, "SELECT position, flags FROM forms WHERE name_key = ?1");
  find.Bind(1, FoldKey(name));
  int rc = find.Step();
  if (rc != SQLITE_ROW) {
    DWORD e = rc == SQLITE_DONE ? ERROR_INVALID_FORM_NAME : Fail("deleting a form");
    Rollback();
    return e;
  }
  flags = static_cast<DWORD>(find.Int(1));
  if (flags & FORM_BUILTIN) {
    // The system's own paper forms stay.
    Rollback();
    return ERROR_INVALID_PARAMETER;
  }
  Statement del(*cache_, "DELETE FROM forms WHERE position = ?1");
  del.Bind(1, find.Int(0));
  if (del.Step() != SQLITE_DONE || !Commit()) {
    DWORD e = Fail("deleting a form");
    Rollback();
    return e;
  }
  return ERROR_SUCCESS;
}

}  // namespace kelvra::spooler
