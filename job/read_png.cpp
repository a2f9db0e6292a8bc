// PNG pictures, read with libpng from memory: any colour type and bit depth (palette, grey, grey
// with alpha, RGB, RGBA; 1 to 16 bits, 16-bit channels keeping their high byte), its density
// from pHYs. A picture is decoded one row at a time into the RowScaler; an interlaced one has to
// be held whole while its seven passes arrive, as 8-bit RGB (RGBA when it has transparency),
// within kMaxHeldPictureBytes.
//
// libpng reports errors with longjmp: every function that calls into it sets its jump point
// first and creates no object with a destructor after it, so all buffers live in the caller.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/readers-private.h"

namespace kelvra::job {
namespace {

// The largest ancillary chunk libpng keeps (text, profiles); bigger ones are an error.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

struct PngSource {
  std::span<const uint8_t> data;
  size_t pos = 0;
  std::string error;
};

[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  if (src->error.empty()) src->error = message != nullptr ? message : "unreadable";
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->data.size() - src->pos) {
    src->error = "truncated: the file ends at byte " + std::to_string(src->data.size()) +
                 " in the middle of the picture";
    png_longjmp(png, 1);
  }
  std::memcpy(out, src->data.data() + src->pos, length);
  src->pos += length;
}

// A libpng read structure over the bytes, destroyed with the object.
class PngDecoder {
 public:
  PngDecoder(std::span<const uint8_t> data, const std::string& name)
      : prefix_("PNG file " + name + ": "), src_{data, 0, {}} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src_, PngError, PngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      throw Error(prefix_ + "out of memory");
    }
    png_set_read_fn(png_, &src_, PngRead);
    png_set_user_limits(png_, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(png_, kMaxChunkBytes);
    // Text, profiles and the like are not used, and libpng takes room for such a chunk's stated
    // length before it checks it: a few bytes saying 2 GB asked for 2 GB. Skipped unread.
    static const png_byte kSkipped[] = "iCCP\0iTXt\0sPLT\0tEXt\0zTXt\0eXIf";
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkipped, 6);
  }
  ~PngDecoder() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  [[noreturn]] void Fail(const std::string& otherwise) const {
    throw Error(prefix_ + (src_.error.empty() ? otherwise : src_.error));
  }
  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
  PngSource src_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct Header {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_uint_32 resX = 0, resY = 0;
  int resUnit = -1;
  bool alpha = false;  // an alpha channel or a transparent colour (tRNS)

  // Bytes of one row as the reader takes it: RGB, or RGBA with transparency.
  size_t RowBytes() const { return (alpha ? 4 : 3) * size_t{width}; }
};

bool ReadHeader(png_structp png, png_infop info, Header* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  h->width = png_get_image_width(png, info);
  h->height = png_get_image_height(png, info);
  h->bitDepth = png_get_bit_depth(png, info);
  h->colorType = png_get_color_type(png, info);
  h->interlace = png_get_interlace_type(png, info);
  if (png_get_pHYs(png, info, &h->resX, &h->resY, &h->resUnit) == 0) h->resUnit = -1;
  h->alpha =
      (h->colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// Every colour type and depth becomes 8-bit RGB, or RGBA with straight alpha when the picture
// has transparency (*channels tells which).
bool SetRgb(png_structp png, png_infop info, const Header& h, int* passes, int* channels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  if (h.bitDepth == 16) png_set_strip_16(png);
  if (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  *channels = h.alpha ? 4 : 3;
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == size_t(*channels) * h.width;
}

// A row to RGB over white: RGB as it is; RGBA composited, opaque pixels copied.
const uint8_t* OverWhiteRow(const uint8_t* in, uint8_t* out, png_uint_32 width, int channels) {
  if (channels == 3) return in;
  uint8_t* o = out;
  for (png_uint_32 x = 0; x < width; ++x, in += 4, o += 3) {
    if (in[3] == 0xFF) {
      o[0] = in[0], o[1] = in[1], o[2] = in[2];
    } else {
      o[0] = OverWhite(in[0], in[3]);
      o[1] = OverWhite(in[1], in[3]);
      o[2] = OverWhite(in[2], in[3]);
    }
  }
  return out;
}

// Rows one at a time, each settled over white and handed to the scaler.
bool ReadRows(png_structp png, const Header& h, int channels, uint8_t* row, uint8_t* rgb,
              RowScaler* scaler) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < h.height; ++y) {
    // At one pixel per dot a row goes straight into the picture: an RGB row as it is decoded,
    // one with alpha once settled over white.
    uint8_t* direct = scaler->DirectRow();
    if (direct != nullptr && channels == 3) {
      png_read_row(png, direct, nullptr);
      scaler->AddRow(direct);
      continue;
    }
    png_read_row(png, row, nullptr);
    if (direct != nullptr) {
      scaler->AddRow(OverWhiteRow(row, direct, h.width, channels));
      continue;
    }
    scaler->AddRow(scaler->NextRowMatters() ? OverWhiteRow(row, rgb, h.width, channels) : rgb);
  }
  return true;
}

// The whole picture at once (interlaced), then its rows to the scaler.
bool ReadWhole(png_structp png, const Header& h, int channels, uint8_t* whole, png_bytep* rows,
               uint8_t* rgb, RowScaler* scaler) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  for (png_uint_32 y = 0; y < h.height; ++y) {
    const uint8_t* row = whole + size_t(channels) * h.width * y;
    scaler->AddRow(scaler->NextRowMatters() ? OverWhiteRow(row, rgb, h.width, channels) : rgb);
  }
  return true;
}

