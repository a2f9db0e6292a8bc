// The application's HTTP API (see api.h).
#include "app/api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/api_grocy.h"
#include "app/api_job.h"
#include "app/api_request.h"
#include "app/api_templates.h"
#include "app/api_tokens.h"
#include "app/document_filter.h"
#include "app/driver.h"
#include "app/state.h"
#include "app/web_auth.h"
#include "app/web_parts.h"
#include "job/error.h"
#include "job/findings_json.h"
#include "job/geometry.h"
#include "job/plate_size.h"
#include "job/plates.h"
#include "job/preflight.h"
#include "job/words.h"

namespace kelvra::app {
namespace {

using nlohmann::json;

// Add puts this before each name it registers, and kJobsPath repeats it, so the two must change
// together.
constexpr const char* kApi = "/api/v1/";
// The registered path of a job's resource and the "href" in QueueJob's answer are both built from
// this, so a client can follow the link as it stands.
constexpr const char* kJobsPath = "/api/v1/jobs/";
// TokensPage is registered under this path and its forms post back to it.
constexpr const char* kTokensPage = "/tokens";

// httpGetField can give null, from which a std::string must not be built, so a missing header
// reads as empty text. Callers cannot tell a missing header from an empty one.
std::string Field(pappl_client_t* client, http_field_t field) {
  const char* value = httpGetField(papplClientGetHTTP(client), field);
  return value == nullptr ? "" : value;
}

// Whether the request uses the method; else answers 405 (the caller then closes the connection,
// whose body is left unread).
bool IsMethod(pappl_client_t* client, http_state_t method) {
  if (papplClientGetMethod(client) == method) return true;
  // The text knows two methods: anything but GET reads as POST. A handler for a further method
  // needs this wording extended.
  RespondProblem(client, HTTP_STATUS_METHOD_NOT_ALLOWED,
                 std::string(papplClientGetURI(client)) + " takes " +
                     (method == HTTP_STATE_GET ? "GET" : "POST"));
  return false;
}

// The user a job of the API is queued for: its token's name, else who the rule let in.
std::string Who(const std::optional<TokenInfo>& token) {
  // A token named "till" queues its jobs as "api:till". The token is empty when MayPrint let the
  // request in by password or loopback, and the job is then plain "api".
  return token ? "api:" + token->name : "api";
}

// Whether the request may print or change things (see api.h); answers a refusal itself.
// bodyToken: a token the body carries (the Grocy webhook), tried when no header gives one.
bool MayPrint(pappl_client_t* client, std::optional<TokenInfo>* token,
              const std::string& bodyToken = "") {
  std::string authorization = Field(client, HTTP_FIELD_AUTHORIZATION);
  // The header wins: the body's token counts only when there is no Authorization header of any
  // scheme. It gets the same "Bearer " form so that one lookup below serves both.
  if (authorization.empty() && !bodyToken.empty()) authorization = "Bearer " + bodyToken;
  // A request that offers a token stands or falls by it: an unknown one is refused at once,
  // without trying the password or loopback rules below.
  if (authorization.rfind("Bearer ", 0) == 0) {
    *token = FindToken(authorization);
    if (*token) return true;
    RespondProblem(client, HTTP_STATUS_UNAUTHORIZED,
                   "the API token is not valid (unknown or revoked)");
    return false;
  }
  pappl_system_t* system = papplClientGetSystem(client);
  // Loopback counts only while no password is set; with one, a local request needs it too. Both
  // ways in leave *token empty, which Who relies on.
  if (HasPassword(system)) {
    if (MayChange(client) == HTTP_STATUS_CONTINUE) return true;
  } else {
    http_addr_t* peer = httpGetAddress(papplClientGetHTTP(client));
    // A peer whose address is not known counts as remote and is refused.
    if (peer != nullptr && httpAddrLocalhost(peer)) return true;
  }
  RespondProblem(client, HTTP_STATUS_UNAUTHORIZED,
                 "an API token is needed: send it as \"Authorization: Bearer TOKEN\"");
  return false;
}

// Looks the printer up by its id alone; the null path and device URI play no part in the search.
// The result is null when there is no such printer, so callers test it before use.
pappl_printer_t* DefaultPrinter(pappl_system_t* system) {
  return papplSystemFindPrinter(system, nullptr, papplSystemGetDefaultPrinterID(system), nullptr);
}

// Shared by CheckResource and QueueJob, so a check and a print report the same members under the
// same names; QueueJob adds "job" on top.
json OutcomeJson(const ApiOutcome& outcome) {
  return {{"plate", outcome.plate},
          {"landscape", outcome.landscape},
          {"pages", outcome.pages},
          {"findings", job::FindingsJson(outcome.findings)}};
}

// Runs one endpoint's work, answering its errors as problems.
template <typename Work>
bool Answer(pappl_client_t* client, const Work& work) {
  try {
    // The work's own result becomes the handler's: false has the connection closed. The handler
    // for std::exception must stay last, because ApiError is one too and would otherwise lose its
    // status and be answered as a server error.
    return work();
  } catch (const ApiError& e) {
    RespondProblem(client, e.status(), e.what());
    // A body not read to its end leaves the connection unusable: it is closed.
    return e.status() != HTTP_STATUS_REQUEST_TOO_LARGE;
  } catch (const job::UsageError& e) {
    return RespondProblem(client, HTTP_STATUS_BAD_REQUEST, e.what());
  } catch (const job::Error& e) {
    // 422 is written as a number and needs the cast, as an int does not convert to an enum by
    // itself. It sets a job that cannot be made apart from the 400 of a UsageError.
    return RespondProblem(client, static_cast<http_status_t>(422), e.what());
  } catch (const std::exception& e) {
    return RespondProblem(client, HTTP_STATUS_SERVER_ERROR, e.what());
  }
}

// Errors leave here as exceptions, not answers, so this must be called inside Answer.
ApiJob ReadJob(pappl_client_t* client) {
  const std::string body = ReadBody(client);
  return ParseJobBody(Field(client, HTTP_FIELD_CONTENT_TYPE), body);
}

// A template's body: {"name": ..., "svg": ...} (svg only when `withSvg`), as JSON.
json TemplateBody(pappl_client_t* client, bool withSvg = true) {
  const std::string text = ReadBody(client);
  std::string type = Field(client, HTTP_FIELD_CONTENT_TYPE);
  // Parameters are cut off: "application/json; charset=utf-8" becomes "application/json". Without
  // a ';' find gives npos, and substr keeps the whole text.
  type = type.substr(0, type.find(';'));
  if (type != "application/json") {
    throw ApiError(HTTP_STATUS_UNSUPPORTED_MEDIATYPE,
                   "the body must be application/json, not \"" + type + "\"");
  }
  json body;
  try {
    body = json::parse(text);
  } catch (const json::exception& e) {
    throw ApiError(HTTP_STATUS_BAD_REQUEST, std::string("the body is not JSON: ") + e.what());
  }
  // The order of the tests matters: body is not const, so body["name"] would add a null member to
  // an object that lacks it and would throw on an array.
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
    throw ApiError(HTTP_STATUS_BAD_REQUEST, "the body must name the template (\"name\")");
  }
  if (withSvg && (!body.contains("svg") || !body["svg"].is_string())) {
    throw ApiError(HTTP_STATUS_BAD_REQUEST, "the body must hold the template's SVG (\"svg\")");
  }
  for (const auto& [key, value] : body.items()) {
    // Unknown members are refused so that a misspelt one is not silently dropped. With withSvg
    // false, "svg" is unknown as well: a removal that carries a drawing gets 400.
    if (key != "name" && !(withSvg && key == "svg")) {
      throw ApiError(HTTP_STATUS_BAD_REQUEST, "unknown member \"" + key + "\"");
    }
  }
  return body;
}

bool OpenApiResource(pappl_client_t* client, void*) {
  if (!IsMethod(client, HTTP_STATE_GET)) return false;
  return Respond(client, HTTP_STATUS_OK, "application/json", OpenApiDocument());
}

bool PlatesResource(pappl_client_t* client, void*) {
  if (!IsMethod(client, HTTP_STATE_GET)) return false;
  return Answer(client, [&] {
    pappl_printer_t* printer = DefaultPrinter(papplClientGetSystem(client));
    // Stays empty without a printer, so the plates can still be listed then. Below it is compared
    // with each plate's media name to mark the default.
    std::string defaultMedia;
    if (printer != nullptr) {
      pappl_pr_driver_data_t data;
      papplPrinterGetDriverData(printer, &data);
      defaultMedia = data.media_default.size_name;
    }
    std::vector<job::Plate> plates;
    {
      // The braces end the lock as soon as the list is copied out, so the session is not held
      // while the JSON is built and sent to a client that may be slow.
      SessionLock lock;
      plates = job::ListPlates(lock.session(), "");
    }
    json list = json::array();
    for (const job::Plate& p : plates) {
      // Plate sizes are in thousandths of a millimetre: a cx of 80000 is answered as 80.0.
      // "default" goes by the media name, so plates sharing one would be marked alike.
      list.push_back({{"name", p.name},
                      {"size", job::PlateSizeText(p.size)},
                      {"width_mm", p.size.cx / 1000.0},
                      {"length_mm", p.size.cy / 1000.0},
                      {"builtin", p.builtin},
                      {"media", MediaName(p)},
                      {"default", MediaName(p) == defaultMedia}});
    }
    return RespondJson(client, HTTP_STATUS_OK, {{"plates", list}});
  });
}

bool CheckResource(pappl_client_t* client, void*) {
  if (!IsMethod(client, HTTP_STATE_POST)) return false;
  return Answer(client, [&] {
    // Reading, checking and building the JSON all finish before the answer starts, so an exception
    // from any of them can still become a problem document.
    return RespondJson(client, HTTP_STATUS_OK, OutcomeJson(CheckJob(ReadJob(client))));
  });
}

bool PreviewResource(pappl_client_t* client, void*) {
  if (!IsMethod(client, HTTP_STATE_POST)) return false;
  return Answer(client, [&] {
    // The whole picture is in memory before the first byte goes out, so a failure is answered as a
    // problem and not as a broken image.
    const ApiOutcome outcome = PreviewJob(ReadJob(client));
    return Respond(client, HTTP_STATUS_OK, "image/png",
                   std::string(outcome.bytes.begin(), outcome.bytes.end()));
  });
}

const char* JobStateName(ipp_jstate_t state) {
  // There is no default label, so a compiler can warn about a state left out here. The return
  // after the switch takes values outside the enum.
  switch (state) {
    case IPP_JSTATE_PENDING:
      return "pending";
    case IPP_JSTATE_HELD:
      return "held";
    case IPP_JSTATE_PROCESSING:
      return "processing";
    case IPP_JSTATE_STOPPED:
      return "stopped";
    case IPP_JSTATE_CANCELED:
      return "canceled";
    case IPP_JSTATE_ABORTED:
      return "aborted";
    case IPP_JSTATE_COMPLETED:
      return "completed";
  }
  return "unknown";
}

// The IPP keywords of a job's reasons, in the order of PAPPL's bits.
json ReasonsJson(pappl_jreason_t reasons) {
  // The index is the bit number, so the order carries the meaning: index 9,
  // "job-completed-successfully", stands for 1 << 9 = 0x200. An entry put in the middle would
  // shift the names of all later bits.
  static constexpr const char* kReasons[] = {"aborted-by-system",
                                             "compression-error",
                                             "document-format-error",
                                             "document-password-error",
                                             "document-permission-error",
                                             "document-unprintable-error",
                                             "errors-detected",
                                             "job-canceled-at-device",
                                             "job-canceled-by-user",
                                             "job-completed-successfully",
                                             "job-completed-with-errors",
                                             "job-completed-with-warnings",
                                             "job-data-insufficient",
                                             "job-incoming",
                                             "job-printing",
                                             "job-queued",
                                             "job-spooling",
                                             "printer-stopped",
                                             "printer-stopped-partly",
                                             "processing-to-stop-point",
                                             "queued-in-device",
                                             "warnings-detected",
                                             "job-hold-until-specified"};
  json list = json::array();
  for (size_t bit = 0; bit < std::size(kReasons); ++bit) {
    // Each set bit gives one entry: 0x240 gives "errors-detected" (bit 6) and
    // "job-completed-successfully" (bit 9). No bits give an empty array, and bits past the table
    // are ignored.
    if ((reasons & (1u << bit)) != 0) list.push_back(kReasons[bit]);
  }
  return list;
}

json JobJson(pappl_job_t* job) {
  // The message and the name may be null, and a JSON string cannot be built from a null pointer,
  // so both fall back to empty text.
  const char* message = papplJobGetMessage(job);
  return {{"id", papplJobGetID(job)},
          {"printer", papplPrinterGetName(papplJobGetPrinter(job))},
          {"name", papplJobGetName(job) != nullptr ? papplJobGetName(job) : ""},
          {"state", JobStateName(papplJobGetState(job))},
          {"reasons", ReasonsJson(papplJobGetReasons(job))},
          {"message", message != nullptr ? message : ""}};
}

bool JobResource(pappl_client_t* client, void* data) {
  if (!IsMethod(client, HTTP_STATE_GET)) return false;
  // The id itself travels in the pointer's bits, put there by AddJobResource. The data points at
  // nothing and must not be dereferenced or freed.
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(data));
  // The callback is a plain function pointer, so the lambda can capture nothing: the id goes in
  // and the job comes out through this struct.
  struct Search {
    int id;
    pappl_job_t* job = nullptr;
  } search{id};
  papplSystemIteratePrinters(
      papplClientGetSystem(client),
      [](pappl_printer_t* printer, void* data) {
        auto* s = static_cast<Search*>(data);
        // The iteration cannot be stopped early, so the first match is kept and the remaining
        // printers are passed over.
        if (s->job == nullptr) s->job = papplPrinterFindJob(printer, s->id);
      },
      &search);
  // A job's resource is never taken away again, so its path can outlive the job in PAPPL; a client
  // asking late ends here.
  if (search.job == nullptr) {
    return RespondProblem(client, HTTP_STATUS_NOT_FOUND,
                          "there is no job " + std::to_string(id) + " (any more)");
  }
  return RespondJson(client, HTTP_STATUS_OK, JobJson(search.job));
}

