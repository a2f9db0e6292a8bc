// EngTextOut: draws a string into a 24-bit surface with FreeType and fontconfig.
//
// The font is the face named by the font object (kvFaceName, matched by fontconfig) at the em
// height kvHeight in dots. Glyphs are rendered as one-bit masks (no anti-aliasing) and every dot
// of a mask is set to the foreground brush's solid colour, so text holds exactly that colour and
// no grey. Glyphs go where the string says: at each GLYPHPOS when pgp is given (hg is the
// character code), else from the baseline origin kvOrigin onwards, advancing by the font's
// metrics or by ulCharInc. Everything is clipped to the surface and, when the clip object has a
// region, to its bounds. An opaque rectangle is filled with the opaque brush first; extra
// rectangles (a list ended by an all-zero one) are filled with the foreground colour last.
//
// Faces are cached by name and height, and the font file fontconfig matches by name, for the
// life of the process; fontconfig reads its configuration with the first text, not before. The
// cache, FreeType and fontconfig are released when the library is unloaded.
#include "textout.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/engine.h"
#include "platform/kernel.h"
#include "platform/utf.h"

namespace kelvra::engine {
namespace {

// Faces cached before the cache is emptied and started again; a job uses a handful.
constexpr size_t kMaxCachedFaces = 64;

// Process-wide fonts: the FreeType library, a fontconfig configuration and the open faces.
class FontCache {
 public:
  ~FontCache() {
    for (auto& entry : faces_) FT_Done_Face(entry.second);
    faces_.clear();
    if (library_ != nullptr) FT_Done_FreeType(library_);
    if (config_ != nullptr) {
      FcConfigDestroy(config_);
      FcFini();
    }
  }

  std::mutex& mutex() { return mutex_; }

  // The face for a name (empty: the default) and an em height, sized; nullptr when neither the
  // name nor the default face can be loaded. REQUIRES: mutex() held.
  FT_Face Face(const std::string& name, LONG height) {
    if (!Init()) return nullptr;
    const std::string family = name.empty() ? std::string(kDefaultFace) : name;
    auto key = std::make_pair(family, height);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    FT_Face face = Open(family, height);
    if (face == nullptr && family != kDefaultFace) face = Open(kDefaultFace, height);
    if (face == nullptr) return nullptr;
    if (faces_.size() >= kMaxCachedFaces) {
      for (auto& entry : faces_) FT_Done_Face(entry.second);
      faces_.clear();
    }
    try {
      faces_.emplace(std::move(key), face);
    } catch (...) {
      FT_Done_Face(face);
      return nullptr;
    }
    return face;
  }

  // REQUIRES: mutex() held.
  std::string MatchFile(const std::string& family, int* index) {
    if (!Init()) return {};
    // The name is a value of the pattern, never parsed as pattern syntax.
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return {};
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config_, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return {};
    std::string file;
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
      file = reinterpret_cast<const char*>(path);
    }
    int faceIndex = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) != FcResultMatch) faceIndex = 0;
    if (index != nullptr) *index = faceIndex;
    FcPatternDestroy(match);
    return file;
  }

 private:
  bool Init() {
    if (library_ == nullptr && FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return false;
    }
    if (config_ == nullptr) config_ = FcInitLoadConfigAndFonts();
    return config_ != nullptr;
  }

  FT_Face Open(const std::string& family, LONG height) {
    // A family is matched once: its other heights open the same file.
    int index = 0;
    std::string file;
    if (auto known = files_.find(family); known != files_.end()) {
      file = known->second.first;
      index = known->second.second;
    } else {
      file = MatchFile(family, &index);
      if (files_.size() >= kMaxCachedFaces) files_.clear();
      try {
        files_.emplace(family, std::make_pair(file, index));
      } catch (...) {
        // Unremembered, it is matched again next time.
      }
    }
    if (file.empty()) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, file.c_str(), index, &face) != 0) return nullptr;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(height)) != 0) {
      FT_Done_Face(face);
      return nullptr;
    }
    return face;
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  FcConfig* config_ = nullptr;
  std::map<std::pair<std::string, LONG>, FT_Face> faces_;
  std::map<std::string, std::pair<std::string, int>> files_;  // family: font file and face index
};

