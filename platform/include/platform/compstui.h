// Common property sheet UI: the records a printer interface module hands over to describe its
// property sheets (COMPROPSHEETUI, OPTITEM, OPTTYPE, OPTPARAM), the callback parameter
// (CPSUICBPARAM), the entry-point protocol (PROPSHEETUI_INFO and its reasons) and the property
// headers the print subsystem passes (DEVICEPROPERTYHEADER, DOCUMENTPROPERTYHEADER).
//
// Ownership: the module owns every record it hands over. After CPSFUNC_ADD_PCOMPROPSHEETUI the
// common UI (platform/ui) keeps the COMPROPSHEETUI pointer and uses its OPTITEM array, their
// OPTTYPE and OPTPARAM records in place until the entry point's PROPSHEETUI_REASON_DESTROY. The UI
// writes the user's choice into an item's `Sel` before calling back; it reads `Sel`, `Flags` and
// the OPTTYPE again for every item the callback marks OPTIF_CHANGED (and for all items after
// CPSUICB_ACTION_REINIT_ITEMS) and clears OPTIF_CHANGED when it has.
//
// Texts (`pName`, `pData`, `pCallerName`, ...) are either pointers to zero-terminated wide strings
// or, when the value is below 0x10000, string ids: ids from IDS_CPSUI_STRID_FIRST up name the
// common UI's own texts, smaller ids strings of the caller's module (`hInstCaller`). Icon ids
// likewise.
//
// The records carry the platform's published field names in the published order; the layout is our
// own natural 64-bit one (no packing), and LPTSTR is the wide LPWSTR.
#pragma once

#include "platform/devmode.h"
#include "platform/types.h"
#include "platform/winuser.h"

typedef LPWSTR LPTSTR;

typedef struct _DLGPAGE DLGPAGE, *PDLGPAGE;
typedef struct _OIEXT OIEXT, *POIEXT;

// ---- OPTPARAM: one choice of an item ----
// For list and state items `pData` is the choice's text and `IconID` its icon. For up-down, track
// bar and scroll bar items the first OPTPARAM holds the text shown behind the number and the icon,
// the second the lower bound in `IconID` and the upper bound in `lParam`. For a push button `Style`
// is the PUSHBUTTON_TYPE_... and, for PUSHBUTTON_TYPE_DLGPROC, `pData` the DLGPROC and `lParam`
// the dialog template id of hInstCaller.
typedef struct _OPTPARAM {
  WORD cbSize;
  BYTE Flags;  // OPTPF_...
  BYTE Style;
  LPTSTR pData;
  ULONG_PTR IconID;
  LPARAM lParam;
  ULONG_PTR dwReserved[2];
} OPTPARAM, *POPTPARAM;

#define OPTPF_HIDE 0x01
#define OPTPF_DISABLED 0x02
#define OPTPF_ICONID_AS_HICON 0x04
#define OPTPF_OVERLAY_WARNING_ICON 0x08
#define OPTPF_OVERLAY_STOP_ICON 0x10
#define OPTPF_OVERLAY_NO_ICON 0x20
#define OPTPF_USE_HDLGTEMPLATE 0x40
#define OPTPF_MASK 0x7F

#define PUSHBUTTON_TYPE_DLGPROC 0
#define PUSHBUTTON_TYPE_CALLBACK 1
#define PUSHBUTTON_TYPE_HTCLRADJ 2
#define PUSHBUTTON_TYPE_HTSETUP 3

// ---- OPTTYPE: the kind of control of an item and its choices ----
typedef struct _OPTTYPE {
  WORD cbSize;
  BYTE Type;   // TVOT_...
  BYTE Flags;  // OPTTF_...
  WORD Count;  // number of OPTPARAM records at pOptParam
  WORD BegCtrlID;
  POPTPARAM pOptParam;
  WORD Style;  // OTS_...
  WORD wReserved[3];
  ULONG_PTR dwReserved[3];
} OPTTYPE, *POPTTYPE;

