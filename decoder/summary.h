// What `kelvra decode` shows of a job: a text summary, the same as JSON, and the command itself.
//
// The summary names every header field of every plane, the plane's row count and its ink dots.
// RunDecode is the whole command behind the CLI's option parsing, so tests can drive it without a
// process: it reads the job file, decodes it, writes the preview when asked and prints the summary
// to `out`. A plate given must be the one of the job's plane headers (its width and length in
// dots). On any failure it returns false with one line in *error (the file and the problem,
// for a malformed job the byte offset and what was expected there), having printed and written
// nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "decoder.h"
#include "preview.h"

namespace kelvra::decoder {

// "none", "ESC c", "ESC C"
const char* FramingName(Framing framing);

// Several lines, one per page and per plane, ending in a newline.
std::string DescribeJob(const Job& job, const std::string& name);

// {"size", "ended", "end_offset" (null without an end command), "pages": [{"plate_length",
//  "planes": [{"offset", "header_offset", "rows_offset", "framing", "plane", "ink", "feed",
//  "feeding", "plate_type", "plate_type_name", "darkness", "copies", "width", "top", "remaining",
//  "rows", "plate_length", "ink_dots"}]}]}
nlohmann::json JobToJson(const Job& job);

// Reads and decodes the job file at path. False with one line in *error naming the file and the
// problem (for a malformed job: "PATH: offset N: expected ..., found ...").
bool DecodeJobFile(const std::string& path, Job* job, std::string* error);

struct DecodeOptions {
  std::string job;  // path of the byte stream
  std::string png;  // preview path; empty for none
  bool json = false;
  PlateFrame plate;  // the plate the job is for, to draw and name; widthDots 0: the stream's
};

bool RunDecode(const DecodeOptions& options, std::ostream& out, std::string* error);

}  // namespace kelvra::decoder
