// Device-mode files and the document's device mode (see devmode.h).
#include "job/devmode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "job/error.h"
#include "job/session.h"
#include "job/words.h"
#include "platform/compstui.h"
#include "platform/kernel.h"
#include "platform/winddiui.h"
#include "settings/devmode_record.h"

namespace kelvra::job {

namespace {

// Reads up to `size` bytes at the file's current offset; fewer only at its end.
bool ReadUpTo(int fd, uint8_t* data, size_t size, size_t* got) {
  *got = 0;
  // One read may deliver less than asked, so the loop goes on until `size` bytes are in or the
  // file ends. A file that ends early still gives true; callers compare *got with what they needed
  // to tell a short file from a read error.
  while (*got < size) {
    const ssize_t n = ::read(fd, data + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// `chars` is the size of the whole field with its terminator and must be at least 1. Filling the
// field first ends the name and also wipes the tail of a longer old one. With 32, a 40-character
// name keeps its first 31.
void CopyName(WCHAR* destination, const std::u16string& name, size_t chars) {
  const size_t n = std::min(name.size(), chars - 1);
  std::fill(destination, destination + chars, u'\0');
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), destination);
}

// Closes a file descriptor however the reading ends.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<uint8_t> ReadDevmodeFile(const std::string& path) {
  const std::string name = Echo(path);
  // Opened without waiting, so a pipe is looked at and refused rather than waited on.
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) throw Error(name + ": cannot be read: " + std::strerror(errno));
  struct stat st {};
  // The open descriptor is examined, not the path, so the file that is checked is the one that is
  // read.
  if (::fstat(file.fd, &st) != 0) throw Error(name + ": cannot be read: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw Error(name + ": cannot be read: it is a folder");
  if (!S_ISREG(st.st_mode)) throw Error(name + ": cannot be read: it is not a regular file");

  // Only the header is read first, since the record's length is known only from its dmSize and
  // dmDriverExtra.
  std::vector<uint8_t> bytes(kDevmodeHeaderSize);
  size_t got = 0;
  if (!ReadUpTo(file.fd, bytes.data(), bytes.size(), &got)) {
    throw Error(name + ": cannot be read: " + std::strerror(errno));
  }
  if (got < kDevmodeHeaderSize) {
    throw Error(name + ": " + std::to_string(got) +
                " bytes is shorter than a device-mode header (" +
                std::to_string(kDevmodeHeaderSize) + " bytes)");
  }
  DEVMODEW header;
  // Only the first 72 bytes of this local are filled. The members after dmDriverExtra hold no data
  // from the file and must not be read.
  std::memcpy(&header, bytes.data(), kDevmodeHeaderSize);
  // dmSize counts the header itself. A smaller value could make `declared - kDevmodeHeaderSize`
  // below wrap round to a huge length.
  if (header.dmSize < kDevmodeHeaderSize) {
    throw Error(name + ": dmSize " + std::to_string(header.dmSize) +
                " is smaller than the device-mode header (" + std::to_string(kDevmodeHeaderSize) +
                " bytes)");
  }
  // Both fields are 16 bits wide, so the sum is made in size_t and can reach 131070. dmSize 65535
  // with 1 extra byte is 65536 and still passes the limit; with 2 it is refused.
  const size_t declared = size_t{header.dmSize} + header.dmDriverExtra;
  if (declared > kMaxDevmodeFileBytes) {
    throw Error(name + ": declares dmSize " + std::to_string(header.dmSize) + " + dmDriverExtra " +
                std::to_string(header.dmDriverExtra) + " = " + std::to_string(declared) +
                " bytes, more than a device mode may hold (" +
                std::to_string(kMaxDevmodeFileBytes) + " bytes)");
  }
  // Growing the vector keeps the header bytes, and the descriptor already stands at offset 72, so
  // the second read carries on right behind them.
  bytes.resize(declared);
  size_t rest = 0;
  if (!ReadUpTo(file.fd, bytes.data() + kDevmodeHeaderSize, declared - kDevmodeHeaderSize, &rest)) {
    throw Error(name + ": cannot be read: " + std::strerror(errno));
  }
  // `rest` leaves out the header: a record declaring 396 bytes needs 324 here, and 300 would mean
  // only 372 are there.
  if (kDevmodeHeaderSize + rest < declared) {
    // How much the file holds, for the message; it is a regular file, so its size is known.
    throw Error(name + ": holds " + std::to_string(st.st_size) + " bytes but declares dmSize " +
                std::to_string(header.dmSize) + " + dmDriverExtra " +
                std::to_string(header.dmDriverExtra) + " = " + std::to_string(declared) + " bytes");
  }
  return bytes;
}

std::vector<uint8_t> CurrentRecord(Session& session, const std::string& printer,
                                   const std::vector<uint8_t>& input, const std::string& origin) {
  const auto* header = reinterpret_cast<const DEVMODEW*>(input.data());
  // Both lengths must match, because another split between public and private part could add up to
  // the same total. A current record goes back unchanged, without loading the converter.
  if (header->dmSize == kPublicSize && header->dmDriverExtra == kPrivateSize) return input;
  auto convert =
      reinterpret_cast<PFN_DrvConvertDevMode>(session.InterfaceExport("DrvConvertDevMode"));
  std::u16string printerName = Widen(printer);
  std::vector<uint8_t> record(kRecordSize);
  auto* out = reinterpret_cast<DEVMODEW*>(record.data());
  LONG size = kRecordSize;
  // The defaults go into `out` first and the conversion then writes over the same buffer, so what
  // an older record doesn't carry keeps the driver's default.
  if (!convert(printerName.data(), nullptr, out, &size, CDM_DRIVER_DEFAULT)) {
    throw Error("the interface module cannot make a default device mode: " +
                DescribeError(GetLastError()));
  }
  // The converter reads the caller's record in place; it gets a copy it may touch.
  std::vector<uint8_t> copy = input;
  // The size is passed by pointer and the first call may have changed it, so it is set to the
  // buffer's capacity again.
  size = kRecordSize;
  if (!convert(printerName.data(), reinterpret_cast<DEVMODEW*>(copy.data()), out, &size,
               CDM_CONVERT)) {
    // "0x" with four hex digits and the terminator takes 7 characters; dmSpecVersion is 16 bits
    // wide, so it never needs more digits.
    char version[8];
    std::snprintf(version, sizeof(version), "0x%04X", header->dmSpecVersion);
    throw Error(Echo(origin) + ": not a device mode of a version this driver reads (dmSize " +
                std::to_string(header->dmSize) + ", dmSpecVersion " + version + ")");
  }
  return record;
}

std::vector<uint8_t> DocumentDevmode(Session& session, HANDLE printer,
                                     const std::string& printerName,
                                     const std::vector<uint8_t>* input) {
  auto sheets =
      reinterpret_cast<PFNPROPSHEETUI>(session.InterfaceExport("DrvDocumentPropertySheets"));
  std::u16string name = Widen(printerName);
  // pdmIn wants a pointer that can be written through, so the module gets a copy and the caller's
  // record stays as it is. This copy, `name` and `record` must outlive both calls, as the header
  // only points at them.
  std::vector<uint8_t> in;
  if (input != nullptr) in = *input;
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof(header);
  header.hPrinter = printer;
  header.pszPrinterName = name.data();
  header.pdmIn = in.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(in.data());
  // Mode 0 asks only for the size; the same header is used again below with pdmOut and DM_COPY
  // added.
  header.fMode = 0;
  const LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  // The comparison is signed, so an error result of zero or below is caught here, before the cast
  // to size_t would turn it into an enormous allocation.
  if (size < static_cast<LONG>(kRecordSize)) {
    throw Error("the interface module reports no device-mode size for printer " +
                Quoted(printerName) + " (" + std::to_string(size) + ")");
  }
  std::vector<uint8_t> record(static_cast<size_t>(size));
  header.pdmOut = reinterpret_cast<DEVMODEW*>(record.data());
  header.fMode = DM_COPY;
  if (sheets(nullptr, reinterpret_cast<LPARAM>(&header)) <= 0) {
    throw Error("the interface module cannot make the document's device mode for printer " +
                Quoted(printerName) + ": " + DescribeError(GetLastError()));
  }
  const auto* out = reinterpret_cast<const DEVMODEW*>(record.data());
  // ApplyChoices lays PLATEDEVMODE straight over these bytes, so both lengths must be exactly
  // those of the current record.
  if (out->dmSize != kPublicSize || out->dmDriverExtra != kPrivateSize) {
    throw Error("the interface module handed out a device mode of " + std::to_string(out->dmSize) +
                " + " + std::to_string(out->dmDriverExtra) + " bytes, not the current record");
  }
  // The module may ask for more room than the record takes; the surplus is dropped so that callers
  // get exactly kRecordSize bytes.
  record.resize(kRecordSize);
  return record;
}

// Changes the record in place through references into the vector, which must not be resized
// meanwhile. Values are stored without a range check, so CheckChoices has to come first. The plate
// is looked up before anything is written, so an unknown name leaves the record untouched.
const Plate* ApplyChoices(std::vector<uint8_t>* bytes, const Choices& c,
                          const std::vector<Plate>& plates, const std::string& printerName) {
  auto* record = reinterpret_cast<PLATEDEVMODE*>(bytes->data());
  DEVMODEW& pub = record->dmPublic;
  PLATEPRIVATE& priv = record->dmPrivate;
  auto mark = [&priv](DWORD bit) {
    priv.appliedItems |= bit;
    priv.changedItems |= bit;
  };
  const Plate* found = nullptr;
  if (!c.plate.empty()) {
    found = FindPlate(plates, c.plate);
    if (found == nullptr) {
      std::string list;
      for (const Plate& p : plates) list += (list.empty() ? "" : ", ") + p.name;
      throw UsageError("printer " + Quoted(printerName) + " has no plate named " + Quoted(c.plate) +
                       (plates.empty() ? "; it has no plates" : "; its plates: " + list));
    }
    // The form name goes into dmFormName (the paper number would win over it when the record
    // comes back); the private plate fields agree with it, so a record that marks ITEM_PLATE
    // names the same plate.
    const std::u16string name = Widen(found->name);
    CopyName(pub.dmFormName, name, 32);
    // The mask is widened to DWORD before it is inverted, so only the DM_PAPERSIZE bit is cleared
    // and the other field bits stay.
    pub.dmFields = (pub.dmFields | DM_FORMNAME) & ~DWORD{DM_PAPERSIZE};
    pub.dmPaperSize = 0;
    // Form sizes are in thousandths of a millimetre and the device mode wants tenths: 100 mm is
    // 100000 here and becomes 1000. A remainder is cut off, not rounded.
    pub.dmPaperWidth = static_cast<SHORT>(found->size.cx / 100);
    pub.dmPaperLength = static_cast<SHORT>(found->size.cy / 100);
    CopyName(priv.plateName, name, 32);
    priv.plateIndex = static_cast<DWORD>(found->index);
  }
  // False means "not chosen", so it leaves the record's orientation alone instead of forcing
  // portrait.
  if (c.landscape) {
    pub.dmOrientation = DMORIENT_LANDSCAPE;
    pub.dmFields |= DM_ORIENTATION;
  }
  // The copy count stands in both the public and the private part; both are set so that they can't
  // disagree.
  if (c.copies) {
    pub.dmCopies = static_cast<SHORT>(*c.copies);
    pub.dmFields |= DM_COPIES;
    priv.copies = static_cast<DWORD>(*c.copies);
    mark(ITEM_COPIES);
  }
  if (c.color) {
    // Despite the order of the words in its name, 1 in monoColor stands for colour and 0 for mono.
    priv.monoColor = *c.color ? 1 : 0;
    pub.dmColor = *c.color ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    pub.dmFields |= DM_COLOR;
    mark(ITEM_MONOCOLOR);
  }
  // From here on the settings live only in the private part, so no dmFields bit goes with them.
  // The index is stored as it is: "coarse", third in kHalftoneNames, becomes 2.
  if (c.halftone) {
    priv.dither = static_cast<DWORD>(*c.halftone);
    mark(ITEM_DITHER);
  }
  if (c.density) {
    priv.darkness = static_cast<DWORD>(*c.density);
    mark(ITEM_DARKNESS);
  }
  if (c.mirror) {
    priv.mirror = *c.mirror ? 1 : 0;
    mark(ITEM_MIRROR);
  }
  if (c.plateType) {
    priv.plateKind = static_cast<DWORD>(*c.plateType);
    mark(ITEM_PLATEKIND);
  }
  if (c.feed) {
    priv.feedMode = static_cast<DWORD>(*c.feed);
    mark(ITEM_FEED);
  }
  // Null means that no plate was chosen; an unknown name has already thrown.
  return found;
}

}  // namespace kelvra::job
