// The application's templates: SVG templates (job/template.h) kept by name in the state folder,
// <state>/templates/NAME.svg, for the API's jobs and the Grocy webhook.
//
// A name is 1 to 64 of A-Z a-z 0-9 - _ (so it is a file name as it stands, never a path). A
// template is parsed before it is stored, so only templates that can print are kept; it is
// written whole or not at all (a temporary beside it, renamed). Any thread.
#pragma once

#include <string>
#include <vector>

#include "job/template.h"

namespace kelvra::app {

inline constexpr size_t kMaxTemplateNameChars = 64;

// Throws job::UsageError naming the rule when the name breaks it.
void CheckTemplateName(const std::string& name);

// Parses and stores the template under the name, replacing one of that name; true when it
// replaced one. Throws job::Error (the parser's words) / job::UsageError (the name).
bool StoreTemplate(const std::string& name, const std::string& svg);
// False when there is none of that name.
bool RemoveTemplate(const std::string& name);
// The names, sorted.
std::vector<std::string> TemplateNames();
// The stored template, parsed. Throws job::UsageError "there is no template \"NAME\"" when
// there is none, job::Error when it cannot be read.
job::Template LoadTemplate(const std::string& name);
// The stored template's text ("" when there is none).
std::string TemplateText(const std::string& name);

}  // namespace kelvra::app
