// Data rows (see data_rows.h): CSV and JSON read into one table, and the plates they make.
#include "job/data_rows.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "job/documents.h"
#include "job/error.h"
#include "job/words.h"

namespace kelvra::job {
namespace {

// The first byte of a sequence that is not UTF-8, or npos.
size_t BadUtf8(std::string_view s) {
  // Stands on the first byte of a sequence at the top of each pass, and is itself the answer when
  // that sequence is bad.
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // n is the number of bytes that must follow. Stray continuation bytes, 0xC0 and 0xC1 (which
    // could only begin overlong forms) and bytes above 0xF4 fall through to the last branch.
    if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3;
    else
      return i;
    // A sequence cut off by the end of the text is bad too. The offset returned is that of its
    // lead byte, not of the byte that failed.
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i;
    }
    // Some lead bytes narrow the second byte further: after 0xE0 and 0xF0 low values would be
    // overlong forms, after 0xED high ones would be surrogates, and after 0xF4 high ones would
    // pass U+10FFFF.
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F)) {
      return i;
    }
    i += static_cast<size_t>(n) + 1;
  }
  return std::string_view::npos;
}

// Left in place, the mark would become part of the first CSV field name, or hide the bracket by
// which JSON is recognised.
std::string_view WithoutBom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

int LineAt(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(
                 std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

void CheckUtf8(std::string_view text, const std::string& name) {
  if (const size_t bad = BadUtf8(text); bad != std::string_view::npos) {
    throw Error(name + " line " + std::to_string(LineAt(text, bad)) + ": not UTF-8 text (byte " +
                std::to_string(bad + 1) + ")");
  }
}

// Gives the field's column, appending the name when it is new. The position of a missing name
// equals the old size, which is just where push_back puts it.
void AddField(DataTable* t, const std::string& field, size_t* index) {
  const auto it = std::find(t->fields.begin(), t->fields.end(), field);
  *index = static_cast<size_t>(it - t->fields.begin());
  if (it == t->fields.end()) t->fields.push_back(field);
}

}  // namespace

// A line of 0 means the line is not known, and is left out.
std::string DataTable::RowName(const DataRow& row) const {
  std::string s = name + " row " + std::to_string(row.number);
  if (row.line > 0) s += " (line " + std::to_string(row.line) + ")";
  return s;
}

// Works in two stages: one pass over the bytes splits the text into records, then the first record
// becomes the field names and the others become rows. Nothing is looked up by name until all
// records are split.
DataTable ParseCsv(std::string_view all, const std::string& name) {
  const std::string_view text = WithoutBom(all);
  CheckUtf8(text, name);
  DataTable table;
  table.name = name;
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    // An empty line is no record.
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      i += text[i] == '\r' ? 2 : 1;
      ++line;
      continue;
    }
    std::vector<std::string> record;
    // A quoted field may span lines, so the record's first line is kept for messages about the
    // row.
    const int start = line;
    // Each turn reads one field. A comma starts another turn even at the end of the text, so "a,"
    // gives two fields, the second empty.
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        // An unclosed quote swallows the rest of the text; naming the line where it opened is more
        // use than naming the last one.
        const int opened = line;
        ++i;
        for (;;) {
          if (i >= text.size()) {
            throw Error(name + " line " + std::to_string(opened) +
                        ": a quoted field is not closed");
          }
          if (text[i] == '"') {
            // A doubled quote stands for one quote and keeps the field open: "a""b" in quotes
            // reads as a"b.
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          // A line feed inside quotes belongs to the value, but must still be counted or later
          // messages would name the wrong line.
          if (text[i] == '\n') ++line;
          field += text[i++];
        }
        // Only a comma, a line end or the end of the text may follow the closing quote.
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          throw Error(name + " line " + std::to_string(line) +
                      ": text after a quoted field's closing quote");
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          if (text[i] == '"') {
            throw Error(name + " line " + std::to_string(line) +
                        ": a quote inside a field that does not begin with one (quote the "
                        "field and double its quotes)");
          }
          field += text[i++];
        }
      }
      record.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '\r') {
        // Steps onto the line feed, so that both kinds of line end are finished by the same code
        // below.
        if (i + 1 < text.size() && text[i + 1] == '\n') {
          ++i;
        } else {
          throw Error(name + " line " + std::to_string(line) + ": a carriage return alone");
        }
      }
      // The last record may end with the text instead of a line feed; then there is nothing to
      // step over.
      if (i < text.size()) {
        ++i;  // the line feed
        ++line;
      }
      break;
    }
    records.push_back(std::move(record));
    lines.push_back(start);
  }
  if (records.empty()) throw Error(name + ": no header row naming the fields");
  // Spaces around names are dropped before the tests for empty and repeated names, so "a, a"
  // counts as a repeat. Values in the rows keep their spaces.
  for (std::string& f : records[0]) {
    while (!f.empty() && f.front() == ' ') f.erase(f.begin());
    while (!f.empty() && f.back() == ' ') f.pop_back();
    if (f.empty()) {
      throw Error(name + " line " + std::to_string(lines[0]) +
                  ": the header has an empty field name");
    }
    if (std::find(table.fields.begin(), table.fields.end(), f) != table.fields.end()) {
      throw Error(name + " line " + std::to_string(lines[0]) + ": the header names " + Quoted(f) +
                  " twice");
    }
    table.fields.push_back(f);
  }
  for (size_t r = 1; r < records.size(); ++r) {
    DataRow row;
    // The header is record 0, so the first row of data is number 1; empty lines are not counted.
    row.number = static_cast<int>(r);
    row.line = lines[r];
    if (records[r].size() > table.fields.size()) {
      throw Error(table.RowName(row) + ": " + std::to_string(records[r].size()) +
                  " fields, but the header names " + std::to_string(table.fields.size()));
    }
    // A short record leaves its last fields unset, which differs from empty. Under a header a,b,c
    // the record "1,," gives two empty values, while "1" alone leaves b and c unset.
    row.values.resize(table.fields.size());
    for (size_t c = 0; c < records[r].size(); ++c) row.values[c] = std::move(records[r][c]);
    table.rows.push_back(std::move(row));
  }
  return table;
}

