// The Grocy webhook's parts (see api_grocy.h).
#include "app/api_grocy.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/api_error.h"
#include "app/api_templates.h"
#include "app/api_tokens.h"
#include "app/state.h"
#include "job/error.h"

namespace kelvra::app {
namespace {

using nlohmann::json;

constexpr const char* kSettingsFile = "grocy.json";

ApiError Bad(const std::string& detail) {
  return ApiError(HTTP_STATUS_BAD_REQUEST, detail);
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which FormDecode uses as
// its error mark.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value of a form: "a%20b+c" becomes "a b c". It must run after the split at
// '&' and '=', so that an encoded %26 stays part of its value.
std::string FormDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" at the end gives -1 and is refused. The second
      // digit is read only when the first is good.
      const int hi = i + 2 < text.size() ? Hex(text[i + 1]) : -1;
      const int lo = hi >= 0 ? Hex(text[i + 2]) : -1;
      if (lo < 0) throw Bad("the form is damaged (a % without two hex digits)");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The viewBox matches the size in millimetres, so one unit is 1 mm. The names in double braces are
// the webhook's fields that the label shows.
const char* GrocyTemplate() {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width="80mm" height="20mm" viewBox="0 0 80 20">
  <text x="3" y="8" font-family="DejaVu Sans" font-size="4.6" font-weight="bold">{{product}}</text>
  <text x="3" y="15" font-family="DejaVu Sans" font-size="3.6">{{duedate}}</text>
  <rect x="62" y="3" width="14" height="14" data-kelvra-code="datamatrix" data-kelvra-value="{{grocycode}}"/>
</svg>
)";
}

GrocyRow ParseGrocyBody(const std::string& contentType, const std::string& body) {
  std::string type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  json row = json::object();
  GrocyRow out;
  if (type == "application/x-www-form-urlencoded") {
    size_t at = 0;
    // Running up to and including the size lets the last pair end at the body's end; at then
    // becomes size + 1 and the loop stops. An empty body gives no pairs.
    while (at <= body.size()) {
      const size_t end = std::min(body.find('&', at), body.size());
      const std::string pair = body.substr(at, end - at);
      at = end + 1;
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      const std::string name = FormDecode(pair.substr(0, eq));
      // A name without '=' is kept with an empty value. If a name comes twice, the later value
      // wins.
      const std::string value = eq == std::string::npos ? "" : FormDecode(pair.substr(eq + 1));
      row[name] = value;
    }
  } else if (type == "application/json") {
    json parsed;
    try {
      parsed = json::parse(body);
    } catch (const json::exception& e) {
      throw Bad(std::string("the body is not JSON: ") + e.what());
    }
    if (!parsed.is_object()) throw Bad("the body must be a JSON object");
    for (const auto& [key, value] : parsed.items()) {
      if (value.is_string()) {
        row[key] = value;
      } else if (value.is_number() || value.is_boolean()) {
        // Numbers and booleans become their JSON text, 2.5 as "2.5" and true as "true", so the row
        // holds strings only; the token's get below relies on that.
        row[key] = value.dump();
      }
      // Objects, arrays and null are no label field.
    }
  } else {
    throw ApiError(HTTP_STATUS_UNSUPPORTED_MEDIATYPE,
                   "the body must be a form or JSON, not \"" + contentType + "\"");
  }
  if (row.contains("token")) {
    out.token = row["token"].get<std::string>();
    // Taken out of the row so that the token does not become a field of the label's data.
    row.erase("token");
  }
  try {
    out.table = job::ParseJson(json::array({row}).dump(), "the webhook's fields");
  } catch (const job::Error& e) {
    throw Bad(e.what());
  }
  return out;
}

GrocySettings LoadGrocySettings() {
  GrocySettings settings;
  std::ifstream in(StateDir() + "/" + kSettingsFile);
  if (!in) return settings;
  try {
    const json stored = json::parse(in);
    // A missing member takes its default, while one of the wrong type throws and ends in the
    // handler below.
    settings.templateName = stored.value("template", "");
    settings.plate = stored.value("plate", kGrocyDefaultPlate);
  } catch (const json::exception&) {
    // A damaged file is the defaults; the page stores it anew.
  }
  return settings;
}

void StoreGrocySettings(const GrocySettings& settings) {
  // A bad name throws before anything is written, so the stored settings stay as they were. The
  // empty name skips the check, as it stands for the built-in template.
  if (!settings.templateName.empty()) CheckTemplateName(settings.templateName);
  const std::string text =
      json{{"template", settings.templateName}, {"plate", settings.plate}}.dump() + "\n";
  const std::string path = StateDir() + "/" + kSettingsFile;
  if (!WritePrivateFile(path, text))
    throw job::Error(path + ": the Grocy settings cannot be stored");
}

}  // namespace kelvra::app
