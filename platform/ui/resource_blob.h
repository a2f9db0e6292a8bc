// Reading a module's resource blob (the layout is written out in platform/resource.h).
//
// ParseResourceBlob is a pure function over the blob's 16-bit units: it checks the header and every
// count and text length against the blob before it takes anything, and refuses a blob that does not
// hold exactly what it claims, with a message naming the first thing that is wrong. The parsed
// strings point into the blob, so the blob must outlive the result. FindModuleBlob locates the
// blob of a loaded module (HMODULE = the dlopen handle) by its ELF section.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace kelvra::ui {

struct ControlTemplate {
  int id = 0;  // IDC_STATIC (-1) for a control without one
  std::u16string_view className;
  std::u16string_view text;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
};

struct DialogTemplate {
  WORD id = 0;
  std::u16string_view caption;
  std::u16string_view font;
  DWORD style = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  WORD pointSize = 0;
  std::vector<ControlTemplate> controls;
};

struct StringResource {
  WORD id = 0;
  // Points into the blob; the unit after the text is a zero.
  std::u16string_view text;
};

struct KV_EXPORT ParsedResources {
  std::vector<StringResource> strings;
  std::vector<DialogTemplate> dialogs;

  // The first string or dialog with this id, or null.
  const StringResource* FindString(WORD id) const;
  const DialogTemplate* FindDialog(WORD id) const;
};

// Parses and validates a blob. Returns false with *error set when it is malformed.
KV_EXPORT bool ParseResourceBlob(std::span<const char16_t> blob, ParsedResources* out,
                                 std::string* error);

// Finds the resource blob of a loaded module. REQUIRES: module is null (the executable) or a live
// handle returned by dlopen / LoadLibraryW. Returns false with *error set when the module has no
// resource section or it cannot be read.
KV_EXPORT bool FindModuleBlob(HMODULE module, std::span<const char16_t>* blob, std::string* error);

// FindModuleBlob and ParseResourceBlob together.
KV_EXPORT bool LoadModuleResources(HMODULE module, ParsedResources* out, std::string* error);

}  // namespace kelvra::ui
