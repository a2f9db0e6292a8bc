#include "summary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "preview.h"

namespace kelvra::decoder {
namespace {

std::string Plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::size_t PlaneCount(const Job& job) {
  std::size_t n = 0;
  for (const Page& page : job.pages) n += page.planes.size();
  return n;
}

// Reads a whole file; false with a message naming the file and the reason.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  std::fclose(file);
  if (failed) {
    *error = "cannot read " + path + ": " + std::strerror(reason);
    return false;
  }
  return true;
}

}  // namespace

const char* FramingName(Framing framing) {
  switch (framing) {
    case Framing::kSamePage:
      return "ESC c";
    case Framing::kNextPage:
      return "ESC C";
    case Framing::kNone:
      break;
  }
  return "none";
}

std::string DescribeJob(const Job& job, const std::string& name) {
  std::ostringstream s;
  s << name << ": " << Plural(job.pages.size(), "page") << ", " << Plural(PlaneCount(job), "plane")
    << ", " << Plural(job.size, "byte");
  if (job.ended) s << ", end command at offset " << job.endOffset;
  s << "\n";
  for (std::size_t p = 0; p < job.pages.size(); ++p) {
    const Page& page = job.pages[p];
    s << "page " << p + 1 << ": plate length " << page.plateLength() << " dots, "
      << Plural(page.planes.size(), "plane") << "\n";
    for (const Plane& plane : page.planes) {
      const PlaneHeader& h = plane.header;
      s << "  plane " << h.plane << " (" << InkName(h.plane) << ") at offset " << plane.offset
        << ", framing " << FramingName(plane.framing) << ": " << Plural(h.rows, "row")
        << " from plate row " << h.top << ", " << plane.inkDots() << " ink dots\n"
        << "    feeding " << h.feed << " (" << FeedName(h.feed) << "), plate type " << h.plateType
        << " (" << PlateTypeName(h.plateType) << "), density " << h.darkness << ", copies "
        << h.copies << ", width " << h.width << ", top " << h.top << ", remaining length "
        << h.remaining << ", rows " << h.rows << ", plate length " << h.plateLength() << "\n";
    }
  }
  return s.str();
}

nlohmann::json JobToJson(const Job& job) {
  using nlohmann::json;
  json pages = json::array();
  for (const Page& page : job.pages) {
    json planes = json::array();
    for (const Plane& plane : page.planes) {
      const PlaneHeader& h = plane.header;
      planes.push_back({
          {"offset", plane.offset},
          {"header_offset", plane.headerOffset},
          {"rows_offset", plane.headerOffset + kHeaderBytes},
          {"framing", FramingName(plane.framing)},
          {"plane", std::string(1, h.plane)},
          {"ink", InkName(h.plane)},
          {"feed", std::string(1, h.feed)},
          {"feeding", FeedName(h.feed)},
          {"plate_type", std::string(1, h.plateType)},
          {"plate_type_name", PlateTypeName(h.plateType)},
          {"darkness", std::string(1, h.darkness)},
          {"copies", h.copies},
          {"width", h.width},
          {"top", h.top},
          {"remaining", h.remaining},
          {"rows", h.rows},
          {"plate_length", h.plateLength()},
          {"ink_dots", plane.inkDots()},
      });
    }
    pages.push_back({{"plate_length", page.plateLength()}, {"planes", std::move(planes)}});
  }
  return {
      {"size", job.size},
      {"ended", job.ended},
      {"end_offset", job.ended ? json(job.endOffset) : json(nullptr)},
      {"pages", std::move(pages)},
  };
}

bool DecodeJobFile(const std::string& path, Job* job, std::string* error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFile(path, &bytes, error)) return false;
  DecodeError decodeError;
  if (!DecodeJob(bytes, job, &decodeError)) {
    *error = path + ": " + decodeError.what();
    return false;
  }
  return true;
}

bool RunDecode(const DecodeOptions& options, std::ostream& out, std::string* error) {
  Job job;
  if (!DecodeJobFile(options.job, &job, error)) return false;
  PlateFrame frame = FrameOfStream(job);
  if (options.plate.widthDots > 0) {
    // A plate named for the picture must be the one the job was made for.
    for (const Page& page : job.pages) {
      if (page.planes[0].header.width != options.plate.widthDots ||
          page.plateLength() != options.plate.lengthDots) {
        *error = options.job + ": the job is for a plate of " +
                 std::to_string(page.planes[0].header.width) + " x " +
                 std::to_string(page.plateLength()) + " dots, not " + options.plate.name + " (" +
                 std::to_string(options.plate.widthDots) + " x " +
                 std::to_string(options.plate.lengthDots) + " dots)";
        return false;
      }
    }
    frame = options.plate;
  }
  if (!options.png.empty() && !WritePreviewPng(job, frame, options.png, error)) return false;
  if (options.json) {
    out << JobToJson(job).dump(2) << "\n";
  } else {
    out << DescribeJob(job, options.job);
  }
  return true;
}

}  // namespace kelvra::decoder