// The API's jobs get a resource each, as PAPPL finds resources by their whole path.
void AddJobResource(pappl_system_t* system, int id) {
  static std::mutex mutex;
  static std::set<int> added;
  std::lock_guard<std::mutex> lock(mutex);
  // insert tells whether the id is new; a known one already has its resource. The lock also covers
  // the registration, so a caller that finds the id present can rely on the path being there.
  if (!added.insert(id).second) return;
  // Job 12 gets "/api/v1/jobs/12".
  const std::string path = kJobsPath + std::to_string(id);
  papplSystemAddResourceCallback(system, path.c_str(), "application/json", JobResource,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(id)));
}

// PAPPL 1.3 keeps the name a job is made with as the pointer it is given, for the job's whole
// life: the names are kept here for the process's life, each once. Past kMaxJobNames different
// names, jobs are named by the API alone.
const char* LastingJobName(const std::string& name) {
  static constexpr size_t kMaxJobNames = 1000, kMaxJobNameBytes = 64;
  static std::mutex mutex;
  static std::set<std::string> names;
  std::lock_guard<std::mutex> lock(mutex);
  // The cut comes before the lookup, so names that differ only after byte 64 share one entry.
  std::string shown = name.substr(0, kMaxJobNameBytes);
  // When the set is full, a name already in it is still used as it is; only new ones get the
  // common name, which may itself become one last entry.
  if (names.size() >= kMaxJobNames && names.count(shown) == 0) shown = "kelvra API job";
  // For a duplicate, insert returns the entry already there. The pointer stays good because a set
  // does not move its elements and nothing is erased here; a vector of strings would break that as
  // it grows.
  return names.insert(shown).first->c_str();
}