#define TVOT_2STATES 0
#define TVOT_3STATES 1
#define TVOT_UDARROW 2
#define TVOT_TRACKBAR 3
#define TVOT_SCROLLBAR 4
#define TVOT_LISTBOX 5
#define TVOT_COMBOBOX 6
#define TVOT_EDITBOX 7
#define TVOT_PUSHBUTTON 8
#define TVOT_CHKBOX 9
#define TVOT_NSTATES_EX 10
#define TVOT_LAST TVOT_NSTATES_EX

#define OPTTF_TYPE_DISABLED 0x01
#define OPTTF_NOSPACE_BEFORE_POSTFIX 0x02

#define OTS_LBCB_SORT 0x0001
#define OTS_LBCB_PROPPAGE_LBUSECB 0x0002
#define OTS_LBCB_PROPPAGE_CBUSELB 0x0004
#define OTS_LBCB_INCL_ITEM_NONE 0x0008
#define OTS_LBCB_NO_ICON16_IN_ITEM 0x0010
#define OTS_PUSH_INCL_SETUP_TITLE 0x0020
#define OTS_PUSH_NO_DOT_DOT_DOT 0x0040
#define OTS_PUSH_ENABLE_ALWAYS 0x0080

// ---- Extended check box and extended push button of an item ----
typedef struct _EXTCHKBOX {
  WORD cbSize;
  WORD Flags;  // ECBF_...
  LPTSTR pTitle;
  LPTSTR pSeparator;
  LPTSTR pCheckedName;
  ULONG_PTR IconID;
  WORD wReserved[4];
  ULONG_PTR dwReserved[2];
} EXTCHKBOX, *PEXTCHKBOX;

#define ECBF_CHECKNAME_AT_FRONT 0x0001
#define ECBF_CHECKNAME_ONLY_ENABLED 0x0002
#define ECBF_ICONID_AS_HICON 0x0004
#define ECBF_MASK 0x0007

typedef struct _EXTPUSH {
  WORD cbSize;
  WORD Flags;  // EPF_...
  LPTSTR pTitle;
  union {
    DLGPROC DlgProc;
    FARPROC pfnCallBack;
  };
  ULONG_PTR IconID;
  union {
    WORD DlgTemplateID;
    HANDLE hDlgTemplate;
  };
  ULONG_PTR dwReserved[3];
} EXTPUSH, *PEXTPUSH;

#define EPF_PUSH_TYPE_DLGPROC 0x0001
#define EPF_INCL_SETUP_TITLE 0x0002
#define EPF_NO_DOT_DOT_DOT 0x0004
#define EPF_ICONID_AS_HICON 0x0008
#define EPF_OVERLAY_WARNING_ICON 0x0010
#define EPF_OVERLAY_STOP_ICON 0x0020
#define EPF_OVERLAY_NO_ICON 0x0040
#define EPF_USE_HDLGTEMPLATE 0x0080

// ---- OPTITEM: one item of the sheet's tree ----
// An item without an OPTTYPE (`pOptType` null) is a group header; its `Sel` is then its icon id.
typedef struct _OPTITEM {
  WORD cbSize;
  BYTE Level;  // level in the tree, 1 at the top
  BYTE DlgPageIdx;
  DWORD Flags;         // OPTIF_...
  ULONG_PTR UserData;  // the caller's own value (an item identifier)
  LPTSTR pName;        // caption
  union {
    LONG Sel;     // choice index, or the number of an up-down / track bar / scroll bar
    LPTSTR pSel;  // text of an edit box
  };
  union {
    PEXTCHKBOX pExtChkBox;
    PEXTPUSH pExtPush;
  };
  POPTTYPE pOptType;
  DWORD HelpIndex;
  BYTE DMPubID;  // DMPUB_...
  BYTE UserItemID;
  WORD wReserved;
  POIEXT pOIExt;
  ULONG_PTR dwReserved[3];
} OPTITEM, *POPTITEM;

