// JPEG pictures, read with libjpeg(-turbo) from memory: greyscale, YCbCr and RGB as RGB, CMYK and
// YCCK converted to RGB (Adobe's inverted CMYK included); the density from the JFIF header. A
// baseline picture is decoded one scanline at a time into the RowScaler; a progressive one makes
// libjpeg hold every coefficient of the picture, which is bounded by kMaxHeldPictureBytes before
// decoding starts and enforced again through libjpeg's own memory limit.
//
// A file that ends early is refused as truncated (libjpeg would only warn and fill the rest with
// grey); other warnings about corrupt data are let through, as viewers do. libjpeg reports
// errors with longjmp; the functions that call into it create no object with a destructor after
// their jump point.
// jpeglib.h needs size_t and FILE declared before it, and jerror.h needs jpeglib.h.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <string>
#include <vector>

#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/readers-private.h"

namespace kelvra::job {
namespace {

struct JpegErrors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool truncated = false;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning; an early end of the data is one libjpeg papers over.
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<JpegErrors*>(cinfo->err)->truncated = true;
  }
}

// A decompressor over the bytes, destroyed with the object.
class JpegDecoder {
 public:
  JpegDecoder(std::span<const uint8_t> data, const std::string& name)
      : prefix_("JPEG file " + name + ": ") {
    cinfo_.err = jpeg_std_error(&errors_.mgr);
    errors_.mgr.error_exit = JpegErrorExit;
    errors_.mgr.emit_message = JpegMessage;
    if (setjmp(errors_.jump)) {
      // A constructor that throws runs no destructor: the decompressor goes here.
      if (created_) jpeg_destroy_decompress(&cinfo_);
      throw Error(prefix_ + errors_.message);
    }
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    // Enough for the largest progressive picture accepted, plus libjpeg's working buffers.
    cinfo_.mem->max_memory_to_use = static_cast<long>(kMaxHeldPictureBytes + (32u << 20));
    jpeg_mem_src(&cinfo_, data.data(), static_cast<unsigned long>(data.size()));
  }
  ~JpegDecoder() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  j_decompress_ptr cinfo() { return &cinfo_; }
  JpegErrors& errors() { return errors_; }
  const std::string& prefix() const { return prefix_; }
  [[noreturn]] void Fail() const { throw Error(prefix_ + errors_.message); }
  void CheckWhole() const {
    if (errors_.truncated) {
      throw Error(prefix_ + "truncated: the file ends in the middle of the picture");
    }
  }

 private:
  std::string prefix_;
  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_{};
  bool created_ = false;
};

bool ReadHeader(j_decompress_ptr cinfo, jmp_buf& jump) {
  if (setjmp(jump)) return false;
  jpeg_read_header(cinfo, TRUE);
  return true;
}

