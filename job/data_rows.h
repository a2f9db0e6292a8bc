// Data for templates: rows of named values from CSV or JSON, or serial numbers alone, and the
// plates they make.
//
//   CSV     RFC 4180: fields parted by commas, records by CRLF or LF, a field in double quotes
//           may hold commas, quotes (doubled) and line breaks; the first record names the fields;
//           UTF-8, with or without a byte-order mark; empty lines are skipped. A record with
//           more fields than the header is refused; one with fewer lacks the last fields.
//   JSON    an array of objects, or one object per line (JSON lines). Strings are taken as they
//           are, numbers as written, true and false as words; null is a value the row lacks.
//
// The kind is told from the content: JSON begins with [ or {. Rows are counted from 1, in the
// order of the data, as --rows counts them; CSV rows also tell the line they start on. Every
// refusal names the data, the row (or line) and the field.
//
// Plates: each selected row makes one plate, or as many as its quantity field says (0 makes
// none); serial numbers count the plates, one for each, from the first given, and fill the
// field "serial". Without data, a range of serial numbers makes one plate per number.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/template.h"

namespace kelvra::job {

// Data are read whole: at most this many bytes.
inline constexpr size_t kMaxDataBytes = size_t{64} << 20;
// A job makes at most this many plates.
inline constexpr int64_t kMaxPlates = 100'000;

struct DataRow {
  int number = 0;  // 1-based
  int line = 0;    // the line it starts on (CSV, JSON lines); 0 in a JSON array
  std::vector<std::optional<std::string>> values;  // by DataTable::fields
};

struct DataTable {
  std::string name;  // for messages: the file, or "standard input"
  std::vector<std::string> fields;
  std::vector<DataRow> rows;

  // "parts.csv row 3 (line 4)", "rows.json row 2"
  std::string RowName(const DataRow& row) const;
};

// Throw Error naming the data and the line.
DataTable ParseCsv(std::string_view text, const std::string& name);
DataTable ParseJson(std::string_view text, const std::string& name);
// CSV or JSON by content (see above).
DataTable ParseData(std::string_view text, const std::string& name);
// A data file, or "-" for standard input, at most kMaxDataBytes. Throws Error.
DataTable ReadData(const std::string& path);

struct SerialRange {
  int64_t first = 0;
  std::optional<int64_t> last;  // none: as many as the plates
};
// "1000-1099" or "1000" (from 1000 on); 0 to 999,999,999,999. Throws UsageError naming --serial.
SerialRange ParseSerial(const std::string& text);

// The rows of --rows "5-10,12" among `count` rows, ascending within each range, in the order
// given. Throws UsageError naming --rows.
std::vector<int> ParseRowList(const std::string& text, int count);

struct PlatePlan {
  int row = -1;  // index into DataTable::rows; -1 for serial numbers alone
  int copy = 1;  // 1-based, of copies
  int copies = 1;
  std::optional<int64_t> serial;
};

struct PlanOptions {
  std::string rows;         // --rows; empty: all
  std::string copiesField;  // --copies-field; empty: one plate per row
  std::optional<SerialRange> serial;
};

// The plates of a job: from data (when `data`), else from the serial range alone (which then
// needs a last number). Throws UsageError for a selection or range that makes no plate or more
// than kMaxPlates, Error for a quantity that is not a whole number 0 to 999 (naming the row,
// the field and the value) or a row without it.
std::vector<PlatePlan> PlanPlates(const DataTable* data, const PlanOptions& options);

// The values of a plate: its row's present fields and "serial" when it has one.
FieldValues PlateValues(const DataTable* data, const PlatePlan& plate);

// "row 3", "row 3 copy 2", "serial 1004", "row 3 copy 2 serial 1004": how messages name a plate.
std::string PlateSource(const DataTable* data, const PlatePlan& plate);

}  // namespace kelvra::job