// The job's bytes as a file of PAPPL's spool folder, which PAPPL removes with the job.
std::string SpoolFile(const std::vector<uint8_t>& bytes) {
  char path[4096];
  std::snprintf(path, sizeof path, "%s/api-XXXXXX", SpoolDir().c_str());
  // mkstemp replaces the six X's in path with a unique ending and creates the file, so jobs
  // spooled at the same time get files of their own.
  const int fd = mkstemp(path);
  if (fd < 0) throw job::Error("the job cannot be spooled in " + SpoolDir());
  bool ok = true;
  // write may take fewer bytes than asked: if 4096 of 10000 are written, the next round starts at
  // 4096 with 5904 left. No bytes at all skip the loop and leave an empty file.
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  // close stands first so that it runs even after a failed write. Its own failure counts too,
  // since a write error may show only there.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    // No job exists yet with which PAPPL could remove the file, so a partial one is removed here.
    unlink(path);
    throw job::Error("the job cannot be spooled in " + SpoolDir());
  }
  return path;
}

// Makes the request's job and queues it as one job of the printer; answers 201 with its id.
bool QueueJob(pappl_client_t* client, pappl_printer_t* printer, const ApiJob& request,
              const std::string& jobName, const std::optional<TokenInfo>& token) {
  // The job is made and spooled before PAPPL hears of it, so one that fails in either step throws
  // with nothing queued.
  const ApiOutcome outcome = MakeJob(request);
  const std::string file = SpoolFile(outcome.bytes);
  // The 0 and nullptr are an empty list of job options. The name goes through LastingJobName
  // because the pointer must outlive this call.
  pappl_job_t* job = papplJobCreateWithFile(printer, Who(token).c_str(), kDeviceFormat,
                                            LastingJobName(jobName), 0, nullptr, file.c_str());
  if (job == nullptr) {
    // Until PAPPL has a job, the file belongs to this function; after that it goes with the job.
    unlink(file.c_str());
    throw ApiError(HTTP_STATUS_SERVICE_UNAVAILABLE, "the printer takes no job now");
  }
  const int id = papplJobGetID(job);
  // Registered before the answer is sent, so the client can fetch "href" as soon as it has it.
  AddJobResource(papplClientGetSystem(client), id);
  json answer = OutcomeJson(outcome);
  answer["job"] = {{"id", id},
                   {"printer", papplPrinterGetName(printer)},
                   {"href", kJobsPath + std::to_string(id)}};
  return RespondJson(client, HTTP_STATUS_CREATED, answer);
}

