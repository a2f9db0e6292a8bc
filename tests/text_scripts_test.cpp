// Text in every script, printed with `kelvra print --text` and read back with the decoder: the
// dots of each line are compared with the same line drawn here with FreeType (and HarfBuzz where
// the script needs shaping), each character in the font fontconfig's fallback list for the face
// gives it, from the line's baseline origin. A character no installed font has is a finding that
// names it and the line.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "decoder.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using Dots = std::set<std::pair<int, int>>;  // (head dot, plate row)

// A 12-point line (50 dots) with its top-left at 2,2 mm (23.6 dots, to the nearest dot 24): its
// baseline origin is (24, 24 + 40). On the 40 mm plate page column x prints on head dot 120 + x.
constexpr int kHeight = 50;
constexpr int kOriginX = 24, kOriginY = 24 + 40;
constexpr int kFirstDot = 120;

// UTF-8 to code points (the test strings are well formed).
std::vector<uint32_t> Chars(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// The font file that draws c for the family: the first of fontconfig's sorted list for the
// family whose characters include it.
std::pair<std::string, int> FontFor(const std::string& family, uint32_t c) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  std::pair<std::string, int> found;
  for (int i = 0; set != nullptr && i < set->nfont && found.first.empty(); ++i) {
    FcCharSet* chars = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &chars) == FcResultMatch &&
        FcCharSetHasChar(chars, c) &&
        FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      found = {reinterpret_cast<const char*>(file), index};
    }
  }
  if (set != nullptr) FcFontSetDestroy(set);
  return found;
}

class Drawing {
 public:
  Drawing() { FT_Init_FreeType(&library_); }
  ~Drawing() {
    for (FT_Face f : faces_) FT_Done_Face(f);
    FT_Done_FreeType(library_);
  }
  FT_Face Open(const std::pair<std::string, int>& font) {
    FT_Face face = nullptr;
    EXPECT_EQ(FT_New_Face(library_, font.first.c_str(), font.second, &face), 0) << font.first;
    FT_Set_Pixel_Sizes(face, 0, kHeight);
    faces_.push_back(face);
    return face;
  }
  // Every set dot of the slot's mono mask, its top-left at (left, top) on the page.
  static void Add(FT_GlyphSlot slot, int left, int top, Dots* dots) {
    const FT_Bitmap& bm = slot->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r) {
      for (unsigned c = 0; c < bm.width; ++c) {
        if (bm.buffer[r * bm.pitch + (c >> 3)] & (0x80 >> (c & 7))) {
          dots->insert({kFirstDot + left + int(c), top + int(r)});
        }
      }
    }
  }

 private:
  FT_Library library_ = nullptr;
  std::vector<FT_Face> faces_;
};

constexpr FT_Int32 kLoad = FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO;

// Character by character, each in its own font, advancing by that font's advance.
Dots DrawPlain(Drawing& d, const std::string& family, const std::string& text) {
  Dots dots;
  int64_t pen = int64_t{kOriginX} * 64;
  for (uint32_t c : Chars(text)) {
    FT_Face face = d.Open(FontFor(family, c));
    EXPECT_EQ(FT_Load_Char(face, c, kLoad), 0);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
    Drawing::Add(face->glyph, int((pen + 32) >> 6) + face->glyph->bitmap_left,
                 kOriginY - face->glyph->bitmap_top, &dots);
    pen += face->glyph->advance.x;
  }
  return dots;
}

// The whole line shaped by HarfBuzz in one font and direction.
Dots DrawShaped(Drawing& d, const std::string& family, const std::string& text, bool rtl) {
  Dots dots;
  const std::vector<uint32_t> chars = Chars(text);
  FT_Face face = d.Open(FontFor(family, chars[0]));
  hb_font_t* font = hb_ft_font_create_referenced(face);
  hb_ft_font_set_load_flags(font, kLoad);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, chars.data(), int(chars.size()), 0, int(chars.size()));
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  int64_t pen = int64_t{kOriginX} * 64;
  for (unsigned g = 0; g < n; ++g) {
    EXPECT_EQ(FT_Load_Glyph(face, info[g].codepoint, kLoad), 0);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
    Drawing::Add(face->glyph, int((pen + pos[g].x_offset + 32) >> 6) + face->glyph->bitmap_left,
                 kOriginY - int((pos[g].y_offset + 32) >> 6) - face->glyph->bitmap_top, &dots);
    pen += pos[g].x_advance;
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  return dots;
}

