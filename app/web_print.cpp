// The "Print" page: a template's fields (or CSV rows, or a document) filled in the browser, the
// plates' preview and the pre-flight findings updated as one types, and a Print button; all
// through the HTTP API (api.h), by a little script of our own, from this server alone.
#include <pappl/pappl.h>

#include "app/api.h"
#include "app/web_auth.h"

namespace kelvra::app {
namespace {

// Serves one static page whose script does its work through /api/v1. On load it fetches the
// templates and builds one input per field of the chosen one. An edit goes through changed(),
// which restarts a 250 ms timer, so a burst of typing ends in one update(); that posts the same
// body to preview and check together. Print posts the form as it stands at the click. jobBody()
// settles what counts: a chosen document wins over the template, and non-blank CSV text wins over
// the single row built from the inputs. PrintPage sends the text and AddPrintPage makes it
// reachable.
constexpr const char* kPrintPage = R"html(
<div class="content"><div class="row"><div class="col-12">
<h1 class="title">Print</h1>
<table class="form">
<tr><th><label for="template">Template:</label></th><td><select id="template"></select></td></tr>
<tr><th><label for="document">Or a document:</label></th><td><input type="file" id="document" accept=".pdf,.svg,.png,.jpg,.jpeg"></td></tr>
<tr><th><label for="plate">Plate:</label></th><td><input type="text" id="plate" size="10" placeholder="40x150"></td></tr>
<tr><th><label for="color">Colour:</label></th><td><input type="checkbox" id="color" checked></td></tr>
<tbody id="fields"></tbody>
<tr><th><label for="csv">Or CSV rows:</label></th><td><textarea id="csv" rows="4" cols="40" placeholder="a header row naming the fields, then one row per plate"></textarea></td></tr>
<tr><th></th><td><button id="print" type="button">Print</button> <span id="outcome"></span></td></tr>
</table>
<div style="display:flex;gap:2em;align-items:flex-start">
<div><h2 class="title">Preview</h2><img id="preview" alt="The plates" style="max-width:40vw;max-height:60vh;border:1px solid #888"></div>
<div><h2 class="title">Findings</h2><ul id="findings"></ul></div>
</div>
</div></div></div>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
let templates = [], documentData = null, timer = 0, updates = 0;
function jobBody() {
  const body = {color: $("color").checked};
  if ($("plate").value.trim() !== "") body.plate = $("plate").value.trim();
  if (documentData !== null) {
    body.document = documentData;
    return body;
  }
  body.template = $("template").value;
  if ($("csv").value.trim() !== "") {
    body.data = $("csv").value;
  } else {
    const row = {};
    for (const input of $("fields").querySelectorAll("input")) row[input.name] = input.value;
    body.rows = [row];
  }
  return body;
}
function post(path) {
  return fetch("/api/v1/" + path, {method: "POST", headers: {"Content-Type": "application/json"},
                                   body: JSON.stringify(jobBody())});
}
function showFindings(lines) {
  const list = $("findings");
  list.textContent = "";
  for (const line of lines) {
    const item = document.createElement("li");
    item.textContent = line;
    list.appendChild(item);
  }
}
async function update() {
  if (documentData === null && $("template").value === "") return;
  const [preview, check] = await Promise.all([post("preview"), post("check")]);
  if (preview.ok) {
    const old = $("preview").src;
    $("preview").src = URL.createObjectURL(await preview.blob());
    if (old.startsWith("blob:")) URL.revokeObjectURL(old);
  }
  const answer = await check.json();
  if (!check.ok) showFindings([answer.detail]);
  else if (answer.findings.length === 0) showFindings(["No findings."]);
  else showFindings(answer.findings.map((f) => f.message));
  $("findings").dataset.updates = String(++updates);
}
function changed() {
  clearTimeout(timer);
  timer = setTimeout(update, 250);
}
function showFields() {
  const chosen = templates.find((t) => t.name === $("template").value);
  const fields = $("fields");
  fields.textContent = "";
  for (const name of chosen ? chosen.fields : []) {
    const row = document.createElement("tr");
    const th = document.createElement("th"), td = document.createElement("td");
    const label = document.createElement("label"), input = document.createElement("input");
    label.textContent = name + ":";
    label.htmlFor = "field-" + name;
    input.id = "field-" + name;
    input.name = name;
    input.addEventListener("input", changed);
    th.appendChild(label);
    td.appendChild(input);
    row.append(th, td);
    fields.appendChild(row);
  }
  changed();
}
async function load() {
  const answer = await (await fetch("/api/v1/templates")).json();
  templates = answer.templates;
  for (const t of templates) $("template").add(new Option(t.name, t.name));
  showFields();
}
$("template").addEventListener("change", showFields);
for (const id of ["plate", "csv"]) $(id).addEventListener("input", changed);
$("color").addEventListener("change", changed);
$("document").addEventListener("change", () => {
  const file = $("document").files[0];
  if (!file) { documentData = null; changed(); return; }
  const reader = new FileReader();
  reader.onload = () => {
    documentData = {name: file.name, data: reader.result.split(",")[1]};
    changed();
  };
  reader.readAsDataURL(file);
});
$("print").addEventListener("click", async () => {
  const answer = await post("print");
  const json = await answer.json();
  $("outcome").textContent = answer.ok ? "Job " + json.job.id + " is queued." : json.detail;
});
load();
</script>
)html";

// Answers a request for /print. The result tells PAPPL whether the request was dealt with, so a
// refusal counts as true and only a response that could not be started gives false. The page takes
// no data from the server here: the script asks the API for templates once it runs, so the text is
// the same for each visitor.
bool PrintPage(pappl_client_t* client, void*) {
  // Has to come before the response below: a refusal sends its own status, which is no longer
  // possible once 200 has gone out. On false the client already has its answer, so nothing more
  // may be written.
  if (!AuthorizeChange(client)) return true;
  // Sends the status and the HTTP headers, so it must precede all HTML. The length is given as 0
  // because the full size, with PAPPL's header and footer around our text, is not known yet.
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
  // The 0 means no automatic refresh; a reload would throw away the typed fields, the CSV text and
  // the chosen document.
  papplClientHTMLHeader(client, "Print", 0);
  // Puts sends the text as it is. The escaping call would turn the markup and the script into
  // visible text, and the printf variant would read a percent sign added to the page later as a
  // format.
  papplClientHTMLPuts(client, kPrintPage);
  // Closes the elements that the header call opened, so the two calls must stay paired around the
  // page's own balanced markup.
  papplClientHTMLFooter(client);
  return true;
}

}  // namespace

// Registers the page and its navigation entry with the system, not with a single printer. The path
// stands in both calls and must be the same in each, or the link leads nowhere.
void AddPrintPage(pappl_system_t* system) {
  // The nullptr is the callback's data, which PrintPage leaves unnamed and unused.
  papplSystemAddResourceCallback(system, "/print", "text/html", PrintPage, nullptr);
  // The options are bit flags. Joining them with | gives an integer, which C++ does not turn back
  // into the enum by itself, hence the cast. The second flag makes the link lead to the page over
  // HTTPS.
  papplSystemAddLink(
      system, "Print", "/print",
      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_HTTPS_REQUIRED));
}

}  // namespace kelvra::app