FontCache& Fonts() {
  static FontCache cache;
  return cache;
}

// Renders the glyph of character c into the face's slot as a one-bit mask. False when the
// face has no usable picture of it (the glyph is then skipped, its advance still counts).
bool RenderMono(FT_Face face, uint32_t c) {
  if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) {
    return false;
  }
  return slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO ||
         slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
}

// Whether the dot (col, row) of the slot's mask is ink. Grey strikes count from half intensity.
bool MaskDot(const FT_Bitmap& bm, unsigned col, unsigned row) {
  // A negative pitch means the rows are stored from the bottom up.
  const ptrdiff_t pitch = bm.pitch;
  const unsigned char* line = pitch >= 0
                                  ? bm.buffer + static_cast<ptrdiff_t>(row) * pitch
                                  : bm.buffer + static_cast<ptrdiff_t>(bm.rows - 1 - row) * -pitch;
  if (bm.pixel_mode == FT_PIXEL_MODE_MONO) return (line[col >> 3] & (0x80u >> (col & 7))) != 0;
  return line[col] >= 128;
}

// Lays the string out and calls visit(slot, left, top) for every glyph with a mask, left/top
// being the surface position of the mask's top-left dot (64-bit, unclipped).
template <typename Visit>
void LayOut(FT_Face face, const STROBJ& str, POINTL origin, Visit visit) {
  int64_t pen = static_cast<int64_t>(origin.x) * 64;  // 26.6 fixed point along the baseline
  ULONG i = 0;
  while (i < str.cGlyphs) {
    const ULONG at = i;
    uint32_t c = kelvra::platform::NextChar(str.pwszOrg, str.cGlyphs, &i);
    int64_t x = (pen + 32) >> 6;
    int64_t y = origin.y;
    if (str.pgp != nullptr) {
      // One position per code unit of the string; hg carries the character itself.
      c = str.pgp[at].hg;
      x = str.pgp[at].ptl.x;
      y = str.pgp[at].ptl.y;
      i = at + 1;
    }
    if (RenderMono(face, c)) {
      FT_GlyphSlot slot = face->glyph;
      visit(slot, x + slot->bitmap_left, y - slot->bitmap_top);
    }
    pen += str.ulCharInc != 0 ? static_cast<int64_t>(str.ulCharInc) * 64
                              : static_cast<int64_t>(face->glyph->advance.x);
  }
}

struct Clip {
  int64_t left, top, right, bottom;  // right and bottom exclusive
  bool empty() const { return left >= right || top >= bottom; }
};

void FillRect(const SURFOBJ& so, const Clip& clip, const RECTL& r, ULONG color) {
  const Clip c{std::max<int64_t>(clip.left, r.left), std::max<int64_t>(clip.top, r.top),
               std::min<int64_t>(clip.right, r.right), std::min<int64_t>(clip.bottom, r.bottom)};
  if (c.empty()) return;
  for (int64_t y = c.top; y < c.bottom; ++y) {
    BYTE* row = static_cast<BYTE*>(so.pvScan0) + y * so.lDelta;
    for (int64_t x = c.left; x < c.right; ++x) {
      row[3 * x] = static_cast<BYTE>(color);
      row[3 * x + 1] = static_cast<BYTE>(color >> 8);
      row[3 * x + 2] = static_cast<BYTE>(color >> 16);
    }
  }
}

}  // namespace

bool MeasureText(const std::string& face, LONG height, const WCHAR* text, ULONG count,
                 POINTL origin, ULONG charInc, RECTL* bounds) {
  if (height <= 0 || height > kMaxTextHeight || (text == nullptr && count != 0) ||
      bounds == nullptr) {
    return false;
  }
  FontCache& fonts = Fonts();
  std::lock_guard<std::mutex> guard(fonts.mutex());
  FT_Face ft = fonts.Face(face, height);
  if (ft == nullptr) return false;
  STROBJ str{};
  str.cGlyphs = count;
  str.ulCharInc = charInc;
  str.pwszOrg = const_cast<LPWSTR>(text);
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  LayOut(ft, str, origin, [&](FT_GlyphSlot slot, int64_t x, int64_t y) {
    if (slot->bitmap.width == 0 || slot->bitmap.rows == 0) return;
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + static_cast<int64_t>(slot->bitmap.width));
    bottom = std::max(bottom, y + static_cast<int64_t>(slot->bitmap.rows));
  });
  if (left > right) {
    *bounds = RECTL{origin.x, origin.y, origin.x, origin.y};
    return true;
  }
  auto clamp = [](int64_t v) {
    return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  *bounds = RECTL{clamp(left), clamp(top), clamp(right), clamp(bottom)};
  return true;
}

}  // namespace kelvra::engine

