// Text layout shared by EngTextOut and the print host: which font a face name and height give,
// and where the glyphs of a string land.
//
// Fonts come from fontconfig (matched by family name, "DejaVu Sans" when the name is empty or
// nothing matches it; a character the face lacks from the first font of fontconfig's fallback
// list for the name that has it) and are rendered by FreeType without anti-aliasing: every glyph
// is a one-bit mask. Strings of scripts that need it are shaped with HarfBuzz (textout.cpp). Faces
// are cached per process by name and height and freed when the library is unloaded. All functions
// here may be called from any thread (the cache has its own lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace kelvra::engine {

// The face used when a font object names none, or names one nothing matches.
inline constexpr const char kDefaultFace[] = "DejaVu Sans";
// Largest em height in dots a font object may ask for: more than the longest plate (500 mm is
// 5906 dots), and small enough that one glyph's mask stays a few megabytes.
inline constexpr LONG kMaxTextHeight = 10000;

// The bounding box, in surface pixels, of the ink of `text` (UTF-16, `count` code units) drawn
// with the face `face` (UTF-8; empty for the default) at em height `height`, its first glyph's
// baseline origin at `origin` and each glyph advancing by the font's own metrics (or by
// `charInc` pixels when non-zero). An empty string or one without ink gives an empty box at the
// origin. False when no font can be loaded or the arguments are out of range.
// REQUIRES: text != nullptr || count == 0
KV_EXPORT bool MeasureText(const std::string& face, LONG height, const WCHAR* text, ULONG count,
                           POINTL origin, ULONG charInc, RECTL* bounds);

// Whether a family of that name is installed (letter case and spaces ignored, as fontconfig
// compares them; the empty name and fontconfig's generic names such as "sans-serif" count as
// installed). Fills *families, when given, with every installed family name, sorted.
KV_EXPORT bool FontInstalled(const std::string& family, std::vector<std::string>* families);

// The characters of `text` (UTF-8) that neither the face (empty: the default) nor any font of its
// fallback list has, each once, in the order they come; characters that are never drawn
// (controls, format characters, variation selectors) are not counted.
KV_EXPORT std::vector<uint32_t> MissingChars(const std::string& face, const std::string& text);

}  // namespace kelvra::engine