// Takes either one array of objects or one object per line. Both ways feed addObject, and the
// columns are the union of the keys met, in the order they first appear.
DataTable ParseJson(std::string_view all, const std::string& name) {
  const std::string_view text = WithoutBom(all);
  CheckUtf8(text, name);
  DataTable table;
  table.name = name;
  auto addObject = [&](const nlohmann::json& object, int number, int line) {
    DataRow row;
    row.number = number;
    row.line = line;
    if (!object.is_object()) {
      throw Error(table.RowName(row) + ": not an object of fields");
    }
    for (const auto& [key, value] : object.items()) {
      size_t index = 0;
      AddField(&table, key, &index);
      // A key may add a column while rows are being read, so the row grows to reach it; columns
      // skipped on the way stay unset.
      if (row.values.size() <= index) row.values.resize(index + 1);
      if (value.is_string()) {
        row.values[index] = value.get<std::string>();
      } else if (value.is_number() || value.is_boolean()) {
        // Numbers and booleans become their JSON spelling, such as 5 or true, while strings are
        // taken without quotes. A null leaves the value unset, though its key still makes a
        // column.
        row.values[index] = value.dump();
      } else if (!value.is_null()) {
        throw Error(table.RowName(row) + ": the field " + Quoted(key) +
                    " is an array or an object, not a value");
      }
    }
    table.rows.push_back(std::move(row));
  };
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') {
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
      // The parser counts bytes from 1 and LineAt from 0, hence the step back, guarded for a
      // position of 0.
      throw Error(name + " line " + std::to_string(LineAt(text, e.byte > 0 ? e.byte - 1 : 0)) +
                  ": not JSON: " + OneLine(e.what()));
    }
    int number = 0;
    // Elements of a parsed array no longer know their line, so 0 is passed and RowName leaves it
    // out.
    for (const nlohmann::json& object : doc) addObject(object, ++number, 0);
  } else {
    size_t at = 0;
    int line = 0, number = 0;
    while (at <= text.size()) {
      // A last line without a line feed ends at the text's end. Then at becomes size + 1, which
      // stops the loop.
      const size_t end = std::min(text.find('\n', at), text.size());
      ++line;
      const std::string_view one = text.substr(at, end - at);
      // Blank lines advance the line number but not the row number.
      if (one.find_first_not_of(" \t\r") != std::string_view::npos) {
        nlohmann::json object;
        try {
          object = nlohmann::json::parse(one.begin(), one.end());
        } catch (const nlohmann::json::parse_error& e) {
          throw Error(name + " line " + std::to_string(line) + ": not JSON: " + OneLine(e.what()));
        }
        addObject(object, ++number, line);
      }
      at = end + 1;
    }
  }
  // Rows read before a later row added a column are still short. Widening them here lets
  // PlanPlates and PlateValues index by column without a bounds test.
  for (DataRow& row : table.rows) row.values.resize(table.fields.size());
  if (table.rows.empty()) throw Error(name + ": no rows");
  return table;
}

