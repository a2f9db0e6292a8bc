// What the Grocy webhook needs: Grocy's label printer webhook body as a row of fields, the
// template its labels are printed with, and the choice of template and plate, kept in
// <state>/grocy.json.
//
// Grocy sends the label's fields (product, grocycode, duedate and others, as it is set up) as a
// form (application/x-www-form-urlencoded) or as JSON (an object); every field becomes a value
// of the row, a field "token" excepted, which carries the API token for a webhook that cannot
// send headers. The built-in template is a 80 x 20 mm label (the 20 x 80 plate lying down): the
// product's name, its due date and a Data Matrix of its grocycode.
#pragma once

#include <string>

#include "job/data_rows.h"

namespace kelvra::app {

inline constexpr const char* kGrocyDefaultPlate = "20x80";

// The built-in template's SVG.
const char* GrocyTemplate();

struct GrocyRow {
  job::DataTable table;  // one row
  std::string token;     // the "token" field, "" when none
};
// contentType: the request's Content-Type. Throws ApiError 400 / 415.
GrocyRow ParseGrocyBody(const std::string& contentType, const std::string& body);

struct GrocySettings {
  std::string templateName;  // "": the built-in template
  std::string plate = kGrocyDefaultPlate;
};
GrocySettings LoadGrocySettings();
// Throws job::Error when they cannot be stored, job::UsageError for a template name.
void StoreGrocySettings(const GrocySettings& settings);

}  // namespace kelvra::app