#define OPTIF_COLLAPSE 0x00000001L
#define OPTIF_HIDE 0x00000002L
#define OPTIF_CALLBACK 0x00000004L
#define OPTIF_CHANGED 0x00000008L
#define OPTIF_CHANGEONCE 0x00000010L
#define OPTIF_DISABLED 0x00000020L
#define OPTIF_ECB_CHECKED 0x00000040L
#define OPTIF_EXT_HIDE 0x00000080L
#define OPTIF_EXT_DISABLED 0x00000100L
#define OPTIF_SEL_AS_HICON 0x00000200L
#define OPTIF_EXT_IS_EXTPUSH 0x00000400L
#define OPTIF_NO_GROUPBOX_NAME 0x00000800L
#define OPTIF_OVERLAY_WARNING_ICON 0x00001000L
#define OPTIF_OVERLAY_STOP_ICON 0x00002000L
#define OPTIF_OVERLAY_NO_ICON 0x00004000L
#define OPTIF_INITIAL_TVITEM 0x00008000L
#define OPTIF_HAS_POIEXT 0x00010000L
#define OPTIF_MASK 0x0001FFFFL

// Public device-mode ids of items (OPTITEM.DMPubID).
#define DMPUB_NONE 0
#define DMPUB_FIRST 1
#define DMPUB_ORIENTATION 1
#define DMPUB_SCALE 2
#define DMPUB_COPIES_COLLATE 3
#define DMPUB_DEFSOURCE 4
#define DMPUB_PRINTQUALITY 5
#define DMPUB_COLOR 6
#define DMPUB_DUPLEX 7
#define DMPUB_TTOPTION 8
#define DMPUB_FORMNAME 9
#define DMPUB_ICMMETHOD 10
#define DMPUB_ICMINTENT 11
#define DMPUB_MEDIATYPE 12
#define DMPUB_DITHERTYPE 13
#define DMPUB_OUTPUTBIN 14
#define DMPUB_QUALITY 15
#define DMPUB_NUP 16
#define DMPUB_PAGEORDER 17
#define DMPUB_LAST 17
#define DMPUB_OEM_PAPER_ITEM 97
#define DMPUB_OEM_GRAPHIC_ITEM 98
#define DMPUB_OEM_ROOT_ITEM 99
#define DMPUB_USER 100

// ---- Callback parameter ----
typedef struct _CPSUICBPARAM {
  WORD cbSize;
  WORD Reason;        // CPSUICB_REASON_...
  HWND hDlg;          // the sheet page's window
  POPTITEM pOptItem;  // the sheet's items
  WORD cOptItem;
  WORD Flags;
  POPTITEM pCurItem;  // the item the reason concerns
  union {
    LONG OldSel;
    LPTSTR pOldSel;
  };
  ULONG_PTR UserData;  // COMPROPSHEETUI.UserData
  ULONG_PTR Result;    // set by the callback for CPSUICB_REASON_APPLYNOW
} CPSUICBPARAM, *PCPSUICBPARAM;

typedef LONG(CALLBACK* _CPSUICALLBACK)(PCPSUICBPARAM pCPSUICBParam);

#define CPSUICB_REASON_SEL_CHANGED 0
#define CPSUICB_REASON_PUSHBUTTON 1
#define CPSUICB_REASON_ECB_CHANGED 2
#define CPSUICB_REASON_DLGPROC 3
#define CPSUICB_REASON_UNDO_CHANGES 4
#define CPSUICB_REASON_EXTPUSH 5
#define CPSUICB_REASON_APPLYNOW 6
#define CPSUICB_REASON_OPTITEM_SETFOCUS 7
#define CPSUICB_REASON_ITEMS_REVERTED 8
#define CPSUICB_REASON_ABOUT 9
#define CPSUICB_REASON_SETACTIVE 10
#define CPSUICB_REASON_KILLACTIVE 11