using kelvra::engine::Clip;

KV_API BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                       RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                       MIX mix) {
  (void)pptlOrg;  // brush origin: solid brushes only
  (void)mix;      // the foreground is always copied
  if (pso == nullptr || pstro == nullptr || pfo == nullptr || pboFore == nullptr ||
      pso->iBitmapFormat != BMF_24BPP || pso->pvScan0 == nullptr || pso->sizlBitmap.cx <= 0 ||
      pso->sizlBitmap.cy <= 0 || (pstro->pwszOrg == nullptr && pstro->cGlyphs != 0) ||
      pfo->kvHeight <= 0 || pfo->kvHeight > kelvra::engine::kMaxTextHeight) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pboFore->iSolidColor == 0xFFFFFFFFu) {
    // Pattern brushes are not realized by the substitute.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

  // Clip to the surface, and to the clip region's bounds when it has one.
  Clip clip{0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  if (pco != nullptr && pco->iDComplexity != DC_TRIVIAL) {
    clip.left = std::max<int64_t>(clip.left, pco->rclBounds.left);
    clip.top = std::max<int64_t>(clip.top, pco->rclBounds.top);
    clip.right = std::min<int64_t>(clip.right, pco->rclBounds.right);
    clip.bottom = std::min<int64_t>(clip.bottom, pco->rclBounds.bottom);
  }

  const std::string face = kelvra::platform::ToUtf8(
      pfo->kvFaceName, kelvra::platform::Length(pfo->kvFaceName, LF_FACESIZE));
  kelvra::engine::FontCache& fonts = kelvra::engine::Fonts();
  std::lock_guard<std::mutex> guard(fonts.mutex());
  FT_Face ft = fonts.Face(face, pfo->kvHeight);
  if (ft == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (clip.empty()) return TRUE;

  if (prclOpaque != nullptr && pboOpaque != nullptr && pboOpaque->iSolidColor != 0xFFFFFFFFu) {
    kelvra::engine::FillRect(*pso, clip, *prclOpaque, pboOpaque->iSolidColor);
  }

  const ULONG color = pboFore->iSolidColor;
  const BYTE r = static_cast<BYTE>(color), g = static_cast<BYTE>(color >> 8),
             b = static_cast<BYTE>(color >> 16);
  kelvra::engine::LayOut(
      ft, *pstro, pstro->kvOrigin, [&](FT_GlyphSlot slot, int64_t x0, int64_t y0) {
        const FT_Bitmap& bm = slot->bitmap;
        // Only the rows and columns of the mask that fall inside the clip are visited.
        const int64_t rowFrom = std::max<int64_t>(0, clip.top - y0);
        const int64_t rowTo = std::min<int64_t>(bm.rows, clip.bottom - y0);
        const int64_t colFrom = std::max<int64_t>(0, clip.left - x0);
        const int64_t colTo = std::min<int64_t>(bm.width, clip.right - x0);
        for (int64_t row = rowFrom; row < rowTo; ++row) {
          BYTE* line = static_cast<BYTE*>(pso->pvScan0) + (y0 + row) * pso->lDelta;
          for (int64_t col = colFrom; col < colTo; ++col) {
            if (!kelvra::engine::MaskDot(bm, static_cast<unsigned>(col),
                                         static_cast<unsigned>(row))) {
              continue;
            }
            BYTE* p = line + 3 * (x0 + col);
            p[0] = r;
            p[1] = g;
            p[2] = b;
          }
        }
      });

  if (prclExtra != nullptr) {
    for (const RECTL* e = prclExtra; e->left != 0 || e->top != 0 || e->right != 0 || e->bottom != 0;
         ++e) {
      kelvra::engine::FillRect(*pso, clip, *e, color);
    }
  }
  return TRUE;
}
