// The application's HTTP API, beside IPP on the same port: JSON in and out under /api/v1/,
// described by the OpenAPI document it serves at /api/v1/openapi.json (app/openapi.json).
//
//   GET  /api/v1/openapi.json  the document
//   GET  /api/v1/plates        the printer's plates with their sizes
//   POST /api/v1/check         a job's pre-flight findings; nothing printed
//   POST /api/v1/preview       the picture of the job's plates (image/png), as Last Job draws it
//   POST /api/v1/print         the job, queued as one job of the printer (in its job list, where
//                              Cancel works): its id and findings (201)
//   GET  /api/v1/jobs/ID       a job's state, reasons and message
//
// A job's body is described in api_request.h; the jobs are made by the job layer (api_job.h) and
// queued in the printer's own format, so what prints is what `kelvra print` writes of the same
// body. Errors are problem documents (RFC 9457) with the words `kelvra print` uses.
//
// Who may print: a request carrying one of the API's tokens (api_tokens.h) as "Authorization:
// Bearer TOKEN"; with the administrator's password set, also one carrying the password as the
// web pages take it (the browser's own pages); without a password, also a request from this
// machine (loopback). Anything else is refused (401) before its body is read. Reading (plates,
// check, preview, jobs, the document) is open, as the printer's status is. Tokens are made and
// revoked on the system's "API Tokens" page (/tokens), under the rule of app/web_auth.h.
//
// The callbacks run on PAPPL's client threads, any number at a time.
#pragma once

#include <pappl/pappl.h>

namespace kelvra::app {

// REQUIRES: before papplSystemRun, after the state folder is set.
void AddApi(pappl_system_t* system);
// The "Print" page (/print, app/web_print.cpp): a template's fields or a document, the preview
// and findings as one types, and Print, through the API; under the rule of app/web_auth.h.
void AddPrintPage(pappl_system_t* system);

// The OpenAPI document (app/openapi.json, built in).
const char* OpenApiDocument();

}  // namespace kelvra::app
