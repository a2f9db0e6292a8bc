// Words: the small conversions every front end shares. Names between UTF-8 and the platform's
// UTF-16, platform error codes in words, values echoed safely into one-line messages, and the
// parsers of option words (numbers, decimals, one of a list of names) with the messages
// `kelvra print` gives, so that every front end refuses a value in the same words.
//
// Echoed values: a message shows what the user gave, but never more than kEchoLimit characters
// of it (the rest is cut and marked with "…"), and control characters in it are shown escaped
// ("\n", "\t", "\x1b"), so every message stays one short line whatever the value holds.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace kelvra::job {

// ---- Names --------------------------------------------------------------------------------------

// UTF-8 to UTF-16 for names typed by a user, by the tree's one rule (platform/utf.h): text that
// is not well-formed UTF-8 is refused with a UsageError naming it and its first fault.
std::u16string Widen(const std::string& utf8);
// UTF-16 to UTF-8, up to the first zero or maxChars units.
std::string Narrow(const char16_t* utf16, size_t maxChars = SIZE_MAX);
std::string Narrow(const std::u16string& utf16);

// A platform error code in words, e.g. "error 5 (access denied)".
std::string DescribeError(DWORD error);

// ---- Echoed values ------------------------------------------------------------------------------

inline constexpr size_t kEchoLimit = 64;  // characters of a value shown in a message

// The value as a message shows it: control characters escaped, cut after kEchoLimit characters.
std::string Echo(const std::string& value);
// Echo in double quotes.
std::string Quoted(const std::string& value);
// A whole message made one line: control characters escaped, nothing cut.
std::string OneLine(const std::string& message);

// ---- Option words -------------------------------------------------------------------------------

// A whole number from lo to hi, else a UsageError naming the option and the range:
// "--copies \"two\" is not a whole number (give 1 to 999)", "--copies 0 is out of range (give 1
// to 999)".
int ParseWholeNumber(const std::string& option, const std::string& text, int lo, int hi);
// A finite decimal number, else "--size \"big\" is not a number".
double ParseDecimal(const std::string& option, const std::string& text);
// The index of `text` among `names` (letter case ignored) or, when allowNumber, a number of that
// range; else "--dither \"x\" is not one of none, fine, ..." (with "or 0 to N" for numbers).
int ParseChoice(const std::string& option, const std::string& text, const char* const* names,
                int count, bool allowNumber);
// ASCII letters in lower case.
std::string Lower(std::string text);
// A name as a keyword of print protocols and PPDs: letters and digits in lower case, every
// other run of characters one '-', none at the ends ("Rigid plastic(Polyacrylate)" ->
// "rigid-plastic-polyacrylate").
std::string Keyword(const std::string& text);

}  // namespace kelvra::job
