// A document's format from its content (see document_format.h).
#include "app/document_format.h"

#include <optional>
#include <span>

#include "app/document_filter.h"
#include "job/documents.h"

namespace kelvra::app {

// Maps the kind that job::KindFromContent finds in a document's first bytes to a MIME type; PAPPL
// calls it once RecogniseFormatsByContent has registered it, and null leaves the document untyped.
const char* FormatFromContent(const unsigned char* header, size_t size, void* /*data*/) {
  if (header == nullptr) return nullptr;
  const std::optional<job::DocumentKind> kind =
      job::KindFromContent(std::span<const uint8_t>(header, size));
  if (!kind) return nullptr;
  switch (*kind) {
    case job::DocumentKind::kPng:
      return kPngFormat;
    case job::DocumentKind::kJpeg:
      return kJpegFormat;
    case job::DocumentKind::kPdf:
      return kPdfFormat;
    case job::DocumentKind::kSvg:
      return nullptr;  // untyped, read by its content (document_format.h)
  }
  // Reached only by a value outside the four cases; without a default, compilers can warn about an
  // unhandled kind.
  return nullptr;
}

void RecogniseFormatsByContent(pappl_system_t* system) {
  papplSystemSetMIMECallback(system, FormatFromContent, nullptr);
}

}  // namespace kelvra::app