// Grocy's label printer webhook: its fields printed with the chosen template (api_grocy.h). The
// body (small: at most kMaxGrocyBytes) is read before the token it may carry is checked.
bool GrocyResource(pappl_client_t* client, void*) {
  static constexpr size_t kMaxGrocyBytes = size_t{1} << 20;
  if (!IsMethod(client, HTTP_STATE_POST)) return false;
  GrocyRow row;
  try {
    // Parsing stands outside Answer because the row's token is needed for MayPrint. The handler
    // below therefore repeats Answer's rule of closing the connection after a body that was too
    // large.
    row = ParseGrocyBody(Field(client, HTTP_FIELD_CONTENT_TYPE), ReadBody(client, kMaxGrocyBytes));
  } catch (const ApiError& e) {
    RespondProblem(client, e.status(), e.what());
    return e.status() != HTTP_STATUS_REQUEST_TOO_LARGE;
  }
  std::optional<TokenInfo> token;
  // Unlike PrintResource, a refusal returns true: the body has already been read to its end, so
  // the connection can go on.
  if (!MayPrint(client, &token, row.token)) return true;
  return Answer(client, [&] {
    pappl_printer_t* printer = DefaultPrinter(papplClientGetSystem(client));
    if (printer == nullptr) throw ApiError(HTTP_STATUS_SERVICE_UNAVAILABLE, "there is no printer");
    // Loaded anew for each request, so a change on the "Grocy" page holds from the next label on.
    const GrocySettings settings = LoadGrocySettings();
    ApiJob request;
    request.words.word(job::SettingId::kPlate) = settings.plate;
    // An empty name stands for the built-in template, which is passed as text; a stored one is
    // passed by name.
    if (settings.templateName.empty()) {
      request.templateText = GrocyTemplate();
    } else {
      request.templateName = settings.templateName;
    }
    request.data = std::move(row.table);
    std::string name = "Grocy";
    // ParseGrocyBody makes a table from a single row, so front() is that row, and its values are
    // matched to the fields by index.
    const std::vector<std::optional<std::string>>& values = request.data->rows.front().values;
    for (size_t i = 0; i < request.data->fields.size(); ++i) {
      // A product "Milk" names the job "Grocy: Milk"; without a product field, or with no value in
      // it, the name stays "Grocy".
      if (request.data->fields[i] == "product" && values[i]) name += ": " + *values[i];
    }
    return QueueJob(client, printer, request, name, token);
  });
}