// The first character that is not blank decides the format. The text is handed on whole, as each
// parser removes the byte order mark itself.
DataTable ParseData(std::string_view text, const std::string& name) {
  const std::string_view t = WithoutBom(text);
  const size_t first = t.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (t[first] == '[' || t[first] == '{')) {
    return ParseJson(text, name);
  }
  return ParseCsv(text, name);
}

DataTable ReadData(const std::string& path) {
  std::string text;
  if (path == "-") {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      // A read interrupted by a signal is no failure and is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw Error("standard input: cannot be read: " + std::string(std::strerror(errno)));
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
      // Tested after each block, so input without end is stopped at most one buffer past the
      // limit.
      if (text.size() > kMaxDataBytes) {
        throw Error("standard input: more than " + std::to_string(kMaxDataBytes >> 20) +
                    " MB of data");
      }
    }
    return ParseData(text, "standard input");
  }
  const std::vector<uint8_t> bytes = ReadRegularFile(path, kMaxDataBytes, "a data file");
  return ParseData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   Echo(path));
}

namespace {

// Digits only: a sign, a space or an empty string gives nothing. The cap of 12 characters, leading
// zeros included, keeps v far from overflowing before it is compared with hi.
std::optional<int64_t> WholeNumber(std::string_view s, int64_t hi) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > hi) return std::nullopt;
  return v;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

SerialRange ParseSerial(const std::string& text) {
  constexpr int64_t kHi = 999'999'999'999;
  const std::string t = Trimmed(text);
  // The first dash splits the text. Without one, substr takes the whole text as the first number
  // and the range stays open; "1000-" is refused because its second half is empty.
  const size_t dash = t.find('-');
  const auto first = WholeNumber(Trimmed(t.substr(0, dash)), kHi);
  std::optional<int64_t> last;
  if (dash != std::string::npos) last = WholeNumber(Trimmed(t.substr(dash + 1)), kHi);
  if (!first || (dash != std::string::npos && !last)) {
    throw UsageError("--serial " + Quoted(text) + ": give FIRST-LAST or FIRST, e.g. 1000-1099");
  }
  if (last && *last < *first) {
    throw UsageError("--serial " + Quoted(text) + ": the last number is below the first");
  }
  return SerialRange{*first, last};
}

