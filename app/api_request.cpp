// The API's requests and answers on the wire (see api_request.h).
#include "app/api_request.h"

#include <cstring>
#include <vector>

#include "job/data_rows.h"
#include "job/documents.h"
#include "job/error.h"
#include "job/words.h"

namespace kelvra::app {
namespace {

using nlohmann::json;

// The settings a body may carry, with the type each takes in JSON.
enum class Type : uint8_t { kText, kFlag, kWhole };
// One row of the table that both body formats look names up in. The type matters to JSON only,
// where JsonWord checks it; a form's fields arrive as text.
struct Setting {
  const char* name;
  Type type;
};
// A name added here also needs a branch in SetWord, or the setting is accepted and has no effect.
constexpr Setting kSettings[] = {
    {"plate", Type::kText},      {"landscape", Type::kFlag}, {"portrait", Type::kFlag},
    {"fit", Type::kFlag},        {"copies", Type::kWhole},   {"color", Type::kFlag},
    {"halftone", Type::kText},   {"density", Type::kWhole},  {"mirror", Type::kFlag},
    {"plate_type", Type::kText}, {"feed", Type::kText},
};

// The pointer refers to the static table and stays valid; nullptr tells the caller to refuse the
// name as unknown.
const Setting* FindSetting(const std::string& name) {
  for (const Setting& s : kSettings) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

ApiError Bad(const std::string& detail) {
  return ApiError(HTTP_STATUS_BAD_REQUEST, detail);
}

// JSON booleans arrive here as "true" or "false" from JsonWord, form fields as typed. The match is
// case-sensitive, and an empty field means false.
bool FlagWord(const std::string& name, const std::string& word) {
  if (word == "true" || word == "on" || word == "1" || word == "yes") return true;
  if (word == "false" || word == "off" || word == "0" || word == "no" || word.empty()) return false;
  throw Bad(name + " \"" + word + "\" is not true or false");
}

// One setting as a word (multipart fields are words already; JSON values are checked for type).
void SetWord(ApiJob* job, const Setting& s, const std::string& word) {
  job::ChoiceWords& w = job->words;
  using job::SettingId;
  // Returns a reference to the flag of one value of one setting, so the branches below can assign
  // to it; without the explicit bool& the lambda would return a copy.
  auto flag = [&w](SettingId id, size_t value) -> bool& {
    return w.flags[static_cast<size_t>(id)][value];
  };
  const std::string name = s.name;
  if (name == "plate") w.word(SettingId::kPlate) = word;
  if (name == "halftone") w.word(SettingId::kHalftone) = word;
  if (name == "plate_type") w.word(SettingId::kPlateType) = word;
  if (name == "feed") w.word(SettingId::kFeed) = word;
  if (name == "copies") w.word(SettingId::kCopies) = word;
  if (name == "density") w.word(SettingId::kDensity) = word;
  if (name == "landscape")
    flag(SettingId::kOrientation, job::kOrientationLandscape) = FlagWord(name, word);
  if (name == "portrait") job->portrait = FlagWord(name, word);
  if (name == "fit") job->fit = FlagWord(name, word);
  if (name == "mirror") flag(SettingId::kMirror, 1) = FlagWord(name, word);
  // Both values are written, so that false chooses monochrome outright instead of merely not
  // choosing colour: "off" sets flag 1 to false and flag 0 to true. A later color field also
  // undoes an earlier one.
  if (name == "color") {
    const bool color = FlagWord(name, word);
    flag(SettingId::kColor, 1) = color;
    flag(SettingId::kColor, 0) = !color;
  }
}

// Brings a JSON value to the word a form would carry, so that SetWord serves both formats. For
// copies, 2 becomes "2", while the string "2" and the number 2.0 are refused. Ranges are not
// checked here.
std::string JsonWord(const Setting& s, const json& value) {
  switch (s.type) {
    case Type::kText:
      if (!value.is_string()) throw Bad(std::string(s.name) + " must be a string");
      return value.get<std::string>();
    case Type::kFlag:
      if (!value.is_boolean()) throw Bad(std::string(s.name) + " must be true or false");
      return value.get<bool>() ? "true" : "false";
    case Type::kWhole:
      if (!value.is_number_integer()) throw Bad(std::string(s.name) + " must be a whole number");
      return std::to_string(value.get<long long>());
  }
  return "";
}

job::Document MakeDocument(const std::string& name, std::string bytes) {
  // The limit applies to the document's own bytes, after any base64 has been decoded.
  if (bytes.size() > job::kMaxDocumentBytes) {
    throw ApiError(HTTP_STATUS_REQUEST_TOO_LARGE,
                   "the document " + name + " is larger than 128 MB");
  }
  try {
    return job::DocumentFromBytes(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } catch (const job::Error& e) {
    throw Bad(e.what());
  }
}

// index counts from 0 and messages from 1, so index 0 gives "document 1". That name stands in
// until the document's own name has been read.
job::Document JsonDocument(const json& d, size_t index) {
  const std::string fallback = "document " + std::to_string(index + 1);
  if (!d.is_object()) throw Bad(fallback + " must be an object with name and data");
  for (const auto& [key, value] : d.items()) {
    if (key != "name" && key != "data")
      throw Bad(fallback + " has an unknown member \"" + key + "\"");
  }
  std::string name = fallback;
  if (d.contains("name")) {
    if (!d["name"].is_string()) throw Bad(fallback + ": name must be a string");
    name = d["name"].get<std::string>();
  }
  if (!d.contains("data") || !d["data"].is_string()) {
    throw Bad("the document " + name + " has no data (base64)");
  }
  return MakeDocument(name, DecodeBase64(d["data"].get<std::string>(), "the document " + name));
}

ApiError TooManyRows() {
  return ApiError(HTTP_STATUS_REQUEST_TOO_LARGE,
                  "the request has more than " + std::to_string(kMaxRows) + " rows");
}

// The template's data, from the rows' text (CSV or JSON) or from rows as JSON objects.
job::DataTable DataOf(const std::string& text, const std::string& name) {
  try {
    job::DataTable table = job::ParseData(text, name);
    // Text from "data" can be counted only once it has been parsed; the count made in FromJson
    // covers "rows" alone.
    if (table.rows.size() > kMaxRows) throw TooManyRows();
    return table;
  } catch (const job::UsageError& e) {
    throw Bad(e.what());
  } catch (const job::Error& e) {
    throw Bad(e.what());
  }
}

// Template members of a JSON body; false for another key.
bool TemplateMember(ApiJob* job, const std::string& key, const json& value) {
  auto text = [&](const char* what) {
    if (!value.is_string()) throw Bad(std::string(what) + " must be a string");
    return value.get<std::string>();
  };
  if (key == "template") {
    job->templateName = text("template");
  } else if (key == "copies_field") {
    job->copiesField = text("copies_field");
  } else if (key == "serial") {
    job->serial = text("serial");
  } else if (key == "data") {
    job->data = DataOf(text("data"), "data");
  } else if (key == "rows") {
    if (!value.is_array()) throw Bad("rows must be an array of objects");
    // Each row's type is checked before the array is turned back into text, so the message can
    // name the row, counted from 1. The dump then goes through the same parser as "data".
    for (size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_object())
        throw Bad("rows row " + std::to_string(i + 1) + " is not an object");
    }
    job->data = DataOf(value.dump(), "rows");
  } else {
    return false;
  }
  return true;
}

ApiJob FromJson(const std::string& body) {
  json root;
  // The rows are counted as the body is parsed: the 10,001st refuses it at once.
  size_t rows = 0;
  // True while the parser is inside the root member "rows"; each further key of the root sets it
  // anew.
  bool inRows = false;
  const json::parser_callback_t count = [&](int depth, json::parse_event_t event, json& parsed) {
    // The root's keys are reported at depth 1 and the objects of an array directly under it at
    // depth 2. Objects nested inside a row lie deeper and are not counted, and inRows keeps those
    // of "documents" out. As ++rows stands after the other conditions, it runs for rows only.
    if (depth == 1 && event == json::parse_event_t::key) inRows = parsed == "rows";
    if (inRows && depth == 2 && event == json::parse_event_t::object_end && ++rows > kMaxRows) {
      throw TooManyRows();
    }
    return true;
  };
  try {
    root = json::parse(body, count);
  } catch (const json::exception& e) {
    throw Bad(std::string("the body is not JSON: ") + e.what());
  }
  if (!root.is_object()) throw Bad("the body must be a JSON object");
  ApiJob job;
  // Members come in the order of their keys, not as they were sent, because json keeps objects
  // sorted. When both are given, "rows" therefore replaces "data".
  for (const auto& [key, value] : root.items()) {
    if (key == "document") {
      job.documents.push_back(JsonDocument(value, 0));
    } else if (key == "documents") {
      if (!value.is_array()) throw Bad("documents must be an array");
      for (size_t i = 0; i < value.size(); ++i) job.documents.push_back(JsonDocument(value[i], i));
    } else if (const Setting* s = FindSetting(key)) {
      // null leaves a setting as if it had not been given. Documents and template members have no
      // such exception: null is refused there as a wrong type.
      if (!value.is_null()) SetWord(&job, *s, JsonWord(*s, value));
    } else if (TemplateMember(&job, key, value)) {
    } else {
      throw Bad("unknown setting \"" + key + "\"");
    }
  }
  return job;
}

// The value of a parameter of a header field ("boundary", "name", "filename"), or "".
std::string Parameter(const std::string& field, const std::string& parameter) {
  size_t at = 0;
  // Each round starts behind a ';', so the leading token ("form-data" or the media type) is passed
  // over. In form-data; name="a;b"; filename=x the search goes on after the closing quote, so the
  // ';' inside the quotes splits nothing.
  while ((at = field.find(';', at)) != std::string::npos) {
    ++at;
    while (at < field.size() && field[at] == ' ') ++at;
    const size_t eq = field.find('=', at);
    if (eq == std::string::npos) break;
    std::string key = field.substr(at, eq - at);
    // Parameter names match in any case, so callers must ask for them in lower case. The value
    // keeps its case, which a boundary depends on.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value;
    size_t end = eq + 1;
    if (end < field.size() && field[end] == '"') {
      const size_t close = field.find('"', end + 1);
      // A quote that is never closed ends the search, and the parameter counts as absent.
      if (close == std::string::npos) break;
      value = field.substr(end + 1, close - end - 1);
      end = close + 1;
    } else {
      const size_t semi = field.find(';', end);
      value = field.substr(end, semi == std::string::npos ? std::string::npos : semi - end);
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    if (key == parameter) return value;
    at = end;
  }
  return "";
}

// Walks the form part by part. At the top of each round, at stands on the "--" of a delimiter; the
// round reads the part's headers, cuts out its content and moves to the next delimiter. Text
// before the first delimiter and after the closing one is ignored. When a setting comes twice, the
// later part wins.
ApiJob FromMultipart(const std::string& contentType, const std::string& body) {
  const std::string boundary = Parameter(contentType, "boundary");
  if (boundary.empty()) throw Bad("multipart/form-data without a boundary");
  const std::string delimiter = "--" + boundary;
  ApiJob job;
  size_t at = body.find(delimiter);
  if (at == std::string::npos) throw Bad("the form has no parts");
  while (true) {
    at += delimiter.size();
    // at is at most body.size() here, which compare accepts. A body cut off right behind the
    // delimiter gives a shorter string, matches neither test and is refused as damaged.
    if (body.compare(at, 2, "--") == 0) break;  // the closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) throw Bad("the form is damaged (a part's delimiter)");
    at += 2;
    const size_t headersEnd = body.find("\r\n\r\n", at);
    if (headersEnd == std::string::npos) throw Bad("the form is damaged (a part's headers)");
    std::string disposition;
    for (size_t line = at; line < headersEnd;) {
      size_t eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > headersEnd) eol = headersEnd;
      const std::string header = body.substr(line, eol - line);
      const size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string key = header.substr(0, colon);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only this header is used; a part's own Content-Type is ignored.
        if (key == "content-disposition") disposition = header.substr(colon + 1);
      }
      line = eol + 2;
    }
    const size_t contentStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter, not to the content, so a file's
    // bytes come out exactly. For an empty field, next equals contentStart and the content is "".
    const size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string::npos) throw Bad("the form ends before its closing delimiter");
    std::string content = body.substr(contentStart, next - contentStart);
    const std::string name = Parameter(disposition, "name");
    const std::string filename = Parameter(disposition, "filename");
    // Tested before the filename, so that a file uploaded under the name "data" is read as rows
    // and not as a document.
    if (name == "data") {
      job.data = DataOf(content, "data");
    } else if (name == "template" || name == "copies_field" || name == "serial") {
      // Wrapping the text as a JSON string lets TemplateMember serve both formats; its type check
      // then passes.
      TemplateMember(&job, name, json(content));
    } else if (disposition.find("filename=") != std::string::npos) {
      // Only the last part of an uploaded name is kept, for messages; it never becomes a path.
      std::string shown = filename;
      // Both separators are cut, as some clients send a whole path: C:\labels\a.png is shown as
      // a.png. A name that is empty or ends in a separator gets a number instead.
      const size_t slash = shown.find_last_of("/\\");
      if (slash != std::string::npos) shown = shown.substr(slash + 1);
      if (shown.empty()) shown = "document " + std::to_string(job.documents.size() + 1);
      job.documents.push_back(MakeDocument(shown, std::move(content)));
    } else if (const Setting* s = FindSetting(name)) {
      SetWord(&job, *s, content);
    } else {
      throw Bad("unknown setting \"" + name + "\"");
    }
    // Steps over the line break only, so that at stands on the delimiter again, as the loop
    // expects.
    at = next + 2;
  }
  return job;
}

}  // namespace

