// Portrait pages: the drawn page sent through the plane pipeline (planes.h) as it stands, its
// rows laid out across the head as the `mirror` setting says (raster_row.h).
#pragma once

#include "platform/engine.h"
#include "platform/types.h"

// Rasterises and sends a portrait page, then wipes the page and the text layer to white and
// counts the page when it sent a plane. TRUE when the page was sent or had nothing to send.
// FALSE, with the error flag set, for a surface that is not a 24-bit page, when the text layer
// cannot be locked, when the working block or the error buffer is refused, or when a command or
// raster row write fails; the page is then neither wiped nor counted. The working block comes from
// the device instance's pool and is returned before the call ends. REQUIRES: pso is the locked page
// surface; pso->dhpdev is a live device instance
BOOL PortraitColorPage(SURFOBJ* pso);