#define CPSUICB_ACTION_NONE 0
#define CPSUICB_ACTION_OPTIF_CHANGED 1
#define CPSUICB_ACTION_REINIT_ITEMS 2
#define CPSUICB_ACTION_NO_APPLY_EXIT 3
#define CPSUICB_ACTION_ITEMS_APPLIED 4

// ---- Dialog page of a sheet (pDlgPage may also be one of the CPSUI_PDLGPAGE_... values) ----
struct _DLGPAGE {
  WORD cbSize;
  WORD Flags;
  DLGPROC DlgProc;
  LPTSTR pTabName;
  ULONG_PTR IconID;
  union {
    WORD DlgTemplateID;
    HANDLE hDlgTemplate;
  };
};

#define CPSUI_PDLGPAGE_DEFAULT ((PDLGPAGE)(ULONG_PTR)0)
#define CPSUI_PDLGPAGE_DOCPROP ((PDLGPAGE)(ULONG_PTR)1)
#define CPSUI_PDLGPAGE_ADVDOCPROP ((PDLGPAGE)(ULONG_PTR)2)
#define CPSUI_PDLGPAGE_PRINTERPROP ((PDLGPAGE)(ULONG_PTR)3)
#define CPSUI_PDLGPAGE_TREEVIEWONLY ((PDLGPAGE)(ULONG_PTR)4)
#define CPSUI_PDLGPAGE_MAX ((PDLGPAGE)(ULONG_PTR)4)

// ---- COMPROPSHEETUI: the description of one sheet ----
typedef struct _COMPROPSHEETUI {
  WORD cbSize;
  WORD Flags;             // CPSUIF_...
  HINSTANCE hInstCaller;  // module whose string table resolves the item texts below 0x10000
  LPTSTR pCallerName;
  ULONG_PTR UserData;  // handed back in every CPSUICBPARAM
  LPTSTR pHelpFile;
  _CPSUICALLBACK pfnCallBack;
  POPTITEM pOptItem;
  PDLGPAGE pDlgPage;
  WORD cOptItem;
  WORD cDlgPage;
  ULONG_PTR IconID;
  LPTSTR pOptItemName;
  WORD CallerVersion;
  WORD OptItemVersion;
  ULONG_PTR dwReserved[4];
} COMPROPSHEETUI, *PCOMPROPSHEETUI;

// Without CPSUIF_UPDATE_PERMISSION the user can change nothing and apply nothing.
#define CPSUIF_UPDATE_PERMISSION 0x0001
#define CPSUIF_ICONID_AS_HICON 0x0002
#define CPSUIF_ABOUT_CALLBACK 0x0004

// ---- Entry-point protocol (PFNPROPSHEETUI) ----
// pfnComPropSheet(hComPropSheet, Function, lParam1, lParam2). For CPSFUNC_ADD_PCOMPROPSHEETUI,
// lParam1 is the COMPROPSHEETUI and lParam2 a LONG* that receives the number of pages added, or an
// ERR_CPSUI_... code; the result is a nonzero page handle, or 0 when the sheet was refused.
typedef LONG_PTR(CALLBACK* PFNCOMPROPSHEET)(HANDLE hComPropSheet, UINT Function, LPARAM lParam1,
                                            LPARAM lParam2);

#define CPSFUNC_ADD_HPROPSHEETPAGE 0
#define CPSFUNC_ADD_PROPSHEETPAGEW 1
#define CPSFUNC_ADD_PCOMPROPSHEETUIA 2
#define CPSFUNC_ADD_PCOMPROPSHEETUIW 3
#define CPSFUNC_ADD_PFNPROPSHEETUIA 4
#define CPSFUNC_ADD_PFNPROPSHEETUIW 5
#define CPSFUNC_DELETE_HCOMPROPSHEET 6
#define CPSFUNC_SET_HSTARTPAGE 7
#define CPSFUNC_GET_PAGECOUNT 8
#define CPSFUNC_SET_RESULT 9
#define CPSFUNC_ADD_PCOMPROPSHEETUI CPSFUNC_ADD_PCOMPROPSHEETUIW

