// Names, error codes, echoed values and option words (see words.h).
#include "job/words.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "job/error.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "platform/utf.h"

namespace kelvra::job {

namespace {

// Appends `text` with its control characters and its bytes that are not UTF-8 escaped, at most
// `limit` characters of it; true when it all fit.
bool AppendEscaped(std::string_view text, size_t limit, std::string* out) {
  // Counts characters of the input, not of the output: an escape such as "\x1b" adds four
  // characters but counts as one.
  size_t shown = 0;
  while (!text.empty()) {
    // Tested while text remains, so a value of exactly `limit` characters still ends the loop and
    // returns true.
    if (shown == limit) return false;
    const kelvra::platform::Sequence q = kelvra::platform::ReadSequence(text);
    const auto b = static_cast<unsigned char>(text[0]);
    if (q.fault != kelvra::platform::Sequence::kNone) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      *out += hex;
      // Drops one byte rather than a whole sequence, so a valid character right after the bad byte
      // is still found and shown as itself.
      text.remove_prefix(1);
    } else if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        default: {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", b);
          *out += hex;
        }
      }
      text.remove_prefix(1);
    } else {
      out->append(text.substr(0, q.length));
      text.remove_prefix(q.length);
    }
    ++shown;
  }
  return true;
}

}  // namespace

std::u16string Widen(const std::string& utf8) {
  std::u16string out;
  if (!kelvra::platform::ToUtf16(utf8, &out)) {
    // Quoted escapes the malformed bytes, so the message itself stays readable.
    throw UsageError(Quoted(utf8) +
                     " is not valid UTF-8: " + kelvra::platform::DescribeMalformed(utf8));
  }
  return out;
}

std::string Narrow(const char16_t* utf16, size_t maxChars) {
  return kelvra::platform::ToUtf8(utf16, kelvra::platform::Length(utf16, maxChars));
}

std::string Narrow(const std::u16string& utf16) {
  // Goes through the bounded form, so a zero inside the string ends the result there.
  return Narrow(utf16.c_str(), utf16.size());
}

// Most cases just pick the words, which are joined to the number at the end. A code without words
// gives the number alone, such as "error 1234".
std::string DescribeError(DWORD error) {
  const char* words = nullptr;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      words = "not found";
      break;
    case ERROR_ACCESS_DENIED:
      words = "access denied";
      break;
    case ERROR_INVALID_HANDLE:
      words = "invalid handle";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      words = "not enough memory";
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      words = "already exists";
      break;
    case ERROR_INVALID_PARAMETER:
      words = "invalid parameter";
      break;
    case ERROR_INSUFFICIENT_BUFFER:
      words = "buffer too small";
      break;
    case ERROR_MOD_NOT_FOUND:
      words = "module not found";
      break;
    case ERROR_PROC_NOT_FOUND:
      words = "entry point not found";
      break;
    case ERROR_INVALID_PRINTER_NAME:
      words = "invalid printer name";
      break;
    case ERROR_INVALID_FORM_NAME:
      words = "invalid form name";
      break;
    case ERROR_BADDB:
      words = "the store cannot be used";
      break;
    case ERROR_WRITE_PROTECT: {
      // A write to a store this user may only read: say so, naming the store.
      char path[4096] = {};
      // The buffer starts zeroed, so it reads as an empty string if nothing is written to it.
      KvSpoolerGetStorePath(path, sizeof(path));
      return "error 19 (the spooler store " + std::string(path) + " is read-only)";
    }
    default:
      break;
  }
  std::string text = "error " + std::to_string(error);
  if (words != nullptr) text += std::string(" (") + words + ")";
  return text;
}

std::string Echo(const std::string& value) {
  std::string out;
  // Added just when something was cut; the bytes are the UTF-8 form of the ellipsis.
  if (!AppendEscaped(value, kEchoLimit, &out)) out += "\xE2\x80\xA6";  // …
  return out;
}

std::string Quoted(const std::string& value) {
  return "\"" + Echo(value) + "\"";
}

std::string OneLine(const std::string& message) {
  std::string out;
  // A limit of SIZE_MAX is not reached by any string, so the result, which would tell of a cut, is
  // not needed.
  AppendEscaped(message, SIZE_MAX, &out);
  return out;
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters: bytes of non-ASCII characters are negative where char is
  // signed, and tolower is undefined for those.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Keyword(const std::string& text) {
  std::string word;
  // Remembers a run of other characters until the next letter or digit. The '-' is written only
  // then, so none stands at the end, and the test for an empty word keeps one off the front: " A &
  // b!" gives "a-b".
  bool gap = false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !word.empty()) word += '-';
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      gap = false;
    } else {
      gap = true;
    }
  }
  return word;
}

int ParseWholeNumber(const std::string& option, const std::string& text, int lo, int hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  long value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading space and no '+'. For a number too big for long it still moves p
  // past the digits, so the test below lets it through to the range message instead of calling it
  // no number.
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec == std::errc::invalid_argument || p != end) {
    throw UsageError(option + " " + Quoted(text) + " is not a whole number (give " + range + ")");
  }
  if (ec == std::errc::result_out_of_range || value < lo || value > hi) {
    throw UsageError(option + " " + Echo(text) + " is out of range (give " + range + ")");
  }
  // The value lies between two ints here, so the cast loses nothing.
  return static_cast<int>(value);
}

double ParseDecimal(const std::string& option, const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old ERANGE would refuse a good
  // value.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // strtod skips leading space and stops at the first character it cannot use, so both are tested
  // here: "12pt" ends early and is refused, while "1e2" is taken as 100. Comparing with the full
  // size also refuses a value with a zero byte inside. The isfinite test is for "inf" and "nan",
  // which strtod reads as numbers.
  if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value) ||
      std::isspace(static_cast<unsigned char>(text[0]))) {
    throw UsageError(option + " " + Quoted(text) + " is not a number");
  }
  return value;
}

int ParseChoice(const std::string& option, const std::string& text, const char* const* names,
                int count, bool allowNumber) {
  // Names are tried before numbers, so a name made of digits would win over the index of the same
  // digits.
  const std::string wanted = Lower(text);
  for (int i = 0; i < count; ++i) {
    if (wanted == Lower(names[i])) return i;
  }
  // Digits alone count as a number. With 4 names "9" gets the range message, 0 to 3, while "-1"
  // falls through to the list of names.
  if (allowNumber && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    return ParseWholeNumber(option, text, 0, count - 1);
  }
  std::string list;
  for (int i = 0; i < count; ++i) list += (i == 0 ? "" : ", ") + std::string(names[i]);
  if (allowNumber) list += " or 0 to " + std::to_string(count - 1);
  throw UsageError(option + " " + Quoted(text) + " is not one of " + list);
}

}  // namespace kelvra::job
