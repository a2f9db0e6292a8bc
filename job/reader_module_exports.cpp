// The reader module's one export: the PDF and SVG readers behind a table, every exception
// caught at its edge.
#include <new>

#include "job/error.h"
#include "job/reader_module-private.h"
#include "job/readers-private.h"

namespace kelvra::job {
namespace {

// Runs `work`; false with the refusal's message and status when it throws.
template <typename Work>
bool Guarded(const Work& work, std::string* error, int* status) {
  // Handlers are tried from the top, so std::bad_alloc, itself a std::exception, has to stand
  // above the general one; below it, running out of memory would be reported with status 1.
  try {
    work();
    return true;
  } catch (const Error& e) {
    *error = e.what();
    *status = e.status();
  } catch (const std::bad_alloc&) {
    *error = "out of memory reading the document";
    *status = kReaderOutOfMemory;
  } catch (const std::exception& e) {
    *error = std::string("the document cannot be read: ") + e.what();
    *status = 1;
  }
  return false;
}

void* Open(DocumentKind kind, const uint8_t* bytes, size_t length, const std::string& name,
           std::vector<PageShape>* pages, std::string* error, int* status) {
  // Owned here until success: if copying the page list throws after the reader was opened, this
  // pointer frees the reader and Open returns null.
  std::unique_ptr<Reader> reader;
  const bool ok = Guarded(
      [&] {
        const std::span<const uint8_t> data(bytes, length);
        if (kind == DocumentKind::kPdf) {
          reader = in_module::OpenPdf(data, name);
        } else if (kind == DocumentKind::kSvg) {
          reader = in_module::OpenSvg(data, name);
        } else {
          throw Error(name + ": the document reader module reads only PDF and SVG");
        }
        *pages = reader->pages();
      },
      error, status);
  return ok ? reader.release() : nullptr;
}

bool Decode(void* reader, int page, int outWidth, int outHeight, const RECTL& keep,
            engine::Image* out, std::string* error, int* status) {
  // The handle was a Reader pointer when Open released it, so the cast back must name Reader and
  // not a derived class. When decoding throws, *out is left as it was.
  return Guarded(
      [&] { *out = static_cast<Reader*>(reader)->Decode(page, outWidth, outHeight, keep); }, error,
      status);
}

void Close(void* reader) {
  // Takes back the ownership Open gave up; the virtual destructor reaches the concrete reader, and
  // null is harmless.
  delete static_cast<Reader*>(reader);
}

constexpr ReaderTable kTable{sizeof(ReaderTable), &Open, &Decode, &Close};

}  // namespace
}  // namespace kelvra::job

const kelvra::job::ReaderTable* KelvraReaderTable() {
  return &kelvra::job::kTable;
}