bool ReadEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, nullptr);
  return true;
}

// The signature and the IHDR sizes read straight from the bytes, so an oversized picture is
// named as such rather than as libpng's "Invalid IHDR data".
void CheckStart(std::span<const uint8_t> data, const std::string& prefix) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
    throw Error(prefix + "not a PNG file (no PNG signature)");
  }
  if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return;
  auto be32 = [&](size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  const uint32_t width = be32(16), height = be32(20);
  if (width > kMaxPictureSide || height > kMaxPictureSide) {
    throw Error(prefix + TooLargeSides(width, height));
  }
}

class PngReader : public Reader {
 public:
  PngReader(std::span<const uint8_t> data, const std::string& name) : data_(data), name_(name) {
    PngDecoder decoder(data, name);
    CheckStart(data, decoder.prefix());
    Header h;
    if (!ReadHeader(decoder.png(), decoder.info(), &h)) decoder.Fail("unreadable header");
    PageShape shape;
    shape.pixelWidth = static_cast<int>(h.width);
    shape.pixelHeight = static_cast<int>(h.height);
    if (h.resUnit == PNG_RESOLUTION_METER && h.resX > 0 && h.resY > 0) {
      shape.dpiX = h.resX * 0.0254;
      shape.dpiY = h.resY * 0.0254;
      shape.widthMm = h.width * 25.4 / shape.dpiX;
      shape.heightMm = h.height * 25.4 / shape.dpiY;
    }
    if (h.interlace != PNG_INTERLACE_NONE) shape.heldBytes = uint64_t{h.RowBytes()} * h.height;
    pages_.push_back(shape);
  }

  engine::Image Decode(int, int outWidth, int outHeight, const RECTL& keep) override {
    PngDecoder decoder(data_, name_);
    CheckStart(data_, decoder.prefix());
    Header h;
    if (!ReadHeader(decoder.png(), decoder.info(), &h)) decoder.Fail("unreadable header");
    int passes = 1, channels = 4;
    if (!SetRgb(decoder.png(), decoder.info(), h, &passes, &channels)) {
      decoder.Fail("unexpected row layout");
    }
    RowScaler scaler(static_cast<int>(h.width), static_cast<int>(h.height), outWidth, outHeight,
                     keep);
    std::vector<uint8_t> rgb(3 * size_t{h.width}, 0xFF);
    bool ok;
    if (passes > 1) {
      if (uint64_t{h.RowBytes()} * h.height > kMaxHeldPictureBytes) {
        throw Error(decoder.prefix() + "too large to decode: interlaced, so held whole");
      }
      const size_t rowBytes = size_t(channels) * h.width;
      std::vector<uint8_t> whole(rowBytes * h.height);
      std::vector<png_bytep> rows(h.height);
      for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = whole.data() + rowBytes * y;
      ok = ReadWhole(decoder.png(), h, channels, whole.data(), rows.data(), rgb.data(), &scaler);
    } else {
      std::vector<uint8_t> row(size_t(channels) * h.width);
      ok = ReadRows(decoder.png(), h, channels, row.data(), rgb.data(), &scaler);
    }
    if (!ok || !ReadEnd(decoder.png())) decoder.Fail("unreadable");
    return scaler.Take();
  }

 private:
  std::span<const uint8_t> data_;
  std::string name_;
};

}  // namespace

std::unique_ptr<Reader> OpenPng(std::span<const uint8_t> bytes, const std::string& name) {
  return std::make_unique<PngReader>(bytes, name);
}

}  // namespace kelvra::job
