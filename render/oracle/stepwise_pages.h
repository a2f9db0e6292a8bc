// The step-by-step page path: each question about a page answered on its own, pixel by pixel,
// with the scans of classify.h, the halftone decisions of halftone.h and the row builder of
// raster_row.h, and a landscape page turned whole into a rotation buffer first. It is the
// straightforward reading of the rasterisers that the page path of planes.h must match byte for
// byte; the module does not call it, the tests and benchmarks run it beside the page path.
//
// Per plane the page is scanned for presence (checkcolor), then for its band (checkBitData), then
// row by row (BuildRasterRow), on the page and the text layer alike; every raster row is one
// spooler write of 88 bytes. A halftoned page takes an error buffer of the whole page from the
// engine under the pool tag "Dtid"; a landscape page a rotation buffer of the page's size from the
// device instance's pool. Results, failures and what a call leaves behind are those of
// PortraitColorPage and LandscapeColorPage.
#pragma once

#include "platform/engine.h"
#include "platform/types.h"

// As PortraitColorPage, step by step.
// REQUIRES: pso is the locked page surface; pso->dhpdev is a live device instance
BOOL StepwisePortraitPage(SURFOBJ* pso);

// As LandscapeColorPage, step by step.
// REQUIRES: pso is the locked page surface; pso->dhpdev is a live device instance
BOOL StepwiseLandscapePage(SURFOBJ* pso);
