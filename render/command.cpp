// The printer command stream: plane header, write primitives and the header formatter.
#include "render/command.h"

#include <cstring>

#include "render/devcaps.h"

namespace {

// Digits of every base the formatter may print; hexadecimal uses the first 16.
constexpr char DigitString[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Appends the digits of `value` in `base` to `out`, at least `minDigits` of them; returns the
// position behind the last digit.
char* putUnsigned(char* out, ULONG value, ULONG base, int minDigits) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = DigitString[value % base];
    value /= base;
  } while (value != 0);
  while (n < minDigits) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Appends a signed value; the magnitude is taken in unsigned arithmetic so the most negative
// value prints correctly.
char* putSigned(char* out, LONG value) {
  ULONG magnitude = static_cast<ULONG>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  return putUnsigned(out, magnitude, 10, 1);
}

// Appends a fixed-point value with 8 fraction bits, the fraction in at most three digits.
char* putFixed(char* out, LONG value) {
  ULONG magnitude = static_cast<ULONG>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  out = putUnsigned(out, magnitude / 256, 10, 1);
  const ULONG fraction = magnitude % 256;
  if (fraction != 0) {
    // Thousandths, rounded: 255 gives 996 at most, so three digits always suffice.
    ULONG thousandths = (fraction * 100000 / 256 + 50) / 100;
    char digits[3] = {static_cast<char>('0' + thousandths / 100),
                      static_cast<char>('0' + thousandths / 10 % 10),
                      static_cast<char>('0' + thousandths % 10)};
    int n = 3;
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n > 0) {
      *out++ = '.';
      for (int i = 0; i < n; ++i) *out++ = digits[i];
    }
  }
  return out;
}

}  // namespace

int VSPRINTF(char* buffer, const char* format, va_list values) {
  char* out = buffer;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      *out++ = *p;
      continue;
    }
    ++p;
    switch (*p) {
      case '\0':
        // A "%" at the very end is dropped.
        --p;
        break;
      case 'd':
      case 'l':
        out = putSigned(out, va_arg(values, LONG));
        break;
      case 'u':
        out = putUnsigned(out, va_arg(values, ULONG), 10, 1);
        break;
      case 'x':
      case 'X':
        out = putUnsigned(out, va_arg(values, ULONG), 16, 2);
        break;
      case 'c':
        *out++ = static_cast<char>(va_arg(values, ULONG) & 0xFF);
        break;
      case 's': {
        const char* s = va_arg(values, const char*);
        if (s != nullptr) {
          while (*s != '\0') *out++ = *s++;
        }
        break;
      }
      case 'b': {
        const char* word = va_arg(values, ULONG) != 0 ? "true" : "false";
        while (*word != '\0') *out++ = *word++;
        break;
      }
      case 'f':
        out = putFixed(out, va_arg(values, LONG));
        break;
      default:
        *out++ = *p;
        break;
    }
  }
  *out = '\0';
  return static_cast<int>(out - buffer);
}

int SPRINTF(char* buffer, const char* format, ...) {
  va_list values;
  va_start(values, format);
  const int n = VSPRINTF(buffer, format, values);
  va_end(values);
  return n;
}

BOOL pswrite(PDEV* pdev, const void* bytes, DWORD count) {
  if (pdev->state & PDEV_STATE_ERROR) return FALSE;
  DWORD written = 0;
  if (EngWritePrinter(pdev->printer, const_cast<void*>(bytes), count, &written) &&
      written == count) {
    return TRUE;
  }
  pdev->state |= PDEV_STATE_ERROR;
  return FALSE;
}

BOOL pswritezero(PDEV* pdev, const char* text, int width) {
  if (pdev->state & PDEV_STATE_ERROR) return FALSE;
  const int length = static_cast<int>(strlen(text));

  // Pad characters first, each in a write of its own.
  for (int pads = 0; length + pads < width; ++pads) {
    DWORD written = 0;
    char zero = '0';
    if (!EngWritePrinter(pdev->printer, &zero, 1, &written) || written != 1) {
      pdev->state |= PDEV_STATE_ERROR;
      return FALSE;
    }
  }

  const DWORD count = static_cast<DWORD>(length < width ? length : width);
  if (count == 0) return TRUE;
  DWORD written = 0;
  if (!EngWritePrinter(pdev->printer, const_cast<char*>(text), count, &written) ||
      written != count) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }
  return TRUE;
}

