// The printer's test page: one plate that shows what the printer can do and how it places dots.
//
// The page is drawn by us, as the print host's drawing operations, on the whole page the render
// module makes for the plate (portrait):
//   - a millimetre ruler along the top edge and one along the left edge: a tick 2 dots wide at
//     every millimetre, its first dot at round(k × 300 / 25.4) (11.81 dots a millimetre), 1.5 mm
//     long, 2.5 mm at every 5 mm and 4 mm at every 10 mm, the centimetres numbered beside it;
//     nothing else lies within 5 mm of the top or left edge;
//   - below and right of the rulers, "Test Page", the plate's name and its size ("40 x 150 mm"),
//     in black;
//   - below the text, a square of each of the five inks (black, red, green, blue, yellow), one
//     under the other, each named beside it in black.
// It prints in colour, whatever the printer's default colour mode, on the printer's default
// plate (media-default), through the job layer like any job.
//
// TestPage is pure; TestPageFile is the driver's test-page callback (PAPPL's testpage_cb): it
// takes the session lock and runs on the thread that asks for the page.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

#include "platform/engine/host.h"

namespace kelvra::app {

inline constexpr const char* kTestPageName = "Test Page";
// The test page file's ending: the printer's own byte stream.
inline constexpr const char* kTestPageSuffix = ".kelvra";

// The first dot of the ruler's tick at `millimetre` from the edge: round(mm × 300 / 25.4).
int RulerTickDot(int millimetre);

// The test page of a plate, drawn over `dots` (width, length): the part of the page that lies
// on the plate.
engine::Page TestPage(const std::string& plateName, const std::string& sizeText, SIZEL dots);

// The driver's test-page callback: draws the test page, in the printer's own byte stream, into
// a new file in PAPPL's temporary folder (which PAPPL removes once the job is done), and returns
// its path in `buffer`; null (the reason in the printer's log) when it cannot be made.
const char* TestPageFile(pappl_printer_t* printer, char* buffer, size_t bufferSize);

}  // namespace kelvra::app
