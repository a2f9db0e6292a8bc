// The HTTP API's requests and answers on the wire, apart from what they ask for.
//
// ReadBody reads a request's body whole, at most kMaxBodyBytes: a Content-Length over the limit
// is refused before a byte is read, a chunked body as soon as it passes the limit (the
// connection is then closed, not read to its end). ParseJobBody turns a body into an ApiJob:
//
//   application/json      {"document": {"name": "label.png", "data": BASE64}, "plate": "40x150",
//                          "color": true, "copies": 2, ...} ("documents": [...] for several)
//   multipart/form-data   one or more file parts (any field name; a part with a filename) and
//                          the settings as fields of the same names
//
// or, instead of documents, a stored template (api_templates.h) with its rows:
//
//   {"template": "tag", "rows": [{"name": "Pump 4", "url": "..."}, ...], "plate": "40x150"}
//
// "rows" an array of objects (values as job/data_rows.h takes JSON), or "data" the rows as CSV
// or JSON text (a form's "data" field or file part named "data"); "copies_field" and "serial" as
// `kelvra print --copies-field / --serial`. More than kMaxRows rows are refused (413) as the
// body is parsed, before any plate is made.
//
// The settings and their words are those of `kelvra print` (job/choices.h): plate, landscape,
// portrait, fit, copies, color (true: colour, false: monochrome), halftone, density, mirror,
// plate_type, feed. An unknown setting, a value of the wrong type, a bad base64 text, a document
// of an unknown kind are refused (ApiError 400) naming what is wrong. Problem answers are
// application/problem+json (RFC 9457): {"type": "about:blank", "title": ..., "status": ...,
// "detail": ...}. Pure, except ReadBody and the Respond functions (client threads).
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/api_error.h"
#include "app/api_job.h"

namespace kelvra::app {

inline constexpr size_t kMaxBodyBytes = size_t{128} << 20;
inline constexpr size_t kMaxRows = 10000;

// Throws ApiError 413 for a body over the limit, 400 for one that ends early.
std::string ReadBody(pappl_client_t* client, size_t limit = kMaxBodyBytes);

// contentType: the request's Content-Type field. Throws ApiError 400 / 415.
ApiJob ParseJobBody(const std::string& contentType, const std::string& body);

// The bytes of a base64 text (standard alphabet, padding optional, white space ignored).
// Throws ApiError 400 naming `what`.
std::string DecodeBase64(const std::string& text, const std::string& what);

// The problem document of a status and detail.
nlohmann::json Problem(http_status_t status, const std::string& detail);

// Answers with the body as it is. A 401 asks for a bearer token.
bool Respond(pappl_client_t* client, http_status_t status, const char* type,
             const std::string& body);
bool RespondJson(pappl_client_t* client, http_status_t status, const nlohmann::json& body);
bool RespondProblem(pappl_client_t* client, http_status_t status, const std::string& detail);

}  // namespace kelvra::app
