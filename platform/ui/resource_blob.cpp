// Parsing of resource blobs and finding a loaded module's blob through its ELF section headers.
#include "platform/ui/resource_blob.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

#include "platform/resource.h"

namespace kelvra::ui {

// Searches in blob order, so the first of several entries with the same id wins. The pointer
// refers into the vector and lasts only while this object lives and the vector is unchanged.
const StringResource* ParsedResources::FindString(WORD id) const {
  for (const StringResource& s : strings) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const DialogTemplate* ParsedResources::FindDialog(WORD id) const {
  for (const DialogTemplate& d : dialogs) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

namespace {

// Reads units from the blob, failing once anything would run past its end.
class Cursor {
 public:
  // The cursor keeps a view, not a copy, so the texts it hands out point straight into the blob.
  explicit Cursor(std::span<const char16_t> blob) : blob_(blob) {}

  bool Unit(char16_t* v) {
    // Every other read is built on this test, so no read goes past the end. A failed read may
    // already have consumed some units; the parser gives up then and does not go on from there.
    if (pos_ >= blob_.size()) return false;
    *v = blob_[pos_++];
    return true;
  }
  bool Word(WORD* v) {
    char16_t u;
    if (!Unit(&u)) return false;
    *v = static_cast<WORD>(u);
    return true;
  }
  bool Short(SHORT* v) {
    WORD w;
    if (!Word(&w)) return false;
    *v = static_cast<SHORT>(w);
    return true;
  }
  bool Long(DWORD* v) {
    WORD lo, hi;
    // The low half comes first: the units 0x5678 and 0x1234 make 0x12345678.
    if (!Word(&lo) || !Word(&hi)) return false;
    *v = static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
    return true;
  }
  // A text: its length, its units, then a zero unit.
  bool Text(std::u16string_view* v) {
    WORD n;
    if (!Word(&n)) return false;
    // pos_ never exceeds the size, so the subtraction cannot wrap. The extra one is the closing
    // zero: a text of length 3 needs 4 units after its length.
    if (blob_.size() - pos_ < static_cast<size_t>(n) + 1) return false;
    // Requiring the zero lets a user of the text treat it as a terminated string. The view itself
    // leaves the zero out.
    if (blob_[pos_ + n] != 0) return false;
    *v = std::u16string_view(blob_.data() + pos_, n);
    pos_ += n + 1;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  std::span<const char16_t> blob_;
  size_t pos_ = 0;
};

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

}  // namespace

bool ParseResourceBlob(std::span<const char16_t> blob, ParsedResources* out, std::string* error) {
  // Everything is collected here and moved to *out only at the end, so a refused blob leaves the
  // caller's object as it was.
  ParsedResources result;
  // This must come first: the comparison with the magic and the header reads below rely on the
  // header being present and do not check for themselves.
  if (blob.size() < kelvra::platform::kHeaderUnits) {
    return Fail(error, "resource blob of " + std::to_string(blob.size()) +
                           " units is shorter than its header");
  }
  if (std::memcmp(blob.data(), kelvra::platform::kMagic, sizeof kelvra::platform::kMagic) != 0) {
    return Fail(error, "resource blob does not begin with \"KVRS\"");
  }
  Cursor c(blob);
  char16_t skip;
  // Steps over the magic, already compared above, one unit at a time.
  for (int i = 0; i < 4; ++i) c.Unit(&skip);
  WORD version = 0, stringCount = 0, dialogCount = 0;
  DWORD length = 0;
  c.Word(&version);
  c.Long(&length);
  c.Word(&stringCount);
  c.Word(&dialogCount);
  if (version != kelvra::platform::kVersion) {
    return Fail(error, "resource blob version " + std::to_string(version) + " is not 1");
  }
  // A blob may be longer than its stated length, but never shorter. The lower bound keeps the
  // header inside the counted part, which the second cursor needs to skip it.
  if (length < kelvra::platform::kHeaderUnits || length > blob.size()) {
    return Fail(error, "resource blob length " + std::to_string(length) + " does not fit the " +
                           std::to_string(blob.size()) + " units present");
  }
  // From here on only the blob's own length counts.
  Cursor body(blob.first(length));
  for (size_t i = 0; i < kelvra::platform::kHeaderUnits; ++i) body.Unit(&skip);

  // The count is 16 bits wide, so a false one can reserve room for at most 65535 entries before
  // the reads fail.
  result.strings.reserve(stringCount);
  for (WORD i = 0; i < stringCount; ++i) {
    StringResource s;
    if (!body.Word(&s.id) || !body.Text(&s.text)) {
      return Fail(error, "resource string " + std::to_string(i) + " of " +
                             std::to_string(stringCount) + " is malformed or cut short");
    }
    result.strings.push_back(s);
  }
  result.dialogs.reserve(dialogCount);
  for (WORD i = 0; i < dialogCount; ++i) {
    DialogTemplate d;
    WORD controlCount;
    // The reads run from left to right and stop at the first failure, so their order is the
    // record's layout. Changing it would shift every later field.
    if (!body.Word(&d.id) || !body.Long(&d.style) || !body.Short(&d.x) || !body.Short(&d.y) ||
        !body.Short(&d.cx) || !body.Short(&d.cy) || !body.Word(&d.pointSize) ||
        !body.Word(&controlCount) || !body.Text(&d.caption) || !body.Text(&d.font)) {
      return Fail(error, "dialog template " + std::to_string(i) + " is malformed or cut short");
    }
    // The controls follow their dialog directly, so the next dialog record begins where the last
    // control ends.
    for (WORD k = 0; k < controlCount; ++k) {
      ControlTemplate t;
      WORD id;
      if (!body.Word(&id) || !body.Long(&t.style) || !body.Short(&t.x) || !body.Short(&t.y) ||
          !body.Short(&t.cx) || !body.Short(&t.cy) || !body.Text(&t.className) ||
          !body.Text(&t.text)) {
        return Fail(error, "control " + std::to_string(k) + " of dialog " + std::to_string(d.id) +
                               " is malformed or cut short");
      }
      if (t.className.empty()) {
        return Fail(error, "control " + std::to_string(k) + " of dialog " + std::to_string(d.id) +
                               " has no class name");
      }
      // The unit 0xFFFF marks a control without an id. Assigned as it is, it would become 65535
      // and not the -1 of IDC_STATIC.
      t.id = id == 0xFFFF ? -1 : id;
      d.controls.push_back(t);
    }
    result.dialogs.push_back(std::move(d));
  }
  // The records must use up the stated length exactly. With a length of 40 and the cursor at 36,
  // the blob is refused for 4 extra units.
  if (body.pos() != length) {
    return Fail(error, "resource blob holds " + std::to_string(length - body.pos()) +
                           " units beyond its last record");
  }
  *out = std::move(result);
  return true;
}

namespace {

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    // pread may return fewer bytes than asked, so the loop goes on until all have arrived. A
    // result of 0 means the file ended early and counts as failure.
    ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The section's address range must lie inside one loaded segment of the same module, so that a
// file changed on disk after loading cannot send us to memory that is not the module's.
struct SegmentCheck {
  // The load address that dl_iterate_phdr also reports as dlpi_addr, which is how CheckSegment
  // recognises the module.
  ElfW(Addr) base;
  ElfW(Addr) start;
  ElfW(Addr) end;
  bool found;
};

int CheckSegment(struct dl_phdr_info* info, size_t, void* data) {
  auto* check = static_cast<SegmentCheck*>(data);
  // Returning 0 makes dl_iterate_phdr go on to the next module; returning 1 ends the walk.
  if (info->dlpi_addr != check->base) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    ElfW(Addr) lo = info->dlpi_addr + ph.p_vaddr;
    ElfW(Addr) hi = lo + ph.p_memsz;
    if (check->start >= lo && check->end <= hi) {
      check->found = true;
      return 1;
    }
  }
  return 0;
}

// Closes the descriptor on every way out of FindModuleBlob, which has many early returns.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

bool FindModuleBlob(HMODULE module, std::span<const char16_t>* blob, std::string* error) {
  void* handle = reinterpret_cast<void*>(module);
  void* self = nullptr;
  // Null stands for the executable itself. The handle from dlopen(nullptr) is only needed to ask
  // for the link map, and the map stays valid after dlclose because the main program is not
  // unloaded.
  if (handle == nullptr) {
    self = dlopen(nullptr, RTLD_NOW);
    handle = self;
  }
  struct link_map* map = nullptr;
  int rc = handle != nullptr ? dlinfo(handle, RTLD_DI_LINKMAP, &map) : -1;
  if (self != nullptr) dlclose(self);
  if (rc != 0 || map == nullptr) return Fail(error, "the module handle is not a loaded module");

  std::string path = map->l_name != nullptr ? map->l_name : "";
  // The loader gives the main program an empty name, so its file is reached through /proc.
  if (path.empty()) path = "/proc/self/exe";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot open module file " + path);
  FileCloser closer(fd);

  ElfW(Ehdr) eh;
  if (!ReadAt(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64) {
    return Fail(error, "module file " + path + " is not a 64-bit ELF file");
  }
  // The entry size must match because the table is read straight into an array of ElfW(Shdr). The
  // name section's index must lie inside that array, since it is used as a subscript below.
  if (eh.e_shoff == 0 || eh.e_shnum == 0 || eh.e_shentsize != sizeof(ElfW(Shdr)) ||
      eh.e_shstrndx >= eh.e_shnum || eh.e_shnum > 0xFF00) {
    return Fail(error, "module file " + path + " has no usable section headers");
  }
  std::vector<ElfW(Shdr)> sections(eh.e_shnum);
  if (!ReadAt(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) {
    return Fail(error, "cannot read the section headers of " + path);
  }
  const ElfW(Shdr)& names = sections[eh.e_shstrndx];
  // The upper bound of 16 MiB keeps a damaged size field from causing a huge allocation.
  if (names.sh_size == 0 || names.sh_size > (1u << 24)) {
    return Fail(error, "module file " + path + " has no section names");
  }
  std::string nameTable(names.sh_size, '\0');
  if (!ReadAt(fd, names.sh_offset, nameTable.data(), nameTable.size())) {
    return Fail(error, "cannot read the section names of " + path);
  }
  // Even a name that runs to the very end of the table ends at a zero, so strcmp stops there.
  nameTable.push_back('\0');

  for (const ElfW(Shdr) & sh : sections) {
    if (sh.sh_name >= names.sh_size) continue;
    if (std::strcmp(nameTable.c_str() + sh.sh_name, KVRES_SECTION) != 0) continue;
    // The section must have been mapped and have contents in the file, and its address and size
    // must be even because it is read as 16-bit units.
    if ((sh.sh_flags & SHF_ALLOC) == 0 || sh.sh_type == SHT_NOBITS || sh.sh_addr % 2 != 0 ||
        sh.sh_size % 2 != 0 || sh.sh_size == 0) {
      return Fail(error, "the resource section of " + path + " is not loaded data");
    }
    // Section addresses are relative to the load address. With a base of 0x70000000, an address of
    // 0x2000 and a size of 0x40, the range is 0x70002000 to 0x70002040, which is 32 units.
    SegmentCheck check{map->l_addr, map->l_addr + sh.sh_addr, map->l_addr + sh.sh_addr + sh.sh_size,
                       false};
    dl_iterate_phdr(CheckSegment, &check);
    if (!check.found) {
      return Fail(error, "the resource section of " + path + " lies outside the loaded module");
    }
    *blob =
        std::span<const char16_t>(reinterpret_cast<const char16_t*>(check.start), sh.sh_size / 2);
    return true;
  }
  return Fail(error, "module " + path + " carries no resources");
}

// The parsed texts point into the module's own memory, so the module must stay loaded for as long
// as *out is used.
bool LoadModuleResources(HMODULE module, ParsedResources* out, std::string* error) {
  std::span<const char16_t> blob;
  if (!FindModuleBlob(module, &blob, error)) return false;
  return ParseResourceBlob(blob, out, error);
}

}  // namespace kelvra::ui