char PlateKindLetter(DWORD plateKind) {
  constexpr char letters[] = "avgdsl";
  return plateKind < 6 ? letters[plateKind] : 'a';
}

char PlaneLetter(int plane, BOOL color) {
  constexpr char letters[] = "krgby";
  return color && plane >= 0 && plane < 5 ? letters[plane] : 'k';
}

namespace {

// The header's parts as text: the three letters and the first character of the darkness, and the
// five numbers in decimal before they are made fields of 4 characters.
struct HeaderText {
  char feed;
  char kind;
  char darkness[12];
  char numbers[5][12];  // copies, plate width, top, the length's remainder, rows
  char letter;
};

HeaderText headerText(const PDEV* pdev, int plane, LONG top, LONG rows) {
  const PRINTERFORMINFO& form = pdev->formInfo;
  const PRINTERPROPERTIES& props = *pdev->printerProps;
  // A landscape page has width and length swapped in formInfo; the header swaps them back so
  // it always describes the plate as the forms database holds it.
  const LONG plateWidth = pdev->fullPaperWidth != 0 ? static_cast<LONG>(pdev->fullPaperWidth)
                          : form.landscape          ? form.paperHeight
                                                    : form.paperWidth;
  const LONG plateLength = form.landscape ? form.paperWidth : form.paperHeight;
  HeaderText t;
  t.feed = pdev->feedMode == 0 ? 'K' : 'U';
  t.kind = PlateKindLetter(pdev->plateKind);
  SPRINTF(t.darkness, "%d", static_cast<LONG>(props.darkness));
  SPRINTF(t.numbers[0], "%d", pdev->copies);
  SPRINTF(t.numbers[1], "%d", static_cast<LONG>(MmToPlatePixel(static_cast<ULONG>(plateWidth))));
  SPRINTF(t.numbers[2], "%d", top);
  // Worked in 64 bits so that no argument can overflow; the field shows the 32-bit value.
  const LONGLONG remainder = LONGLONG{MmToPlatePixel(static_cast<ULONG>(plateLength))} - top - rows;
  SPRINTF(t.numbers[3], "%d", static_cast<LONG>(remainder));
  SPRINTF(t.numbers[4], "%d", rows);
  t.letter = PlaneLetter(plane, props.monoColor == 1);
  return t;
}

}  // namespace

BOOL HeaderPrint(SURFOBJ* pso, int plane, LONG top, LONG rows) {
  PDEV* pdev = reinterpret_cast<PDEV*>(pso->dhpdev);
  const HeaderText t = headerText(pdev, plane, top, rows);
  // The results of all but the last write are not looked at: after a failure the error flag
  // makes every later write return FALSE, so the last result tells whether all went out.
  pswrite(pdev, "\x1bg", 2);
  pswrite(pdev, &t.feed, 1);
  pswrite(pdev, &t.kind, 1);
  pswrite(pdev, t.darkness, 1);
  for (const char* number : t.numbers) pswritezero(pdev, number, 4);
  return pswrite(pdev, &t.letter, 1);
}

void FormatPlaneHeader(const PDEV* pdev, int plane, LONG top, LONG rows,
                       BYTE out[kPlaneHeaderBytes]) {
  const HeaderText t = headerText(pdev, plane, top, rows);
  BYTE* at = out;
  *at++ = 0x1B;
  *at++ = 'g';
  *at++ = static_cast<BYTE>(t.feed);
  *at++ = static_cast<BYTE>(t.kind);
  *at++ = static_cast<BYTE>(t.darkness[0]);
  // Each number as pswritezero sends it: "0" pads, then its first 4 characters at most.
  for (const char* number : t.numbers) {
    const size_t length = strlen(number);
    for (size_t pad = length; pad < 4; ++pad) *at++ = '0';
    std::memcpy(at, number, length < 4 ? length : 4);
    at += length < 4 ? length : 4;
  }
  *at = static_cast<BYTE>(t.letter);
}