// Collects six bits per character in acc and writes a byte whenever eight or more are waiting. For
// "TWE=", T (19) and W (22) make 1238 in 12 bits; shifted right by 4 that is 77, "M", and 4 bits
// stay. E (4) brings them to 10, which gives "a" and leaves 2 bits over.
std::string DecodeBase64(const std::string& text, const std::string& what) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    } else {
      throw Bad(what + " is not base64 (the character '" + std::string(1, c) + "')");
    }
    // White space may still follow the padding, as it is skipped before this test.
    if (padding > 0) throw Bad(what + " is not base64 (text after its padding)");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // A last group of two or three characters leaves 4 or 2 bits, which are dropped. A single
  // character leaves 6, too few for a byte, so the text must have been cut.
  if (bits >= 6 || padding > 2) throw Bad(what + " is not base64 (its length)");
  return out;
}

std::string ReadBody(pappl_client_t* client, size_t limit) {
  http_t* http = papplClientGetHTTP(client);
  const off_t length = httpGetLength2(http);
  const std::string tooLarge =
      "the request's body is larger than " + std::to_string(limit >> 20) + " MB";
  // Relies on the announced length, which a chunked body does not have; the check inside the loop
  // bounds that case.
  if (length > static_cast<off_t>(limit)) throw ApiError(HTTP_STATUS_REQUEST_TOO_LARGE, tooLarge);
  std::string body;
  if (length > 0) body.reserve(static_cast<size_t>(length));
  char buffer[65536];
  while (true) {
    const ssize_t n = httpRead2(http, buffer, sizeof buffer);
    if (n < 0) throw Bad("the request's body ends early");
    if (n == 0) break;
    // Tested before the append, so body never grows past limit.
    if (body.size() + static_cast<size_t>(n) > limit) {
      throw ApiError(HTTP_STATUS_REQUEST_TOO_LARGE, tooLarge);
    }
    body.append(buffer, static_cast<size_t>(n));
  }
  // A connection can also end without a read error; comparing with the announced length catches a
  // body cut short that way.
  if (length > 0 && body.size() != static_cast<size_t>(length)) {
    throw Bad("the request's body ends early");
  }
  return body;
}