// The "Grocy" page: which stored template (or the built-in one) and plate the webhook prints.
// The start of one of the API's configuration pages (Grocy, API Tokens): a form POSTed to it
// handled by `post`, whose answer shows in a banner ("Invalid form submission." for a form whose
// session value is not the current one, a failure's message for one that fails), then the page's
// head and title. False when the answer cannot be started; else the caller writes the rest.
template <typename Post>
bool StartFormPage(pappl_client_t* client, const char* title, const Post& post) {
  std::string outcome;
  // The form is handled before any of the page is sent, so its outcome can show in the banner and
  // the caller can list the state as it is after the change.
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    const Form form(client);
    if (!form.valid()) {
      outcome = "Invalid form submission.";
    } else {
      try {
        outcome = post(form);
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    }
  }
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
  papplClientHTMLHeader(client, title, 0);
  // papplClientHTMLPrintf escapes what it puts in for %s, so a title or message shows as text. The
  // three divs opened here are closed by the caller at the end of its page.
  papplClientHTMLPrintf(client,
                        "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n"
                        "<h1 class=\"title\">%s</h1>\n",
                        title);
  if (!outcome.empty()) {
    papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", outcome.c_str());
  }
  return true;
}

bool GrocyPage(pappl_client_t* client, void*) {
  if (!AuthorizeChange(client)) return true;
  // A GET shows these as loaded. A POST replaces them through the lambda's reference, so the form
  // below shows what was just stored.
  GrocySettings settings = LoadGrocySettings();
  const bool started = StartFormPage(client, "Grocy", [&settings](const Form& form) {
    GrocySettings chosen{form.Get("template"), form.Get("plate")};
    // A plate field left empty goes back to the default, so an empty plate is not stored from this
    // page.
    if (chosen.plate.empty()) chosen.plate = kGrocyDefaultPlate;
    StoreGrocySettings(chosen);
    // Reached only when storing worked: if it throws, the form keeps the old values beside the
    // error in the banner.
    settings = chosen;
    return std::string("Saved.");
  });
  if (!started) return false;
  papplClientHTMLPuts(client,
                      "<p>Grocy's label printer webhook: <code>POST /api/v1/grocy</code>, with an "
                      "API token as <code>Authorization: Bearer TOKEN</code> or a field "
                      "<code>token</code>.</p>\n");
  papplClientHTMLStartForm(client, "/grocy", false);
  papplClientHTMLPuts(client,
                      "<table class=\"form\"><tr><th><label for=\"template\">Template:</label>"
                      "</th><td><select name=\"template\" id=\"template\"><option value=\"\">"
                      "Built in: product, due date, Data Matrix of the grocycode</option>");
  // The option with the empty value, written above, is the built-in template; it matches the empty
  // templateName that GrocyResource tests for.
  for (const std::string& name : TemplateNames()) {
    papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", name.c_str(),
                          name == settings.templateName ? " selected" : "", name.c_str());
  }
  papplClientHTMLPrintf(client,
                        "</select></td></tr>\n<tr><th><label for=\"plate\">Plate:</label></th>"
                        "<td><input type=\"text\" name=\"plate\" id=\"plate\" value=\"%s\" "
                        "size=\"10\"></td></tr>\n<tr><th></th><td><input type=\"submit\" "
                        "value=\"Save\"></td></tr></table></form>\n</div></div></div>\n",
                        settings.plate.c_str());
  papplClientHTMLFooter(client);
  return true;
}

