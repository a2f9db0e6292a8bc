// The application's templates (see api_templates.h).
#include "app/api_templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/api_tokens.h"
#include "app/state.h"
#include "job/documents.h"
#include "job/error.h"

namespace kelvra::app {
namespace {

namespace fs = std::filesystem;

// Keeps templates as SVG files in one folder of the state directory, with the file system as the
// only record of what exists. Storing, removing and reading a template each check the name first
// and then take this one mutex for the file work. Parsing happens outside it, so a slow template
// does not hold up other threads. The mutex is not recursive: code that holds it must not call
// these functions.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Folder() {
  return StateDir() + "/templates";
}

// Joins the name in unchecked, so callers must have passed it through CheckTemplateName.
std::string PathOf(const std::string& name) {
  return Folder() + "/" + name + ".svg";
}

}  // namespace

// With neither a dot nor a slash allowed, "tag-40" passes while "a.b" and "../x" are refused.
void CheckTemplateName(const std::string& name) {
  const bool ok = !name.empty() && name.size() <= kMaxTemplateNameChars &&
                  std::all_of(name.begin(), name.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
                  });
  if (!ok) {
    throw job::UsageError("the template name \"" + name + "\" is not 1 to " +
                          std::to_string(kMaxTemplateNameChars) + " of A-Z a-z 0-9 - _");
  }
}

bool StoreTemplate(const std::string& name, const std::string& svg) {
  CheckTemplateName(name);
  // Refused here, with the parser's words, rather than at the first job.
  job::Template::Parse(std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()),
                       name + ".svg");
  std::lock_guard<std::mutex> lock(Mutex());
  std::error_code ec;
  // A failure here is not looked at; it shows when the write below fails.
  fs::create_directories(Folder(), ec);
  const std::string path = PathOf(name);
  // Asked under the same lock as the write, so no other thread can store or remove the name in
  // between.
  const bool replaced = fs::exists(path, ec);
  if (!WritePrivateFile(path, svg)) {
    throw job::Error("the template \"" + name + "\" cannot be stored in " + Folder());
  }
  return replaced;
}

bool RemoveTemplate(const std::string& name) {
  CheckTemplateName(name);
  std::lock_guard<std::mutex> lock(Mutex());
  return unlink(PathOf(name).c_str()) == 0;
}

std::vector<std::string> TemplateNames() {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a folder that does not exist yet yields no entries instead of throwing.
  for (const fs::directory_entry& e : fs::directory_iterator(Folder(), ec)) {
    const fs::path p = e.path();
    if (p.extension() != ".svg" || !e.is_regular_file(ec)) continue;
    // A file whose name breaks the rule is left out, since it could not be loaded or removed by
    // that name.
    try {
      CheckTemplateName(p.stem().string());
      names.push_back(p.stem().string());
    } catch (const job::Error&) {
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string TemplateText(const std::string& name) {
  CheckTemplateName(name);
  std::lock_guard<std::mutex> lock(Mutex());
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return "";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

job::Template LoadTemplate(const std::string& name) {
  const std::string text = TemplateText(name);
  if (text.empty()) throw job::UsageError("there is no template \"" + name + "\"");
  return job::Template::Parse(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                              name + ".svg");
}

}  // namespace kelvra::app
