// The reader module: the PDF and SVG readers (poppler, librsvg, cairo and the libraries they
// pull in) live in a shared object of their own, libkelvra_readers.so, which is loaded with
// dlopen the first time a PDF or SVG document is opened. A program that prints pictures only
// never loads those libraries, so it starts in a fraction of the time.
//
// Where it lies: beside the platform's engine library (libkelvra_engine.so), wherever that was
// loaded from: the build tree's lib folder, or the installed lib/kelvra folder (cmake --install
// puts both there). Every program that reads documents links the engine library, so the module
// is found the same way by the kelvra command, the CUPS filter, the printer application, the
// tests and the fuzz targets; never through the current folder or a search path from the
// environment. A module that is missing or does not offer the table below makes the document
// fail with one line naming the module's file and what was wrong.
//
// The boundary: the module exports one function with C linkage, KelvraReaderTable, which returns
// its table of three functions (open a document, decode a page, close it). Nothing is thrown
// across it: a refusal comes back as its message and status, and the loader here throws it as
// job::Error, so callers of OpenPdf and OpenSvg (readers-private.h) see what they would see from a
// reader linked in. Both sides are built from this tree with the same compiler and library, so
// the table passes the job layer's own types (PageShape, engine::Image, std::string).
//
// The module is loaded once per process, under a lock, and stays loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "job/documents.h"
#include "platform/engine/image.h"
#include "platform/types.h"

namespace kelvra::job {

class Reader;

// The module's file name, in the folder of the engine library.
inline constexpr char kReaderModuleName[] = "libkelvra_readers.so";

// The table the module gives. A function that fails returns null or false with *error (one line,
// naming the document) and *status (job::Error's exit status, or kReaderOutOfMemory when an
// allocation failed).
inline constexpr int kReaderOutOfMemory = -1;

struct ReaderTable {
  uint32_t size;  // sizeof(ReaderTable) as the module was built
  // A reader of the document's header (kind: kPdf or kSvg), or null.
  void* (*open)(DocumentKind kind, const uint8_t* bytes, size_t length, const std::string& name,
                std::vector<PageShape>* pages, std::string* error, int* status);
  // Reader::Decode of the reader. REQUIRES: reader from open, the page one of its pages
  bool (*decode)(void* reader, int page, int outWidth, int outHeight, const RECTL& keep,
                 engine::Image* out, std::string* error, int* status);
  void (*close)(void* reader);
};

// Inside the module: the readers themselves (read_pdf.cpp, read_svg.cpp), as readers-private.h
// describes them.
namespace in_module {
std::unique_ptr<Reader> OpenPdf(std::span<const uint8_t> bytes, const std::string& name);
std::unique_ptr<Reader> OpenSvg(std::span<const uint8_t> bytes, const std::string& name);
}  // namespace in_module

// The folder the module is looked for in: the engine library's (see above).
std::string ReaderModuleFolder();

// Opens a document of `kind` (kPdf or kSvg) through the module at modulePath, loading it when
// this path was not loaded before. Throws Error when the module cannot be loaded ("PDF file
// a.pdf: cannot be read: the document reader module /x/libkelvra_readers.so is missing") or the
// document is refused. OpenPdf and OpenSvg call it with the module in ReaderModuleFolder().
std::unique_ptr<Reader> OpenThroughModule(const std::string& modulePath, DocumentKind kind,
                                          std::span<const uint8_t> bytes, const std::string& name);

}  // namespace kelvra::job

// The module's one export.
extern "C" KV_EXPORT const kelvra::job::ReaderTable* KelvraReaderTable();