typedef struct _PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;  // PROPSHEETUI_REASON_...
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;   // DEVICEPROPERTYHEADER* or DOCUMENTPROPERTYHEADER*
  ULONG_PTR UserData;  // set by the entry point at INIT, handed back unchanged afterwards
  ULONG_PTR Result;    // set by the entry point (CPSUI_OK / CPSUI_CANCEL)
} PROPSHEETUI_INFO, *PPROPSHEETUI_INFO;

#define PROPSHEETUI_INFO_VERSION 0x0100
#define PSUIINFO_UNICODE 0x0001

// The entry point: LONG fn(PROPSHEETUI_INFO*, LPARAM). lParam is the header at INIT, a
// PROPSHEETUI_INFO_HEADER* at GET_INFO_HEADER, a SETRESULT_INFO* at SET_RESULT and, at DESTROY,
// nonzero when the sheet was accepted. A result above 0 is success.
typedef LONG(CALLBACK* PFNPROPSHEETUI)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);

#define PROPSHEETUI_REASON_INIT 0
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1
#define PROPSHEETUI_REASON_DESTROY 2
#define PROPSHEETUI_REASON_SET_RESULT 3
#define PROPSHEETUI_REASON_GET_ICON 4

typedef struct _PROPSHEETUI_INFO_HEADER {
  WORD cbSize;
  WORD Flags;  // PSUIHDRF_...
  LPTSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  union {
    HICON hIcon;
    ULONG_PTR IconID;
  };
} PROPSHEETUI_INFO_HEADER, *PPROPSHEETUI_INFO_HEADER;

#define PSUIHDRF_OBSOLETE 0x0001
#define PSUIHDRF_NOAPPLYNOW 0x0002
#define PSUIHDRF_PROPTITLE 0x0004
#define PSUIHDRF_USEHICON 0x0008
#define PSUIHDRF_DEFTITLE 0x0010
#define PSUIHDRF_EXACT_PTITLE 0x0020

typedef struct _SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;
  LRESULT Result;  // CPSUI_OK when the user accepted the sheet, else CPSUI_CANCEL
} SETRESULT_INFO, *PSETRESULT_INFO;

#define CPSUI_CANCEL 0
#define CPSUI_OK 1
#define CPSUI_RESTARTWINDOWS 2
#define CPSUI_REBOOTSYSTEM 3

// ---- Property headers of the print subsystem ----
typedef struct _DEVICEPROPERTYHEADER {
  WORD cbSize;
  WORD Flags;  // DPS_...
  HANDLE hPrinter;
  LPTSTR pszPrinterName;
} DEVICEPROPERTYHEADER, *PDEVICEPROPERTYHEADER;

#define DPS_NOPERMISSION 0x0001

typedef struct _DOCUMENTPROPERTYHEADER {
  WORD cbSize;
  WORD Reserved;
  HANDLE hPrinter;
  LPTSTR pszPrinterName;
  PDEVMODEW pdmIn;
  PDEVMODEW pdmOut;
  DWORD cbOut;
  DWORD fMode;  // DM_UPDATE, DM_COPY, DM_PROMPT, DM_MODIFY, DM_NOPERMISSION, ...
} DOCUMENTPROPERTYHEADER, *PDOCUMENTPROPERTYHEADER;

#ifndef DM_ADVANCED
#define DM_ADVANCED 0x10
#endif
#ifndef DM_NOPERMISSION
#define DM_NOPERMISSION 0x20
#endif
#ifndef DM_USER_DEFAULT
#define DM_USER_DEFAULT 0x40
#endif