// What libjpeg holds for a progressive picture: every DCT coefficient of every component.
uint64_t CoefficientBytes(j_decompress_ptr cinfo) {
  if (!cinfo->progressive_mode) return 0;
  uint64_t bytes = 0;
  for (int c = 0; c < cinfo->num_components; ++c) {
    const jpeg_component_info& comp = cinfo->comp_info[c];
    bytes += uint64_t{comp.width_in_blocks} * comp.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

bool IsCmyk(j_decompress_ptr cinfo) {
  return cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
}

// One scanline to RGB: CMYK multiplies each ink's complement by black's.
void ToRgb(const uint8_t* in, uint8_t* out, JDIMENSION width, int components, bool inverted) {
  if (components == 3) {
    std::copy(in, in + 3 * size_t{width}, out);
    return;
  }
  if (components == 1) {
    for (JDIMENSION x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    return;
  }
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    // Adobe writes CMYK inverted: each byte is 255 minus the ink.
    const int k = inverted ? in[3] : 255 - in[3];
    for (int c = 0; c < 3; ++c) {
      const int v = inverted ? in[c] : 255 - in[c];
      out[c] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
}

bool ReadRows(j_decompress_ptr cinfo, jmp_buf& jump, uint8_t* scanline, uint8_t* rgb,
              RowScaler* scaler) {
  if (setjmp(jump)) return false;
  jpeg_start_decompress(cinfo);
  const bool inverted = cinfo->saw_Adobe_marker;
  const bool plainRgb = cinfo->output_components == 3;
  while (cinfo->output_scanline < cinfo->output_height) {
    // RGB rows need no conversion: they go straight into the picture at one pixel per dot, and
    // to the scaler as they are otherwise.
    uint8_t* direct = plainRgb ? scaler->DirectRow() : nullptr;
    JSAMPROW row = direct != nullptr ? direct : scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    if (plainRgb) {
      scaler->AddRow(row);
      continue;
    }
    if (scaler->NextRowMatters()) {
      ToRgb(scanline, rgb, cinfo->output_width, cinfo->output_components, inverted);
    }
    scaler->AddRow(rgb);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

class JpegReader : public Reader {
 public:
  JpegReader(std::span<const uint8_t> data, const std::string& name) : data_(data), name_(name) {
    JpegDecoder decoder(data, name);
    j_decompress_ptr cinfo = decoder.cinfo();
    if (!ReadHeader(cinfo, decoder.errors().jump)) decoder.Fail();
    decoder.CheckWhole();
    if (cinfo->image_width > kMaxPictureSide || cinfo->image_height > kMaxPictureSide) {
      throw Error(decoder.prefix() + TooLargeSides(cinfo->image_width, cinfo->image_height));
    }
    PageShape shape;
    shape.pixelWidth = static_cast<int>(cinfo->image_width);
    shape.pixelHeight = static_cast<int>(cinfo->image_height);
    if (cinfo->saw_JFIF_marker && cinfo->X_density > 0 && cinfo->Y_density > 0 &&
        (cinfo->density_unit == 1 || cinfo->density_unit == 2)) {
      const double perInch = cinfo->density_unit == 1 ? 1.0 : 2.54;
      shape.dpiX = cinfo->X_density * perInch;
      shape.dpiY = cinfo->Y_density * perInch;
      shape.widthMm = shape.pixelWidth * 25.4 / shape.dpiX;
      shape.heightMm = shape.pixelHeight * 25.4 / shape.dpiY;
    }
    shape.heldBytes = CoefficientBytes(cinfo);
    pages_.push_back(shape);
  }

  engine::Image Decode(int, int outWidth, int outHeight, const RECTL& keep) override {
    JpegDecoder decoder(data_, name_);
    j_decompress_ptr cinfo = decoder.cinfo();
    if (!ReadHeader(cinfo, decoder.errors().jump)) decoder.Fail();
    if (CoefficientBytes(cinfo) > kMaxHeldPictureBytes) {
      throw Error(decoder.prefix() + "too large to decode: progressive, so held whole");
    }
    cinfo->out_color_space = IsCmyk(cinfo)                ? JCS_CMYK
                             : cinfo->num_components == 1 ? JCS_GRAYSCALE
                                                          : JCS_RGB;
    const int components = cinfo->out_color_space == JCS_CMYK        ? 4
                           : cinfo->out_color_space == JCS_GRAYSCALE ? 1
                                                                     : 3;
    const JDIMENSION width = cinfo->image_width, height = cinfo->image_height;
    RowScaler scaler(static_cast<int>(width), static_cast<int>(height), outWidth, outHeight, keep);
    std::vector<uint8_t> scanline(size_t{width} * components);
    std::vector<uint8_t> rgb(3 * size_t{width}, 0xFF);
    if (!ReadRows(cinfo, decoder.errors().jump, scanline.data(), rgb.data(), &scaler)) {
      decoder.Fail();
    }
    decoder.CheckWhole();
    if (cinfo->output_width != width || cinfo->output_scanline != height) {
      throw Error(decoder.prefix() + "unreadable: fewer rows than its header says");
    }
    return scaler.Take();
  }

 private:
  std::span<const uint8_t> data_;
  std::string name_;
};

}  // namespace

std::unique_ptr<Reader> OpenJpeg(std::span<const uint8_t> bytes, const std::string& name) {
  return std::make_unique<JpegReader>(bytes, name);
}

}  // namespace kelvra::job