// Row numbers count from 1. Order and repeats are kept as typed: "5-7,5" gives 5, 6, 7, 5, and so
// plates for row 5 twice.
std::vector<int> ParseRowList(const std::string& text, int count) {
  std::vector<int> out;
  size_t at = 0;
  // The <= gives a trailing comma one more, empty part, which is then refused instead of passed
  // over.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = Trimmed(text.substr(at, comma - at));
    const size_t dash = part.find('-');
    const auto lo = WholeNumber(Trimmed(part.substr(0, dash)), 1'000'000'000);
    const auto hi =
        dash == std::string::npos ? lo : WholeNumber(Trimmed(part.substr(dash + 1)), 1'000'000'000);
    if (!lo || !hi || *lo < 1 || *hi < *lo) {
      throw UsageError("--rows " + Quoted(text) + ": cannot read " + Quoted(part) +
                       " (give rows such as 5-10,12)");
    }
    // Must come before the loop below, as it bounds how many numbers one range can add.
    if (*hi > count) {
      throw UsageError("--rows " + Quoted(text) + ": " + Quoted(part) + " lies beyond the data's " +
                       std::to_string(count) + " row" + (count == 1 ? "" : "s"));
    }
    for (int64_t r = *lo; r <= *hi; ++r) out.push_back(static_cast<int>(r));
    at = comma + 1;
  }
  return out;
}

// Without data each serial number makes one plate. With data the chosen rows are taken in order,
// each repeated by its quantity, and serial numbers are dealt out across them.
std::vector<PlatePlan> PlanPlates(const DataTable* data, const PlanOptions& options) {
  std::vector<PlatePlan> plates;
  auto tooMany = [&] {
    throw UsageError("the job would make more than " + std::to_string(kMaxPlates) + " plates");
  };
  if (data == nullptr) {
    if (!options.serial || !options.serial->last) {
      throw UsageError("--serial needs FIRST-LAST without --data, e.g. --serial 1000-1099");
    }
    // Counted before the loop, so that a huge range is refused without building its plans.
    if (*options.serial->last - options.serial->first + 1 > kMaxPlates) tooMany();
    for (int64_t s = options.serial->first; s <= *options.serial->last; ++s) {
      PlatePlan p;
      p.serial = s;
      plates.push_back(p);
    }
    return plates;
  }
  if (!options.serial) {
  } else if (std::find(data->fields.begin(), data->fields.end(), "serial") != data->fields.end()) {
    throw UsageError(data->name + " has a field \"serial\", and --serial would fill it too");
  }
  std::vector<int> rows;
  if (options.rows.empty()) {
    for (int r = 1; r <= static_cast<int>(data->rows.size()); ++r) rows.push_back(r);
  } else {
    rows = ParseRowList(options.rows, static_cast<int>(data->rows.size()));
  }
  // One past the last column means that no quantity field was asked for; each row then makes one
  // plate.
  size_t copiesIndex = data->fields.size();
  if (!options.copiesField.empty()) {
    copiesIndex = static_cast<size_t>(
        std::find(data->fields.begin(), data->fields.end(), options.copiesField) -
        data->fields.begin());
    if (copiesIndex == data->fields.size()) {
      throw UsageError("--copies-field " + Quoted(options.copiesField) + ": " + data->name +
                       " has no such field");
    }
  }
  int64_t serial = options.serial ? options.serial->first : 0;
  for (int r : rows) {
    // rows holds numbers from 1, the table is indexed from 0, and PlatePlan::row keeps the index.
    const DataRow& row = data->rows[static_cast<size_t>(r - 1)];
    int copies = 1;
    if (copiesIndex < data->fields.size()) {
      const auto& v = row.values[copiesIndex];
      if (!v) {
        throw Error(data->RowName(row) + " lacks the field " + Quoted(options.copiesField) +
                    " (its quantity)");
      }
      // A quantity of 0 is allowed: the row makes no plate and uses up no serial number.
      const auto n = WholeNumber(Trimmed(*v), 999);
      if (!n) {
        throw Error(data->RowName(row) + ": the quantity " + Quoted(options.copiesField) + " is " +
                    Quoted(*v) + "; give a whole number 0 to 999");
      }
      copies = static_cast<int>(*n);
    }
    for (int c = 1; c <= copies; ++c) {
      // Tested before each plate is added, so the list stops at kMaxPlates however large the
      // quantities are.
      if (static_cast<int64_t>(plates.size()) >= kMaxPlates) tooMany();
      PlatePlan p;
      p.row = r - 1;
      p.copy = c;
      p.copies = copies;
      if (options.serial) {
        // The range is tested only when a number is needed: 1000-1001 fails at the third plate,
        // while numbers left over are accepted.
        if (options.serial->last && serial > *options.serial->last) {
          throw UsageError("--serial " + std::to_string(options.serial->first) + "-" +
                           std::to_string(*options.serial->last) + " has too few numbers for the " +
                           "job's plates");
        }
        // Runs on across rows and copies: quantities 2 and 1 from 1000 give 1000 and 1001 to the
        // first row, 1002 to the second.
        p.serial = serial++;
      }
      plates.push_back(p);
    }
  }
  if (plates.empty()) throw UsageError("the data make no plates (every quantity is 0)");
  return plates;
}

FieldValues PlateValues(const DataTable* data, const PlatePlan& plate) {
  FieldValues values;
  if (data != nullptr && plate.row >= 0) {
    const DataRow& row = data->rows[static_cast<size_t>(plate.row)];
    for (size_t i = 0; i < data->fields.size(); ++i) {
      // An unset value is left out instead of entered as empty, so a missing field can be told
      // from a blank one.
      if (row.values[i]) values.emplace(data->fields[i], *row.values[i]);
    }
  }
  // Assignment would replace a data field of the same name, but PlanPlates has already refused
  // data with such a field when a serial is asked for.
  if (plate.serial) values["serial"] = std::to_string(*plate.serial);
  return values;
}

// Builds a label such as "row 3 copy 2 serial 1004". The copy is named only when the row makes
// more than one plate, and the serial only when the plate has one.
std::string PlateSource(const DataTable* data, const PlatePlan& plate) {
  std::string s;
  if (data != nullptr && plate.row >= 0) {
    s = "row " + std::to_string(data->rows[static_cast<size_t>(plate.row)].number);
    if (plate.copies > 1) s += " copy " + std::to_string(plate.copy);
  }
  if (plate.serial)
    s += (s.empty() ? "" : " ") + std::string("serial ") + std::to_string(*plate.serial);
  return s;
}

}  // namespace kelvra::job
