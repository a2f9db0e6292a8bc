// A document's format from its content, for jobs sent as application/octet-stream (or with no
// format): PAPPL looks at the first bytes itself and asks this callback for what it does not
// know. The kinds are those `kelvra print` recognises, by the same rule (job::KindFromContent):
// PAPPL takes a JPEG only when an APPn marker follows its start-of-image marker, so a JPEG that
// begins FF D8 FF DB (a quantisation table first, as some cameras and encoders write) is typed
// image/jpeg here, and a PDF with bytes before "%PDF-" application/pdf. What the printer takes
// under no format of its own (an SVG document, say) stays untyped: the document filter reads
// such a document by its content too (document_filter.h).
//
// The callback runs on PAPPL's client threads; it only reads the bytes it is given.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>

namespace kelvra::app {

// The MIME type of the document whose first `size` bytes are `header` (image/png, image/jpeg,
// application/pdf), or null when it is none of those.
const char* FormatFromContent(const unsigned char* header, size_t size, void* data);

// Lets PAPPL ask FormatFromContent (papplSystemSetMIMECallback).
void RecogniseFormatsByContent(pappl_system_t* system);

}  // namespace kelvra::app
