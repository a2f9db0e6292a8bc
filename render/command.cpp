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

BOOL HeaderPrint(SURFOBJ* pso, int plane, LONG top, LONG rows) {
  PDEV* pdev = reinterpret_cast<PDEV*>(pso->dhpdev);
  const PRINTERFORMINFO& form = pdev->formInfo;
  const PRINTERPROPERTIES& props = *pdev->printerProps;

  // A landscape page has width and length swapped in formInfo; the header swaps them back so
  // it always describes the plate as the forms database holds it.
  const LONG plateWidth = pdev->fullPaperWidth != 0 ? static_cast<LONG>(pdev->fullPaperWidth)
                          : form.landscape          ? form.paperHeight
                                                    : form.paperWidth;
  const LONG plateLength = form.landscape ? form.paperWidth : form.paperHeight;

  // The results of all but the last write are not looked at: after a failure the error flag
  // makes every later write return FALSE, so the last result tells whether all went out.
  char text[12];
  pswrite(pdev, "\x1bg", 2);
  const char feed = pdev->feedMode == 0 ? 'K' : 'U';
  pswrite(pdev, &feed, 1);
  const char kind = PlateKindLetter(pdev->plateKind);
  pswrite(pdev, &kind, 1);
  SPRINTF(text, "%d", static_cast<LONG>(props.darkness));
  pswrite(pdev, text, 1);
  SPRINTF(text, "%d", pdev->copies);
  pswritezero(pdev, text, 4);
  SPRINTF(text, "%d", static_cast<LONG>(MmToPlatePixel(static_cast<ULONG>(plateWidth))));
  pswritezero(pdev, text, 4);
  SPRINTF(text, "%d", top);
  pswritezero(pdev, text, 4);
  // Worked in 64 bits so that no argument can overflow; the field shows the 32-bit value.
  const LONGLONG remainder = LONGLONG{MmToPlatePixel(static_cast<ULONG>(plateLength))} - top - rows;
  SPRINTF(text, "%d", static_cast<LONG>(remainder));
  pswritezero(pdev, text, 4);
  SPRINTF(text, "%d", rows);
  pswritezero(pdev, text, 4);
  const char letter = PlaneLetter(plane, props.monoColor == 1);
  return pswrite(pdev, &letter, 1);
}
