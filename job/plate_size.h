// Plates as users and print systems name them, resolved by one rule for every front end.
//
// A plate is asked for by its form name ("Plate(40mmX150mm)", letter case ignored, as the forms
// database compares names) or by its size, width x length in mm, in any of the forms front ends
// meet: "40x150", "40X150", " 40 x 150 ", "40.5x150", "40x150mm", the PPD's page size
// "40x150mm.Fullbleed", CUPS's custom size "Custom.40x150mm", a PWG media name
// "om_plate-40mmx150mm_40x150mm" or "custom_41x150mm"; a raster header or IPP media-col brings
// the size as a number (SIZEL in micrometres).
//
// A size is the printer's plate within kPlateMatchTolerance (0.5 mm) each way, the nearest one
// (list order among equals). A size no plate has is answered by the front end's policy:
//   kRefuse      (kelvra print) a UsageError naming the printer, the nearest plates and the
//                `kelvra forms add` command that adds such a plate;
//   kForThisJob  (the CUPS filter, the printer application) a custom plate of the size rounded
//                to whole mm, for that job only: it is never added to the store's plate list for
//                good (see plates.h, JobPlate). A size beyond the custom plate limits is refused.
// The custom plate limits are the New Plate dialog's (settings/plates.h), the only ones.
//
// Pure functions over a plate list (job::ListPlates); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/error.h"
#include "job/plates.h"
#include "settings/plates.h"

namespace kelvra::job {

// The custom plate limits, in mm: the New Plate dialog's.
inline constexpr int kCustomMinWidth = static_cast<int>(kPlateWidthMin);
inline constexpr int kCustomMaxWidth = static_cast<int>(kPlateWidthMax);
inline constexpr int kCustomMinLength = static_cast<int>(kPlateLengthMin);
inline constexpr int kCustomMaxLength = static_cast<int>(kPlateLengthMax);
// How far a size may be from a plate's and still be that plate, in micrometres, each way.
inline constexpr LONG kPlateMatchTolerance = 500;

// A size in any of the forms above, in micrometres; nothing when the text is not one.
std::optional<SIZEL> ParsePlateSize(const std::string& text);

// The plate within kPlateMatchTolerance of the size each way, the nearest; or null.
const Plate* FindPlateBySize(const std::vector<Plate>& plates, SIZEL size);

// Up to `count` plates nearest to the size (by the sum of the differences of width and length),
// nearest first, in list order among equals.
std::vector<const Plate*> NearestPlates(const std::vector<Plate>& plates, SIZEL size,
                                        size_t count = 3);

// "kelvra forms add Plate --width 41 --length 150" (with --printer when `printer` is not empty,
// quoted for a shell), or, when no custom plate can have that size, why not.
std::string FormsAddHint(SIZEL size, const std::string& printer);

enum class UnknownSize : uint8_t { kRefuse, kForThisJob };

// What a request resolves to: one of the printer's plates, or (kForThisJob) a custom plate of
// whole millimetres that only this job prints on: `plate.name` empty, `plate.index` -1.
struct ResolvedPlate {
  Plate plate;
  bool forThisJob = false;
};

// Where the messages of ResolvePlate name the printer: its name, and the printer as the user
// named it (empty for the default), for the `kelvra forms add` hint.
struct PlatePrinter {
  std::string name;
  std::string option;
};

// The plate of a size (see above). Throws UsageError: kRefuse, no plate of that size; kForThisJob,
// "41.5 x 600 mm is neither a plate of the printer nor a custom size of 10 to 80 mm by 45 to
// 500 mm".
ResolvedPlate ResolvePlate(const std::vector<Plate>& plates, SIZEL size, UnknownSize policy,
                           const PlatePrinter& printer);
// The plate `text` asks for: a plate's form name, else a size as above. A text that is neither
// is given back as the name (index -1), for the job to refuse listing the plates.
ResolvedPlate ResolvePlate(const std::vector<Plate>& plates, const std::string& text,
                           UnknownSize policy, const PlatePrinter& printer);

// The form name `text` stands for, kRefuse (kelvra print): the plate's form name as given, or of
// the plate of the size it gives, else the text itself.
std::string PlateFormName(const std::vector<Plate>& plates, const std::string& text,
                          const std::string& printer, const std::string& printerOption);

// "40 x 150 mm"; tenths of a mm where a size has them.
std::string PlateSizeText(SIZEL size);

}  // namespace kelvra::job