// "N dots in dots A-B, rows C-D", to tell two sets apart.
std::string Describe(const Dots& dots) {
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
  for (const auto& [d, r] : dots) {
    left = std::min(left, d);
    right = std::max(right, d);
    top = std::min(top, r);
    bottom = std::max(bottom, r);
  }
  return std::to_string(dots.size()) + " dots in dots " + std::to_string(left) + "-" +
         std::to_string(right) + ", rows " + std::to_string(top) + "-" + std::to_string(bottom);
}

class TextScriptsTest : public kelvra::test::StoreTest {
 protected:
  kelvra::test::KelvraResult Run(std::vector<std::string> args) {
    return kelvra::test::RunKelvra(store_, std::move(args));
  }
  // The job's dots, from the decoder.
  Dots Printed(const std::string& path) {
    kelvra::decoder::Job job;
    kelvra::decoder::DecodeError error;
    EXPECT_TRUE(kelvra::decoder::DecodeJob(kelvra::test::ReadFile(path), &job, &error))
        << error.what();
    Dots dots;
    for (const auto& page : job.pages) {
      for (const auto& plane : page.planes) {
        for (int i = 0; i < plane.header.rows; ++i) {
          for (int d = 0; d < kelvra::decoder::kHeadDots; ++d) {
            if (plane.dot(i, d)) dots.insert({d, plane.header.top + i});
          }
        }
      }
    }
    return dots;
  }
};

TEST_F(TextScriptsTest, EachScriptPrintsInTheFontThatHasIt) {
  enum class Way { kPlain, kLtr, kRtl };
  const struct {
    const char* what;
    std::string font;  // --font; empty: the default, DejaVu Sans
    std::string text;
    Way way;
  } cases[] = {
      {"Latin", "", "Plate 42", Way::kPlain},
      {"Japanese, in the fallback font that has it", "", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       Way::kPlain},
      {"Latin in a CJK face, from the fallback", "Droid Sans Fallback",
       "Abc \xE6\x97\xA5\xE6\x9C\xAC", Way::kPlain},
      {"an emoji", "", "\xF0\x9F\x98\x80", Way::kPlain},
      {"Arabic, joined right to left", "", "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", Way::kRtl},
      {"Hebrew, right to left", "", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", Way::kRtl},
      {"a combining accent over its letter", "", "e\xCC\x81t\xC3\xA9", Way::kLtr},
  };
  Drawing drawing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"print",  "--plate", "40x150",
                                     "--text", c.text,    "--at",
                                     "2,2",    "-o",      store_.File("job.prn")};
    if (!c.font.empty()) args.insert(args.end(), {"--font", c.font});
    const kelvra::test::KelvraResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no finding: every character has a font
    const std::string family = c.font.empty() ? "DejaVu Sans" : c.font;
    const Dots expected = c.way == Way::kPlain
                              ? DrawPlain(drawing, family, c.text)
                              : DrawShaped(drawing, family, c.text, c.way == Way::kRtl);
    ASSERT_FALSE(expected.empty());
    const Dots printed = Printed(store_.File("job.prn"));
    EXPECT_TRUE(printed == expected) << Describe(printed) << " printed, expected "
                                     << Describe(expected);
  }
}

TEST_F(TextScriptsTest, ACharacterNoFontHasIsAFinding) {
  // U+0378 is unassigned: no font has it.
  const kelvra::test::KelvraResult r =
      Run({"print", "--plate", "40x150", "--text", "fine", "--text", "a\xCD\xB8z", "--check"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "the job: the text \"a\xCD\xB8z\" (line 2): no installed font has U+0378, which "
            "prints as a box; hint: leave it out, or install a font that has it (fc-list "
            "':charset=0378' lists the fonts that have the first)\n");
  // An unknown font is refused, naming the nearest installed families.
  const kelvra::test::KelvraResult font =
      Run({"print", "--text", "x", "--font", "DejaVu Sanz", "-o", store_.File("job.prn")});
  EXPECT_EQ(font.status, 2);
  EXPECT_EQ(font.err.rfind("kelvra: --font \"DejaVu Sanz\" is not an installed font; did you "
                           "mean \"DejaVu Sans\"",
                           0),
            0u)
      << font.err;
  EXPECT_FALSE(kelvra::test::FileExists(store_.File("job.prn")));
}

}  // namespace