bool PrintResource(pappl_client_t* client, void*) {
  if (!IsMethod(client, HTTP_STATE_POST)) return false;
  std::optional<TokenInfo> token;
  // A refused request's body is not read: the connection is closed after the answer.
  if (!MayPrint(client, &token)) return false;
  return Answer(client, [&] {
    pappl_system_t* system = papplClientGetSystem(client);
    pappl_printer_t* printer = DefaultPrinter(system);
    if (printer == nullptr) throw ApiError(HTTP_STATUS_SERVICE_UNAVAILABLE, "there is no printer");
    const ApiJob request = ReadJob(client);
    // The job is named after its stored template when it uses one, else after its first document.
    const std::string name =
        request.templateName.empty() ? request.documents.front().name : request.templateName;
    return QueueJob(client, printer, request, name, token);
  });
}

json TemplateJson(const std::string& name, const job::Template& tmpl) {
  return {{"name", name},
          {"fields", tmpl.fields()},
          {"width_mm", tmpl.widthMm()},
          {"height_mm", tmpl.heightMm()},
          {"codes", tmpl.codes().size()}};
}

// GET: the stored templates; POST {"name", "svg"}: stores one (a change: MayPrint).
bool TemplatesResource(pappl_client_t* client, void*) {
  if (papplClientGetMethod(client) == HTTP_STATE_GET) {
    return Answer(client, [&] {
      json list = json::array();
      // Each template is loaded inside its own try, so one that fails with a job::Error costs only
      // its own entry and not the list.
      for (const std::string& name : TemplateNames()) {
        try {
          list.push_back(TemplateJson(name, LoadTemplate(name)));
        } catch (const job::Error&) {
          // A template changed under the folder by hand and no longer readable is left out.
        }
      }
      return RespondJson(client, HTTP_STATUS_OK, {{"templates", list}});
    });
  }
  if (!IsMethod(client, HTTP_STATE_POST)) return false;
  std::optional<TokenInfo> token;
  if (!MayPrint(client, &token)) return false;
  return Answer(client, [&] {
    const json body = TemplateBody(client);
    const std::string name = body.at("name"), svg = body.at("svg");
    // The result tells a replaced template (200) from a new one (201). The answer is built from
    // the template loaded back, so it describes what is now stored.
    const bool replaced = StoreTemplate(name, svg);
    return RespondJson(client, replaced ? HTTP_STATUS_OK : HTTP_STATUS_CREATED,
                       TemplateJson(name, LoadTemplate(name)));
  });
}

