// Plates as users name them: by form name ("Plate(40mmX150mm)") or by size ("40x150": width x
// length in mm, `x` or `X`, spaces allowed, decimals allowed). A size finds the printer's plate of
// exactly that size; an unknown one is refused listing the nearest plates and the `kelvra forms
// add` command that would add it, when a custom plate may have that size (whole mm, 10 to 80 wide,
// 45 to 500 long, as the New Plate dialog takes them).
//
// Pure functions over a plate list (job::ListPlates); any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "job/error.h"
#include "job/plates.h"

namespace kelvra::job {

// The custom plate limits of the New Plate dialog, in mm.
inline constexpr int kCustomMinWidth = 10, kCustomMaxWidth = 80;
inline constexpr int kCustomMinLength = 45, kCustomMaxLength = 500;

// A size "W x L" in micrometres; nothing when the text is not of that form.
std::optional<SIZEL> ParsePlateSize(const std::string& text);

// The first plate of exactly that size, or null.
const Plate* FindPlateBySize(const std::vector<Plate>& plates, SIZEL size);

// Up to `count` plates nearest to the size (by the sum of the differences of width and length),
// nearest first, in list order among equals.
std::vector<const Plate*> NearestPlates(const std::vector<Plate>& plates, SIZEL size,
                                        size_t count = 3);

// "kelvra forms add Plate --width 41 --length 150" (with --printer when `printer` is not empty,
// quoted for a shell), or, when no custom plate can have that size, why not.
std::string FormsAddHint(SIZEL size, const std::string& printer);

// The form name `text` stands for: a plate's form name as it is (letter case ignored, as the
// forms database compares names), else the name of the plate of the size it gives, else the text
// itself (a name the job refuses, listing the plates). An unknown size throws UsageError naming
// the printer, the nearest plates and the hint; `printerOption` is the printer as the user named
// it (empty for the default), for the hint.
std::string PlateFormName(const std::vector<Plate>& plates, const std::string& text,
                          const std::string& printer, const std::string& printerOption);

// "40 x 150 mm"; tenths of a mm where a size has them.
std::string PlateSizeText(SIZEL size);

}  // namespace kelvra::job