// ---- Error results of the common UI (negative) ----
#define ERR_CPSUI_GETLASTERROR (-1)
#define ERR_CPSUI_ALLOCMEM_FAILED (-2)
#define ERR_CPSUI_INVALID_PDATA (-3)
#define ERR_CPSUI_INVALID_LPARAM (-4)
#define ERR_CPSUI_NULL_HINST (-5)
#define ERR_CPSUI_NULL_CALLERNAME (-6)
#define ERR_CPSUI_NULL_OPTITEMNAME (-7)
#define ERR_CPSUI_NO_PROPSHEETPAGE (-8)
#define ERR_CPSUI_INVALID_PDLGPAGE (-13)
#define ERR_CPSUI_NULL_POPTITEM (-18)
#define ERR_CPSUI_INVALID_OPTITEM_CBSIZE (-19)
#define ERR_CPSUI_INVALID_OPTTYPE_CBSIZE (-20)
#define ERR_CPSUI_INVALID_OPTTYPE_COUNT (-21)
#define ERR_CPSUI_NULL_POPTPARAM (-22)
#define ERR_CPSUI_INVALID_OPTPARAM_CBSIZE (-23)
#define ERR_CPSUI_INVALID_TVOT_TYPE (-34)
#define ERR_CPSUI_INVALID_PUSHBUTTON_TYPE (-38)
#define ERR_CPSUI_INTERNAL_ERROR (-10000)
#define ERR_CPSUI_FUNCTION_NOT_SUPPORTED (-9999)

// ---- Ids of the common UI's own texts (IDS_CPSUI_...) ----
#define IDS_CPSUI_STRID_FIRST 64700
#define IDS_CPSUI_SETUP 64700
#define IDS_CPSUI_MORE 64701
#define IDS_CPSUI_CHANGE 64702
#define IDS_CPSUI_OPTION 64703
#define IDS_CPSUI_PROPERTIES 64713
#define IDS_CPSUI_DEFAULTDOCUMENT 64714
#define IDS_CPSUI_DOCUMENT 64715
#define IDS_CPSUI_ADVANCEDOCUMENT 64716
#define IDS_CPSUI_PRINTER 64717
#define IDS_CPSUI_AUTOSELECT 64718
#define IDS_CPSUI_PAPER_OUTPUT 64719
#define IDS_CPSUI_GRAPHIC 64720
#define IDS_CPSUI_OPTIONS 64721
#define IDS_CPSUI_ADVANCED 64722
#define IDS_CPSUI_FALSE 64726
#define IDS_CPSUI_TRUE 64727
#define IDS_CPSUI_NO 64728
#define IDS_CPSUI_YES 64729
#define IDS_CPSUI_OFF 64730
#define IDS_CPSUI_ON 64731
#define IDS_CPSUI_DEFAULT 64732
#define IDS_CPSUI_ERROR 64733
#define IDS_CPSUI_NONE 64734
#define IDS_CPSUI_ORIENTATION 64738
#define IDS_CPSUI_SCALING 64739
#define IDS_CPSUI_NUM_OF_COPIES 64740
#define IDS_CPSUI_SOURCE 64741
#define IDS_CPSUI_PRINTQUALITY 64742
#define IDS_CPSUI_RESOLUTION 64743
#define IDS_CPSUI_COLOR_APPERANCE 64744
#define IDS_CPSUI_DUPLEX 64745
#define IDS_CPSUI_TTOPTION 64746
#define IDS_CPSUI_FORMNAME 64747
#define IDS_CPSUI_ICM 64748
#define IDS_CPSUI_ICMMETHOD 64749
#define IDS_CPSUI_ICMINTENT 64750
#define IDS_CPSUI_MEDIA 64751
#define IDS_CPSUI_DITHERING 64752
#define IDS_CPSUI_PORTRAIT 64753
#define IDS_CPSUI_LANDSCAPE 64754