// POST {"name"}: removes a stored template (a change: MayPrint). PAPPL 1.3 hands its resources
// no DELETE request, so removal is a POST of its own.
bool RemoveTemplateResource(pappl_client_t* client, void*) {
  if (!IsMethod(client, HTTP_STATE_POST)) return false;
  std::optional<TokenInfo> token;
  if (!MayPrint(client, &token)) return false;
  return Answer(client, [&] {
    // With false, the body may hold "name" and nothing else.
    const json body = TemplateBody(client, false);
    const std::string name = body.at("name");
    if (!RemoveTemplate(name)) {
      throw ApiError(HTTP_STATUS_NOT_FOUND, "there is no template \"" + name + "\"");
    }
    return RespondJson(client, HTTP_STATUS_OK, {{"name", name}, {"removed", true}});
  });
}

// The "API Tokens" page: the tokens with their last use, a form that makes one (shown once) and
// a button that revokes each.
bool TokensPage(pappl_client_t* client, void*) {
  if (!AuthorizeChange(client)) return true;
  // Filled only by the "make" action of this very request, so a later GET of the page has no token
  // text to show.
  std::string made;
  const bool started = StartFormPage(client, "API Tokens", [&made](const Form& form) {
    if (form.Get("action") == "make") {
      TokenInfo info;
      made = MakeToken(form.Get("name"), &info);
      return "Made the token \"" + info.name + "\". Copy it now: it is not shown again.";
    }
    if (form.Get("action") == "revoke") {
      return std::string(RevokeToken(form.Get("id")) ? "Revoked the token."
                                                     : "There is no such token.");
    }
    return std::string("Unknown action.");
  });
  if (!started) return false;
  if (!made.empty()) {
    papplClientHTMLPrintf(client, "<p>Token: <code id=\"token\">%s</code></p>\n", made.c_str());
  }
  papplClientHTMLPuts(client,
                      "<p>Programs print through the HTTP API (<a href=\"/api/v1/openapi.json\">"
                      "/api/v1/openapi.json</a>) with a token sent as <code>Authorization: "
                      "Bearer TOKEN</code>.</p>\n<table class=\"list\">\n<thead><tr><th>Name</th>"
                      "<th>Made</th><th>Last used</th><th></th></tr></thead>\n<tbody>\n");
  // Listed after StartFormPage has run the action, so a token just made is in the table and one
  // just revoked is not.
  for (const TokenInfo& t : ListTokens()) {
    char made[64], used[64] = "never";
    strftime(made, sizeof made, "%Y-%m-%d %H:%M", localtime(&t.created));
    // A lastUsed of 0 means no use yet and leaves the text "never" in place.
    if (t.lastUsed != 0) strftime(used, sizeof used, "%Y-%m-%d %H:%M", localtime(&t.lastUsed));
    papplClientHTMLPrintf(client, "<tr><td>%s</td><td>%s</td><td>%s</td><td>", t.name.c_str(), made,
                          used);
    // Each row is a form of its own, with the token's id in a hidden field, so its button revokes
    // that row's token.
    papplClientHTMLStartForm(client, kTokensPage, false);
    papplClientHTMLPrintf(client,
                          "<input type=\"hidden\" name=\"action\" value=\"revoke\">"
                          "<input type=\"hidden\" name=\"id\" value=\"%s\">"
                          "<input type=\"submit\" value=\"Revoke\"></form></td></tr>\n",
                          t.id.c_str());
  }
  papplClientHTMLPuts(client, "</tbody></table>\n<h2 class=\"title\">Make a Token</h2>\n");
  papplClientHTMLStartForm(client, kTokensPage, false);
  papplClientHTMLPuts(client,
                      "<input type=\"hidden\" name=\"action\" value=\"make\">"
                      "<label for=\"name\">Name:</label> <input type=\"text\" id=\"name\" "
                      "name=\"name\" maxlength=\"64\" required> "
                      "<input type=\"submit\" value=\"Make Token\"></form>\n"
                      "</div></div></div>\n");
  papplClientHTMLFooter(client);
  return true;
}

