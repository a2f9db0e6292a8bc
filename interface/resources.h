// The interface module's resources: its string table (ids 100 to 220) and dialog 101 "New Plate",
// and the module handle through which the window manager finds them.
//
// The resources are carried inside libkelvraprops.so (resources.cpp, in the form that
// platform/resource.h describes), not as exported symbols, so the module's exports stay its
// entry points. LoadStringW(ghInstance, id, ...) and DialogBoxParamW(ghInstance,
// MAKEINTRESOURCEW(IDD_NEWPLATE), ...) reach them. Texts are the module's own and are used exactly
// as they stand; ids of the kinds IDS_CPSUI_... and IDI_CPSUI_... are the common UI's, not ours.
#pragma once

#include "platform/types.h"

// The module handle, set once when the process attaches the module (DllInitialize) and valid for
// the life of the process, since the module keeps itself loaded.
extern HMODULE ghInstance;

// --- String table -------------------------------------------------------------------------
#define IDS_DRIVER_NAME 100        // "Plate Printer Driver"
#define IDS_PLATE 101              // "Plate" (printer sheet group header)
#define IDS_PLATE_TYPE 105         // "Plate type"
#define IDS_KIND_POLYACRYLATE 106  // "Rigid plastic(Polyacrylate)"
#define IDS_KIND_RIGID_PVC 107     // "Rigid plastic(PVC)"
#define IDS_KIND_ROLL_GLOSSY 108   // "Roll sheets(Glossy)"
#define IDS_KIND_ROLL_DULL 109     // "Roll sheets(Dull)"
#define IDS_KIND_SOFT_PVC 110      // "Soft plastic(PVC)"
#define IDS_KIND_LABELS 111        // "Sheets of labels"
#define IDS_FEEDING 112            // "Feeding"
#define IDS_NEW_PLATE_SIZE 115     // "New PLATE SIZE"
#define IDS_COPIES 117             // "Copies"
#define IDS_UNIT 118               // "Unit"
#define IDS_REMOVE_PLATE_SIZE 119  // "Remove PLATE SIZE"
#define IDS_COLOR 122              // "Color" (caption of the colour mode item)
#define IDS_MONOCHROME 123         // "Monochrome"
#define IDS_COLOR_CHOICE 124       // "Color" (the colour choice)
#define IDS_DENSITY 125            // "Density"
#define IDS_DENSITY_UNIT 126       // " "
#define IDS_NO 127                 // "No"
#define IDS_YES 128                // "Yes"
#define IDS_MIRROR 129             // "Mirror Image Printing"
#define IDS_DITHERING 130          // "Dithering"
#define IDS_DITHER_NONE 131        // "None"
#define IDS_DITHER_FINE 132        // "Fine"
#define IDS_DITHER_COARSE 133      // "Coarse"
#define IDS_DITHER_LINEART 134     // "Line Art"
#define IDS_DITHER_ERRORDIFF 135   // "ErrorDiff"
#define IDS_BAD_WIDTH 136          // "Invalid Parameter"
#define IDS_BAD_LENGTH 137         // "Invalid Parameter"
#define IDS_BAD_NAME 138           // "Invalid Parameter(Name)"
// 201 to 220: the names of the twenty built-in plates, "Plate(20mmX 80mm)" to
// "Plate(80mmX500mm)", in the order of the built-in plate table (settings/plates.h).
#define IDS_FIRST_PLATE 201
#define IDS_LAST_PLATE 220

// --- Dialog 101 "New Plate" ---------------------------------------------------------------
// 241 x 149 dialog units, caption and system menu, "MS Shell Dlg" 9 pt. Controls in template
// order; each up-down takes the control just before it as its buddy.
#define IDD_NEWPLATE 101
#define IDC_DEFAULT 1005       // "Default(&D)" push button (IDOK 1 and IDCANCEL 2 beside it)
#define IDC_PLATE_NAME 1000    // edit: the plate's name
#define IDC_PLATE_WIDTH 1001   // edit, digits only: width in mm
#define IDC_PLATE_LENGTH 1002  // edit, digits only: length in mm
#define IDC_WIDTH_SPIN 1003    // up-down, buddy 1001
#define IDC_LENGTH_SPIN 1004   // up-down, buddy 1002