ApiJob ParseJobBody(const std::string& contentType, const std::string& body) {
  // Without a ';' find returns npos and substr keeps the whole text. "Application/JSON;
  // charset=utf-8" becomes "application/json". FromMultipart gets the untouched field instead,
  // since it needs the boundary after the ';'.
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == "application/json") return FromJson(body);
  if (type == "multipart/form-data") return FromMultipart(contentType, body);
  throw ApiError(
      HTTP_STATUS_UNSUPPORTED_MEDIATYPE,
      "the body must be application/json or multipart/form-data, not \"" + contentType + "\"");
}

json Problem(http_status_t status, const std::string& detail) {
  return {{"type", "about:blank"},
          {"title", httpStatus(status)},
          {"status", static_cast<int>(status)},
          {"detail", job::OneLine(detail)}};
}

bool Respond(pappl_client_t* client, http_status_t status, const char* type,
             const std::string& body) {
  http_t* http = papplClientGetHTTP(client);
  papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s %s %d", httpStatus(status), type,
                 static_cast<int>(body.size()));
  // Fields are cleared before the answer's own are set, and all of them must be set before
  // httpWriteResponse sends the header.
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_SERVER, papplSystemGetServerHeader(papplClientGetSystem(client)));
  httpSetField(http, HTTP_FIELD_CONTENT_TYPE, type);
  if (status == HTTP_STATUS_UNAUTHORIZED) {
    httpSetField(http, HTTP_FIELD_WWW_AUTHENTICATE, "Bearer realm=\"kelvra-app\"");
  }
  httpSetLength(http, body.size());
  // false means the answer did not go out whole; part of it may already have been sent, so no
  // other answer can follow.
  if (httpWriteResponse(http, status) < 0) return false;
  if (!body.empty() &&
      httpWrite2(http, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
    return false;
  }
  httpFlushWrite(http);
  return true;
}

bool RespondJson(pappl_client_t* client, http_status_t status, const json& body) {
  return Respond(client, status, "application/json", body.dump() + "\n");
}

bool RespondProblem(pappl_client_t* client, http_status_t status, const std::string& detail) {
  return Respond(client, status, "application/problem+json", Problem(status, detail).dump() + "\n");
}

}  // namespace kelvra::app