// The name is appended to kApi: "print" is served at "/api/v1/print". The handlers get null as
// their data; only the job resources, registered by AddJobResource, carry an id there.
void Add(pappl_system_t* system, const char* name, const char* type, pappl_resource_cb_t cb) {
  const std::string path = std::string(kApi) + name;
  papplSystemAddResourceCallback(system, path.c_str(), type, cb, nullptr);
}

}  // namespace

void AddApi(pappl_system_t* system) {
  // The tokens are loaded before any path is registered, so MayPrint has them from the first
  // request on. Registering sets no access rule: handlers that change something call MayPrint or
  // AuthorizeChange themselves.
  LoadTokens();
  Add(system, "openapi.json", "application/json", OpenApiResource);
  Add(system, "plates", "application/json", PlatesResource);
  Add(system, "check", "application/json", CheckResource);
  Add(system, "preview", "image/png", PreviewResource);
  Add(system, "print", "application/json", PrintResource);
  Add(system, "templates", "application/json", TemplatesResource);
  Add(system, "templates/remove", "application/json", RemoveTemplateResource);
  Add(system, "grocy", "application/json", GrocyResource);
  AddPrintPage(system);
  papplSystemAddResourceCallback(system, kTokensPage, "text/html", TokensPage, nullptr);
  papplSystemAddResourceCallback(system, "/grocy", "text/html", GrocyPage, nullptr);
  papplSystemAddLink(
      system, "Grocy", "/grocy",
      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_CONFIGURATION |
                                    PAPPL_LOPTIONS_HTTPS_REQUIRED));
  papplSystemAddLink(
      system, "API Tokens", kTokensPage,
      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_CONFIGURATION |
                                    PAPPL_LOPTIONS_HTTPS_REQUIRED));
}

}  // namespace kelvra::app