// ---- Ids of the common UI's own icons (IDI_CPSUI_...) ----
#define IDI_CPSUI_ICONID_FIRST 64000
#define IDI_CPSUI_EMPTY 64000
#define IDI_CPSUI_SEL_NONE 64001
#define IDI_CPSUI_WARNING 64002
#define IDI_CPSUI_NO 64003
#define IDI_CPSUI_YES 64004
#define IDI_CPSUI_FALSE 64005
#define IDI_CPSUI_TRUE 64006
#define IDI_CPSUI_OFF 64007
#define IDI_CPSUI_ON 64008
#define IDI_CPSUI_PAPER_OUTPUT 64009
#define IDI_CPSUI_ENVELOPE 64010
#define IDI_CPSUI_PORTRAIT 64022
#define IDI_CPSUI_LANDSCAPE 64023
#define IDI_CPSUI_ROT_LAND 64024
#define IDI_CPSUI_AUTOSEL 64025
#define IDI_CPSUI_PAPER_TRAY 64026
#define IDI_CPSUI_PAPER_TRAY2 64027
#define IDI_CPSUI_PAPER_TRAY3 64028
#define IDI_CPSUI_TRANSPARENT 64029
#define IDI_CPSUI_COLLATE 64030
#define IDI_CPSUI_DUPLEX_NONE 64031
#define IDI_CPSUI_RES_DRAFT 64034
#define IDI_CPSUI_RES_LOW 64035
#define IDI_CPSUI_RES_MEDIUM 64036
#define IDI_CPSUI_RES_HIGH 64037
#define IDI_CPSUI_RES_PRESENTATION 64038
#define IDI_CPSUI_MONO 64039
#define IDI_CPSUI_COLOR 64040
#define IDI_CPSUI_DITHER_NONE 64041
#define IDI_CPSUI_DITHER_COARSE 64042
#define IDI_CPSUI_DITHER_FINE 64043
#define IDI_CPSUI_DITHER_LINEART 64044
#define IDI_CPSUI_SCALING 64045
#define IDI_CPSUI_COPY 64046
#define IDI_CPSUI_HTCLRADJ 64047
#define IDI_CPSUI_HALFTONE_SETUP 64048
#define IDI_CPSUI_WATERMARK 64049
#define IDI_CPSUI_ERROR 64050
#define IDI_CPSUI_ICM_OPTION 64051
#define IDI_CPSUI_ICM_METHOD 64052
#define IDI_CPSUI_ICM_INTENT 64053
#define IDI_CPSUI_STD_FORM 64054
#define IDI_CPSUI_OUTBIN 64055
#define IDI_CPSUI_OUTPUT 64056
#define IDI_CPSUI_GRAPHIC 64057
#define IDI_CPSUI_ADVANCE 64058
#define IDI_CPSUI_DOCUMENT 64059
#define IDI_CPSUI_DEVICE 64060
#define IDI_CPSUI_DEVICE2 64061
#define IDI_CPSUI_PRINTER 64062
#define IDI_CPSUI_PRINTER2 64063
#define IDI_CPSUI_PRINTER3 64064
#define IDI_CPSUI_PRINTER4 64065
#define IDI_CPSUI_OPTION 64066
#define IDI_CPSUI_OPTION2 64067

KV_BEGIN_C

// Opens a property sheet the way the print subsystem does: calls pfnPropSheetUI for
// PROPSHEETUI_REASON_INIT (lParam as the header) and GET_INFO_HEADER, lets the thread's front end
// (platform/ui/frontend.h) act on the sheet until it is accepted or cancelled, then calls
// SET_RESULT and DESTROY. Returns CPSUI_OK or CPSUI_CANCEL, or a negative ERR_CPSUI_... when the
// sheet could not be opened; *pResult, when given, receives PROPSHEETUI_INFO.Result as the entry
// point left it.
KV_API LONG WINAPI CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI,
                                          LPARAM lParam, LPDWORD pResult);

KV_END_C
