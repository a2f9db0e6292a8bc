// EngTextOut: draws a string into a 24-bit surface with FreeType, fontconfig and HarfBuzz.
//
// The font is the face named by the font object (kvFaceName, matched by fontconfig) at the em
// height kvHeight in dots. Each character is drawn with that face when it has the character, else
// with the first font of fontconfig's fallback list for the name that has it (so Japanese,
// Arabic or an emoji in a Latin face print, and Latin in a CJK-only face); a character no font
// has is drawn as the face's own missing-glyph box. A string of scripts that need shaping (right
// to left, combining marks, Indic and South-East Asian scripts) is shaped with HarfBuzz, run by
// run of one font and one direction; the runs of a line whose first strong character is right to
// left are laid out from the right (HarfBuzz is loaded when the first such string arrives).
// Other strings are laid out character by character from the font's own metrics, as before
// shaping existed, so their dots stay exactly what they were.
//
// Glyphs are rendered as one-bit masks (no anti-aliasing) and every dot of a mask is set to the
// foreground brush's solid colour, so text holds exactly that colour and no grey. Glyphs go where
// the string says: at each GLYPHPOS when pgp is given (hg is the character code; no shaping),
// else from the baseline origin kvOrigin onwards, advancing by the font's metrics (the shaper's
// advances) or by ulCharInc. Everything is clipped to the surface and, when the clip object has a
// region, to its bounds. An opaque rectangle is filled with the opaque brush first; extra
// rectangles (a list ended by an all-zero one) are filled with the foreground colour last.
//
// Faces are cached by file and height, the font file fontconfig matches by name and its fallback
// list per name, for the life of the process; fontconfig reads its configuration with the first
// text, not before. The cache, FreeType and fontconfig are released when the library is unloaded.
#include "textout.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <dlfcn.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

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
    for (auto& entry : fallbacks_) FcFontSetDestroy(entry.second);
    fallbacks_.clear();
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
    return Remember(std::move(key), face);
  }

  // The face that draws character c for the family (empty: the default) at an em height: the
  // family's own face when it has c, else the first font of the family's fallback list that has
  // it, else the family's own face (its missing-glyph box). nullptr when no face loads.
  // REQUIRES: mutex() held.
  FT_Face FaceFor(const std::string& name, LONG height, uint32_t c) {
    FT_Face primary = Face(name, height);
    if (primary == nullptr || FT_Get_Char_Index(primary, c) != 0) return primary;
    const FcPattern* font = FallbackFont(name, c);
    if (font == nullptr) return primary;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
      return primary;
    }
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    FT_Face face = FileFace(reinterpret_cast<const char*>(file), index, height);
    return face != nullptr && FT_Get_Char_Index(face, c) != 0 ? face : primary;
  }

  // Whether the family's face or a font of its fallback list has character c.
  // REQUIRES: mutex() held.
  bool AnyFontHas(const std::string& name, uint32_t c) {
    FT_Face primary = Face(name, 16);
    if (primary != nullptr && FT_Get_Char_Index(primary, c) != 0) return true;
    return FallbackFont(name, c) != nullptr;
  }

  // Every family name of the installed fonts, as fontconfig lists them. REQUIRES: mutex() held.
  std::vector<std::string> Families() {
    std::vector<std::string> names;
    if (!Init()) return names;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set =
        pattern != nullptr && objects != nullptr ? FcFontList(config_, pattern, objects) : nullptr;
    if (set != nullptr) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &family) == FcResultMatch;
             ++n) {
          const std::string name = reinterpret_cast<const char*>(family);
          if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
      }
      FcFontSetDestroy(set);
    }
    if (objects != nullptr) FcObjectSetDestroy(objects);
    if (pattern != nullptr) FcPatternDestroy(pattern);
    std::sort(names.begin(), names.end());
    return names;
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

  // The family's fallback list, fontconfig's fonts sorted by nearness to it (made once).
  FcFontSet* Fallbacks(const std::string& name) {
    const std::string family = name.empty() ? std::string(kDefaultFace) : name;
    if (auto it = fallbacks_.find(family); it != fallbacks_.end()) return it->second;
    if (!Init()) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(config_, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (set == nullptr) return nullptr;
    if (fallbacks_.size() >= kMaxCachedFaces) {
      for (auto& entry : fallbacks_) FcFontSetDestroy(entry.second);
      fallbacks_.clear();
    }
    try {
      fallbacks_.emplace(family, set);
    } catch (...) {
      FcFontSetDestroy(set);
      return nullptr;
    }
    return set;
  }

  // The first font of the family's fallback list whose characters include c; nullptr for none.
  const FcPattern* FallbackFont(const std::string& name, uint32_t c) {
    FcFontSet* set = Fallbacks(name);
    if (set == nullptr) return nullptr;
    for (int i = 0; i < set->nfont; ++i) {
      FcCharSet* chars = nullptr;
      FcBool scalable = FcFalse;
      if (FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch &&
          !scalable) {
        continue;
      }
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) == FcResultMatch &&
          FcCharSetHasChar(chars, c)) {
        return set->fonts[i];
      }
    }
    return nullptr;
  }

  // A face of a font file at an em height, cached under the file's name.
  FT_Face FileFace(const std::string& file, int index, LONG height) {
    auto key = std::make_pair("\x01" + file + "\x01" + std::to_string(index), height);
    if (auto it = faces_.find(key); it != faces_.end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, file.c_str(), index, &face) != 0) return nullptr;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(height)) != 0) {
      FT_Done_Face(face);
      return nullptr;
    }
    // Past the cache's size the face is still kept (under a name of its own) until the cache
    // is next emptied: a layout in progress may hold faces it returned.
    if (faces_.size() >= kMaxCachedFaces) {
      key = std::make_pair("\x02" + std::to_string(faces_.size()), LONG{0});
    }
    return Remember(std::move(key), face);
  }

  // Keeps an open face in the cache; nullptr (the face closed) when it cannot.
  FT_Face Remember(std::pair<std::string, LONG> key, FT_Face face) {
    try {
      faces_.emplace(std::move(key), face);
    } catch (...) {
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
  std::map<std::string, FcFontSet*> fallbacks_;               // family: its fallback list
};

FontCache& Fonts() {
  static FontCache cache;
  return cache;
}

// HarfBuzz, loaded when the first string that needs shaping arrives: linked in, it and the
// libraries it needs cost every program that prints (most print Latin text only) a tenth of its
// start-up. Without it strings are drawn unshaped, character by character.
struct HarfBuzz {
  decltype(&::hb_unicode_funcs_get_default) unicode_funcs_get_default;
  decltype(&::hb_unicode_general_category) unicode_general_category;
  decltype(&::hb_unicode_script) unicode_script;
  decltype(&::hb_script_get_horizontal_direction) script_get_horizontal_direction;
  decltype(&::hb_ft_font_create_referenced) ft_font_create_referenced;
  decltype(&::hb_ft_font_set_load_flags) ft_font_set_load_flags;
  decltype(&::hb_buffer_create) buffer_create;
  decltype(&::hb_buffer_clear_contents) buffer_clear_contents;
  decltype(&::hb_buffer_add_utf32) buffer_add_utf32;
  decltype(&::hb_buffer_set_direction) buffer_set_direction;
  decltype(&::hb_buffer_guess_segment_properties) buffer_guess_segment_properties;
  decltype(&::hb_shape) shape;
  decltype(&::hb_buffer_get_glyph_infos) buffer_get_glyph_infos;
  decltype(&::hb_buffer_get_glyph_positions) buffer_get_glyph_positions;
  decltype(&::hb_font_destroy) font_destroy;
  decltype(&::hb_buffer_destroy) buffer_destroy;
};

// The library's functions, or null when it cannot be loaded. Any thread; loaded once, and kept
// for the life of the process.
const HarfBuzz* Shaper() {
  static const HarfBuzz* const shaper = []() -> const HarfBuzz* {
    void* library = dlopen("libharfbuzz.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static HarfBuzz hb;
    bool complete = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
      complete = complete && fn != nullptr;
    };
    bind(hb.unicode_funcs_get_default, "hb_unicode_funcs_get_default");
    bind(hb.unicode_general_category, "hb_unicode_general_category");
    bind(hb.unicode_script, "hb_unicode_script");
    bind(hb.script_get_horizontal_direction, "hb_script_get_horizontal_direction");
    bind(hb.ft_font_create_referenced, "hb_ft_font_create_referenced");
    bind(hb.ft_font_set_load_flags, "hb_ft_font_set_load_flags");
    bind(hb.buffer_create, "hb_buffer_create");
    bind(hb.buffer_clear_contents, "hb_buffer_clear_contents");
    bind(hb.buffer_add_utf32, "hb_buffer_add_utf32");
    bind(hb.buffer_set_direction, "hb_buffer_set_direction");
    bind(hb.buffer_guess_segment_properties, "hb_buffer_guess_segment_properties");
    bind(hb.shape, "hb_shape");
    bind(hb.buffer_get_glyph_infos, "hb_buffer_get_glyph_infos");
    bind(hb.buffer_get_glyph_positions, "hb_buffer_get_glyph_positions");
    bind(hb.font_destroy, "hb_font_destroy");
    bind(hb.buffer_destroy, "hb_buffer_destroy");
    return complete ? &hb : nullptr;
  }();
  return shaper;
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

// Whether a character is drawn only through shaping: a combining mark, or a letter of a script
// that is right to left or whose letters change shape with their neighbours.
bool NeedsShaping(uint32_t c) {
  // Latin, its accented letters and the IPA come before the first combining mark: never shaped,
  // and HarfBuzz stays unloaded for them.
  if (c < 0x300) return false;
  const HarfBuzz* hb = Shaper();
  if (hb == nullptr) return false;
  hb_unicode_funcs_t* unicode = hb->unicode_funcs_get_default();
  switch (hb->unicode_general_category(unicode, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      break;
  }
  switch (hb->unicode_script(unicode, c)) {
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_UNKNOWN:
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_HANGUL:
    case HB_SCRIPT_BOPOMOFO:
      return false;
    default:
      return true;
  }
}

// REQUIRES: Shaper() is not null (as it is wherever a string is shaped)
bool IsMark(uint32_t c) {
  const HarfBuzz* hb = Shaper();
  switch (hb->unicode_general_category(hb->unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// The direction a character gives its run: +1 left to right, -1 right to left, 0 none (spaces,
// punctuation, marks and symbols take their neighbours').
// REQUIRES: Shaper() is not null
int Direction(uint32_t c) {
  const HarfBuzz* hb = Shaper();
  const hb_script_t script = hb->unicode_script(hb->unicode_funcs_get_default(), c);
  if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN) {
    return c >= '0' && c <= '9' ? 1 : 0;  // digits read left to right in any script
  }
  return hb->script_get_horizontal_direction(script) == HB_DIRECTION_RTL ? -1 : 1;
}

// A run of the string in one face and one direction: characters [from, to).
struct Run {
  FT_Face face;
  int direction;
  size_t from, to;
};

// Lays a string of shaped runs out from the pen (26.6), calling visit for each glyph's mask.
template <typename Visit>
void LayOutShaped(FontCache& fonts, const std::string& name, LONG height,
                  const std::vector<uint32_t>& chars, ULONG charInc, POINTL origin, Visit visit) {
  // Each character's direction: its own; for a space or punctuation the direction of the text
  // on both sides of it when they agree, else the line's (that of its first strong character);
  // a mark takes the character it sits on. A simple form of the bidirectional algorithm: one
  // level of embedding, which is what a line of one or two scripts needs.
  const size_t n = chars.size();
  std::vector<int> dirs(n);
  int paragraph = 0;
  for (size_t i = 0; i < n; ++i) {
    dirs[i] = Direction(chars[i]);
    if (paragraph == 0) paragraph = dirs[i];
  }
  if (paragraph == 0) paragraph = 1;
  for (size_t i = 0; i < n;) {
    if (dirs[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && dirs[j] == 0) ++j;
    const int before = i > 0 ? dirs[i - 1] : paragraph, after = j < n ? dirs[j] : paragraph;
    for (size_t k = i; k < j; ++k) {
      const bool mark = IsMark(chars[k]) && k > 0;
      dirs[k] = mark ? dirs[k - 1] : before == after ? before : paragraph;
    }
    i = j;
  }
  // Runs of one face and one direction; a mark stays in the face of the character it sits on.
  std::vector<Run> runs;
  for (size_t i = 0; i < n; ++i) {
    FT_Face face = fonts.FaceFor(name, height, chars[i]);
    if (face == nullptr) return;
    if (!runs.empty() && IsMark(chars[i]) && FT_Get_Char_Index(runs.back().face, chars[i]) != 0) {
      face = runs.back().face;
    }
    if (!runs.empty() && runs.back().face == face && runs.back().direction == dirs[i]) {
      runs.back().to = i + 1;
    } else {
      runs.push_back(Run{face, dirs[i], i, i + 1});
    }
  }
  // Visual order: the runs against the line's direction keep their order among themselves; all
  // together, right-to-left runs read from the right.
  auto reverseGroups = [&runs](int direction) {
    for (size_t i = 0; i < runs.size();) {
      size_t j = i;
      while (j < runs.size() && runs[j].direction == direction) ++j;
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i),
                   runs.begin() + static_cast<std::ptrdiff_t>(j));
      i = j == i ? i + 1 : j;
    }
  };
  if (paragraph > 0) {
    reverseGroups(-1);
  } else {
    std::reverse(runs.begin(), runs.end());
    reverseGroups(1);
  }

  const HarfBuzz* hb = Shaper();
  int64_t pen = static_cast<int64_t>(origin.x) * 64;
  hb_buffer_t* buffer = hb->buffer_create();
  for (const Run& run : runs) {
    hb_font_t* font = hb->ft_font_create_referenced(run.face);
    hb->ft_font_set_load_flags(font, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO);
    hb->buffer_clear_contents(buffer);
    hb->buffer_add_utf32(buffer, chars.data(), static_cast<int>(chars.size()),
                         static_cast<unsigned>(run.from), static_cast<int>(run.to - run.from));
    hb->buffer_set_direction(buffer, run.direction < 0 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb->buffer_guess_segment_properties(buffer);
    hb->shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb->buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb->buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      const int64_t x = (pen + pos[g].x_offset + 32) >> 6;
      const int64_t y = origin.y - ((pos[g].y_offset + 32) >> 6);
      if (FT_Load_Glyph(run.face, info[g].codepoint, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) == 0) {
        FT_GlyphSlot slot = run.face->glyph;
        if ((slot->format == FT_GLYPH_FORMAT_BITMAP ||
             FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0) &&
            (slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO ||
             slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)) {
          visit(slot, x + slot->bitmap_left, y - slot->bitmap_top);
        }
      }
      // A fixed advance counts per character, so marks (no advance of their own) stay put.
      if (charInc != 0) {
        if (pos[g].x_advance != 0) pen += static_cast<int64_t>(charInc) * 64;
      } else {
        pen += pos[g].x_advance;
      }
    }
    hb->font_destroy(font);
  }
  hb->buffer_destroy(buffer);
}

// Lays the string out and calls visit(slot, left, top) for every glyph with a mask, left/top
// being the surface position of the mask's top-left dot (64-bit, unclipped). Each character is
// drawn in the face FaceFor gives it.
template <typename Visit>
void LayOut(FontCache& fonts, const std::string& name, LONG height, const STROBJ& str,
            POINTL origin, Visit visit) {
  if (str.pgp == nullptr) {
    std::vector<uint32_t> chars;
    bool shaped = false;
    for (ULONG i = 0; i < str.cGlyphs;) {
      chars.push_back(kelvra::platform::NextChar(str.pwszOrg, str.cGlyphs, &i));
      shaped = shaped || NeedsShaping(chars.back());
    }
    if (shaped) {
      LayOutShaped(fonts, name, height, chars, str.ulCharInc, origin, visit);
      return;
    }
  }
  FT_Face primary = fonts.Face(name, height);
  if (primary == nullptr) return;
  FT_Face face = primary;  // the face of the character before, whose advance counts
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
    FT_Face own = fonts.FaceFor(name, height, c);
    if (own != nullptr) face = own;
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
  if (fonts.Face(face, height) == nullptr) return false;
  STROBJ str{};
  str.cGlyphs = count;
  str.ulCharInc = charInc;
  str.pwszOrg = const_cast<LPWSTR>(text);
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  LayOut(fonts, face, height, str, origin, [&](FT_GlyphSlot slot, int64_t x, int64_t y) {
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

namespace {

// fontconfig's comparison of family names: letter case and spaces do not count.
std::string FamilyKey(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

// Characters that are never drawn, so need no font: controls, and the format characters and
// variation selectors that only steer the shaping of their neighbours.
bool NeedsNoGlyph(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE0FFF);
}

}  // namespace

bool FontInstalled(const std::string& family, std::vector<std::string>* families) {
  // The names fontconfig stands in for with the fonts it prefers.
  static const char* const kGeneric[] = {"sans-serif", "sans",  "serif", "monospace", "mono",
                                         "system-ui",  "emoji", "math",  "cursive",   "fantasy"};
  FontCache& fonts = Fonts();
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> guard(fonts.mutex());
    names = fonts.Families();
  }
  const std::string key = FamilyKey(family);
  bool found = family.empty();
  for (const char* generic : kGeneric) found = found || key == FamilyKey(generic);
  for (const std::string& name : names) found = found || key == FamilyKey(name);
  if (!found) {
    // A name fontconfig's configuration stands a metric-compatible font in for ("Arial":
    // Liberation Sans) matches another font than a name it does not know at all.
    std::lock_guard<std::mutex> guard(fonts.mutex());
    int index = 0, unknownIndex = 0;
    const std::string file = fonts.MatchFile(family, &index);
    found =
        !file.empty() && (file != fonts.MatchFile("\x01kelvra no such family\x01", &unknownIndex) ||
                          index != unknownIndex);
  }
  if (families != nullptr) *families = std::move(names);
  return found;
}

std::vector<uint32_t> MissingChars(const std::string& face, const std::string& text) {
  std::vector<uint32_t> missing;
  std::u16string wide;
  if (!kelvra::platform::ToUtf16(text, &wide)) return missing;  // refused where it came in
  FontCache& fonts = Fonts();
  std::lock_guard<std::mutex> guard(fonts.mutex());
  for (size_t i = 0; i < wide.size();) {
    const uint32_t c = kelvra::platform::NextChar(wide.data(), wide.size(), &i);
    if (NeedsNoGlyph(c) || std::find(missing.begin(), missing.end(), c) != missing.end()) continue;
    if (!fonts.AnyFontHas(face, c)) missing.push_back(c);
  }
  return missing;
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
  if (fonts.Face(face, pfo->kvHeight) == nullptr) {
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
  kelvra::engine::LayOut(fonts, face, pfo->kvHeight, *pstro, pstro->kvOrigin,
                         [&](FT_GlyphSlot slot, int64_t x0, int64_t y0) {
                           const FT_Bitmap& bm = slot->bitmap;
                           // Only the rows and columns of the mask that fall inside the clip are
                           // visited.
                           const int64_t rowFrom = std::max<int64_t>(0, clip.top - y0);
                           const int64_t rowTo = std::min<int64_t>(bm.rows, clip.bottom - y0);
                           const int64_t colFrom = std::max<int64_t>(0, clip.left - x0);
                           const int64_t colTo = std::min<int64_t>(bm.width, clip.right - x0);
                           for (int64_t row = rowFrom; row < rowTo; ++row) {
                             BYTE* line =
                                 static_cast<BYTE*>(pso->pvScan0) + (y0 + row) * pso->lDelta;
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
