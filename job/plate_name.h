// The name of a custom plate as people type it, in the Plates page of the printer application
// and in `kelvra forms add`: one rule for both, checked before the New Plate dialog sees the
// name.
//
// The dialog keeps a plate's name in the forms database as "NAME(WWmmXLLLmm)" in at most 31
// characters, the name converted to the Western European code page (Windows-1252) on the way.
// A longer name would lose its size, and a character the code page lacks would become "?"; so a
// name is refused, with what is wrong named, when it
//   - has more than kPlateNameMaxChars characters (31 less the 12 of the size part),
//   - holds a control character (a newline, a tab, ...),
//   - holds a character that code page does not have (asked of the platform's conversion).
// An empty name is left to the dialog, which refuses it in its own words.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace kelvra::job {

inline constexpr size_t kPlateNameMaxChars = 19;

// Throws UsageError naming the name and what is wrong with it; returns when the dialog can keep
// it whole. A name that is not well-formed UTF-8 is refused as Widen refuses it.
void CheckPlateName(const std::string& name);

// The rule in a few words, for where the name is typed: "at most 19 characters; the size, as
// (40mmX150mm), is added to it".
std::string PlateNameRule();

}  // namespace kelvra::job
