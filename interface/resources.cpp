// The interface module's string table and dialog 101, carried in the module's resource section.
#include "interface/resources.h"

#include "platform/resource.h"
#include "platform/winuser.h"

namespace {

// Holds the module's texts and its one dialog template as constant tables, and registers both
// through the macro at the end so that they can be looked up by id. Each row pairs an id from
// resources.h with its text; the plate rows use bare numbers that must stay within IDS_FIRST_PLATE
// to IDS_LAST_PLATE. Their order carries meaning: a plate inserted in the middle would shift the
// names after it away from the built-in plate table. The style constants below are shared by the
// dialog's control rows.
constexpr kelvra::platform::String kStrings[] = {
    {IDS_DRIVER_NAME, u"Plate Printer Driver"},
    {IDS_PLATE, u"Plate"},
    {IDS_PLATE_TYPE, u"Plate type"},
    {IDS_KIND_POLYACRYLATE, u"Rigid plastic(Polyacrylate)"},
    {IDS_KIND_RIGID_PVC, u"Rigid plastic(PVC)"},
    {IDS_KIND_ROLL_GLOSSY, u"Roll sheets(Glossy)"},
    {IDS_KIND_ROLL_DULL, u"Roll sheets(Dull)"},
    {IDS_KIND_SOFT_PVC, u"Soft plastic(PVC)"},
    {IDS_KIND_LABELS, u"Sheets of labels"},
    {IDS_FEEDING, u"Feeding"},
    {IDS_NEW_PLATE_SIZE, u"New PLATE SIZE"},
    {IDS_COPIES, u"Copies"},
    {IDS_UNIT, u"Unit"},
    {IDS_REMOVE_PLATE_SIZE, u"Remove PLATE SIZE"},
    {IDS_COLOR, u"Color"},
    {IDS_MONOCHROME, u"Monochrome"},
    {IDS_COLOR_CHOICE, u"Color"},
    {IDS_DENSITY, u"Density"},
    {IDS_DENSITY_UNIT, u" "},
    {IDS_NO, u"No"},
    {IDS_YES, u"Yes"},
    {IDS_MIRROR, u"Mirror Image Printing"},
    {IDS_DITHERING, u"Dithering"},
    {IDS_DITHER_NONE, u"None"},
    {IDS_DITHER_FINE, u"Fine"},
    {IDS_DITHER_COARSE, u"Coarse"},
    {IDS_DITHER_LINEART, u"Line Art"},
    {IDS_DITHER_ERRORDIFF, u"ErrorDiff"},
    {IDS_BAD_WIDTH, u"Invalid Parameter"},
    {IDS_BAD_LENGTH, u"Invalid Parameter"},
    {IDS_BAD_NAME, u"Invalid Parameter(Name)"},
    // The built-in plates: width first, a two-digit length padded with a space.
    {201, u"Plate(20mmX 80mm)"},
    {202, u"Plate(20mmX100mm)"},
    {203, u"Plate(30mmX100mm)"},
    {204, u"Plate(30mmX150mm)"},
    {205, u"Plate(30mmX200mm)"},
    {206, u"Plate(40mmX100mm)"},
    {207, u"Plate(40mmX150mm)"},
    {208, u"Plate(40mmX200mm)"},
    {209, u"Plate(40mmX250mm)"},
    {210, u"Plate(40mmX300mm)"},
    {211, u"Plate(50mmX150mm)"},
    {212, u"Plate(50mmX200mm)"},
    {213, u"Plate(50mmX250mm)"},
    {214, u"Plate(50mmX300mm)"},
    {215, u"Plate(60mmX150mm)"},
    {216, u"Plate(60mmX200mm)"},
    {217, u"Plate(60mmX250mm)"},
    {218, u"Plate(60mmX300mm)"},
    {219, u"Plate(70mmX300mm)"},
    {220, u"Plate(80mmX500mm)"},
};

// Without WS_VISIBLE a control would be created hidden. Labels and the group box add no
// WS_TABSTOP, so the Tab key passes them by.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// ES_AUTOHSCROLL lets a text run past the box's edge. ES_NUMBER, added for width and length,
// restricts typing to digits but bounds no value: the limits beside the boxes are only label text.
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// UDS_AUTOBUDDY takes the preceding control, so a row inserted between an edit and its up-down
// would become the buddy instead. No alignment style is set, so the template's own position
// counts: the width edit ends at 70 + 40 = 110 and its up-down starts at 111.
constexpr DWORD kUpDown =
    kChild | UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;

// Dialog 101 "New Plate". Each up-down follows its buddy edit.
constexpr kelvra::platform::Control kNewPlateControls[] = {
    {IDOK, WC_BUTTONW, u"OK", 7, 128, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTONW, u"Cancel", 81, 128, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_DEFAULT, WC_BUTTONW, u"Default(&D)", 159, 128, 50, 14,
     kChild | WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_STATIC, WC_BUTTONW, u"Custom Plate", 7, 15, 227, 93, kChild | BS_GROUPBOX},
    {IDC_STATIC, WC_STATICW, u"Plate Name(&N)", 13, 35, 47, 8, kChild | SS_LEFT},
    {IDC_STATIC, WC_STATICW, u"Width(&W)", 13, 59, 25, 8, kChild | SS_LEFT},
    {IDC_STATIC, WC_STATICW, u"Length(&L)", 13, 83, 30, 8, kChild | SS_LEFT},
    {IDC_PLATE_NAME, WC_EDITW, u"", 70, 32, 151, 14, kEdit},
    {IDC_PLATE_WIDTH, WC_EDITW, u"", 70, 56, 40, 14, kEdit | ES_NUMBER},
    {IDC_WIDTH_SPIN, UPDOWN_CLASSW, nullptr, 111, 56, 9, 14, kUpDown},
    {IDC_PLATE_LENGTH, WC_EDITW, u"", 70, 80, 40, 14, kEdit | ES_NUMBER},
    {IDC_LENGTH_SPIN, UPDOWN_CLASSW, nullptr, 111, 80, 10, 14, kUpDown},
    {IDC_STATIC, WC_STATICW, u"[10-80]mm", 129, 59, 33, 8, kChild | SS_LEFT},
    {IDC_STATIC, WC_STATICW, u"[60-500]mm(Manual)\n[45-500]mm(Auto)", 129, 78, 95, 19,
     kChild | SS_LEFT},
};

// Dialog units scale with the font, so another face or size resizes the whole layout. The group
// box ends at 7 + 227 = 234 of 241 and the buttons at 128 + 14 = 142 of 149, which leaves a margin
// of 7 on both sides.
constexpr kelvra::platform::Dialog kDialogs[] = {
    {IDD_NEWPLATE, u"New Plate", DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0,
     0, 241, 149, u"MS Shell Dlg", 9, kNewPlateControls},
};

// Comes last because it names both tables. They have static storage, so their texts and control
// rows stay valid while the module is loaded.
KV_MODULE_RESOURCES(kStrings, kDialogs);

}  // namespace
