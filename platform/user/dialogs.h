// Dialogs from templates, the standard controls, the dialog manager's keyboard interface and scroll bars.
//
// A dialog is a window of the class "#32770" (or the template's own class) whose procedure is DefDlgProcA;
// it calls the caller's dialog procedure first. Templates (standard and extended) are read within their
// bytes; dialog units map to pixels with base units fixed at 6 x 13, whatever face draws the text. The
// standard controls ("STATIC", "BUTTON", "EDIT", "LISTBOX", "COMBOBOX", "SCROLLBAR") are global classes
// of the system, there from the first window on; each paints itself through BeginPaint with the font it
// was given (WM_SETFONT), asks its parent for colours (WM_CTLCOLOR*) and reports through WM_COMMAND.
// Typed characters reach an edit control only as WM_CHAR, one at a time and before they change its
// text, so a subclass that filters WM_CHAR sees every keystroke.
#pragma once

#include <vector>

#include "user/user.h"

#ifndef MAKEWPARAM
// MAKELONG gives a signed 32-bit value, so widening it straight to 64 bits would copy a set top
// bit upwards. Going through DWORD first keeps the upper half zero: words 1 and 0x8000 give
// 0x80000001, not 0xFFFFFFFF80000001.
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#endif
#ifndef MAKELPARAM
// LPARAM is signed, yet the DWORD step still keeps the result non-negative: two words of 0xFFFF
// give 4294967295, not -1. Code that packs negative coordinates must take each word back out and
// cast it to short.
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#endif

// GetDlgItem's error when no child has the id.
inline constexpr LONG ERROR_CONTROL_ID_NOT_FOUND = 1421;

using DLGPROC = INT_PTR (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Messages of dialogs and controls.
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_DELETEITEM = 0x002D;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
// The low word of wParam holds an SB_ code from SB_LINEUP to SB_ENDSCROLL, and the high word holds
// the thumb's position for the two thumb codes. That leaves 16 bits for the position, so a larger
// range has to be read with GetScrollInfo and SIF_TRACKPOS.
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
// The WM_CTLCOLOR numbers run without a gap from here to WM_CTLCOLORSTATIC (0x0132 to 0x0138), so
// one range test recognises the family.
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
// Numbers from WM_USER up belong to the window class that receives them, so this one and
// DM_SETDEFID have this meaning for dialogs alone. Sent to a window of another class, the same
// number may mean something else.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
// Marks the high word of DM_GETDEFID's answer when the dialog has a default button, whose id is
// then the low word: id 1 gives 0x534B0001. Test the high word before using the low one, since an
// answer of 0 means there is no default.
inline constexpr WORD DC_HASDEFID = 0x534B;

// Extra bytes of a dialog window and what they hold.
inline constexpr int DLGWINDOWEXTRA = 30;
// A dialog procedure answers just handled or not handled. To give a message a real result, it
// stores the value at this offset with SetWindowLongPtr and then returns TRUE.
inline constexpr int DWLP_MSGRESULT = 0;
// The offsets step by 8 because each slot holds a 64-bit value or pointer. The three slots end at
// byte 24, inside the 30 bytes of DLGWINDOWEXTRA; a class of its own that relies on DefDlgProcA
// must reserve at least that many.
inline constexpr int DWLP_DLGPROC = 8;
inline constexpr int DWLP_USER = 16;

// Dialog styles.
inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_SYSMODAL = 0x0002;
inline constexpr DWORD DS_LOCALEDIT = 0x0020;
// This bit changes the template's layout, not just its look: font data follows the title when it
// is set. Code that builds a template must keep the bit and the data in step, or the first control
// will be read from the wrong place.
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_NOIDLEMSG = 0x0100;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_CENTERMOUSE = 0x1000;
inline constexpr DWORD DS_CONTEXTHELP = 0x2000;
// Two bits together, 0x48. Compare with (style & DS_SHELLFONT) == DS_SHELLFONT, because a plain
// non-zero test also accepts a template with DS_SETFONT alone.
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
// Same bit as DLGC_WANTALLKEYS, so an answer cannot tell the two apart.
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// Command ids of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;
// Template items keep their id in a WORD, where -1 becomes 0xFFFF (65535). Labels commonly share
// this id, so a control that must be found by id needs one of its own.
inline constexpr int IDC_STATIC = -1;

// Owner draw.
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
// The ODA_ values go into DRAWITEMSTRUCT's itemAction and say why drawing is asked for; the ODS_
// values go into itemState and say how the item should look. Both are bit sets, so test them with
// & and not with ==.
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_DEFAULT = 0x0020;

// Static controls.
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_BLACKRECT = 0x0004;
inline constexpr DWORD SS_GRAYRECT = 0x0005;
inline constexpr DWORD SS_WHITERECT = 0x0006;
inline constexpr DWORD SS_BLACKFRAME = 0x0007;
inline constexpr DWORD SS_GRAYFRAME = 0x0008;
inline constexpr DWORD SS_WHITEFRAME = 0x0009;
inline constexpr DWORD SS_SIMPLE = 0x000B;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_OWNERDRAW = 0x000D;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_ETCHEDHORZ = 0x0010;
inline constexpr DWORD SS_ETCHEDVERT = 0x0011;
inline constexpr DWORD SS_ETCHEDFRAME = 0x0012;
// The types under this mask are numbers, not flags. SS_ICON (3) has the bits of both SS_CENTER (1)
// and SS_RIGHT (2), so style & SS_ICON is non-zero for centred text too. Mask first, then compare
// for equality.
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr WORD STN_CLICKED = 0;
inline constexpr WORD STN_DBLCLK = 1;
inline constexpr WORD STN_ENABLE = 2;
inline constexpr WORD STN_DISABLE = 3;
// IMAGE_BITMAP and IMAGE_ICON go in wParam of STM_SETIMAGE and BM_SETIMAGE to say what kind of
// handle lParam carries.
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;

// Buttons.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_USERBUTTON = 0x0008;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_PUSHBOX = 0x000A;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
// Button types are numbers as well: BS_AUTOCHECKBOX (3) contains the bit of BS_DEFPUSHBUTTON (1).
// A style of 0x50010009 masks to 9, BS_AUTORADIOBUTTON. Replace the whole masked field when
// changing a type; OR-ing a new type in would mix the two.
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_LEFTTEXT = 0x0020;
// Zero, so it cannot be tested for: a button shows text when neither BS_ICON nor BS_BITMAP is set.
inline constexpr DWORD BS_TEXT = 0x0000;
inline constexpr DWORD BS_ICON = 0x0040;
inline constexpr DWORD BS_BITMAP = 0x0080;
inline constexpr DWORD BS_LEFT = 0x0100;
inline constexpr DWORD BS_RIGHT = 0x0200;
// Equals BS_LEFT | BS_RIGHT, so the horizontal alignment must be masked with 0x0300 and compared.
// Testing BS_LEFT alone would also match a centred button.
inline constexpr DWORD BS_CENTER = 0x0300;
inline constexpr DWORD BS_TOP = 0x0400;
inline constexpr DWORD BS_BOTTOM = 0x0800;
// Follows the same pattern as BS_CENTER: BS_TOP | BS_BOTTOM, to be masked with 0x0C00 and
// compared.
inline constexpr DWORD BS_VCENTER = 0x0C00;
inline constexpr DWORD BS_PUSHLIKE = 0x1000;
inline constexpr DWORD BS_MULTILINE = 0x2000;
inline constexpr DWORD BS_NOTIFY = 0x4000;
inline constexpr DWORD BS_FLAT = 0x8000;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT BST_UNCHECKED = 0x0000;
inline constexpr UINT BST_CHECKED = 0x0001;
inline constexpr UINT BST_INDETERMINATE = 0x0002;
// BM_GETSTATE adds this bit and BST_FOCUS to the check state in the low two bits. A checked box
// that is pressed and has the focus reads 1 | 4 | 8 = 0x0D, so mask with 3 before comparing with
// BST_CHECKED.
inline constexpr UINT BST_PUSHED = 0x0004;
inline constexpr UINT BST_FOCUS = 0x0008;
// Notification codes travel in the high word of WM_COMMAND's wParam, with the control's id in the
// low word. As this code is 0, a click on IDOK arrives as plain 1, the same wParam as a menu
// command with that id; lParam, the control's window, tells them apart.
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_PAINT = 1;
inline constexpr WORD BN_HILITE = 2;
inline constexpr WORD BN_UNHILITE = 3;
inline constexpr WORD BN_DISABLE = 4;
inline constexpr WORD BN_DOUBLECLICKED = 5;
inline constexpr WORD BN_SETFOCUS = 6;
inline constexpr WORD BN_KILLFOCUS = 7;

// Edit controls.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_OEMCONVERT = 0x0400;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;
// The answer packs start and end into two 16-bit words, so positions above 65535 do not fit. For
// long text, pass pointers in wParam and lParam and read the positions there.
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_GETRECT = 0x00B2;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_GETLINECOUNT = 0x00BA;
inline constexpr UINT EM_LINEINDEX = 0x00BB;
// wParam is a character index, not a line number. To measure line n, first turn n into an index
// with EM_LINEINDEX.
inline constexpr UINT EM_LINELENGTH = 0x00C1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
// The buffer's first WORD must hold its size before the call, and the copied line gets no
// terminating zero. The caller has to add one at the returned length.
inline constexpr UINT EM_GETLINE = 0x00C4;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_LINEFROMCHAR = 0x00C9;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x00CE;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
// Comes before the changed text is drawn, whereas EN_CHANGE comes after it, although this number
// is the higher one.
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_ERRSPACE = 0x0500;
inline constexpr WORD EN_MAXTEXT = 0x0501;
inline constexpr WORD EN_HSCROLL = 0x0601;
inline constexpr WORD EN_VSCROLL = 0x0602;

// List boxes.
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_NOREDRAW = 0x0004;
inline constexpr DWORD LBS_MULTIPLESEL = 0x0008;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_USETABSTOPS = 0x0080;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD LBS_WANTKEYBOARDINPUT = 0x0400;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
inline constexpr DWORD LBS_DISABLENOSCROLL = 0x1000;
inline constexpr DWORD LBS_NOSEL = 0x4000;
// Window styles can be mixed in because class styles use the low 16 bits and these WS_ bits lie
// above them; the total is 0x00A00003. Masking a style to its low word would drop the scroll bar
// and the border.
inline constexpr DWORD LBS_STANDARD = LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_SELECTSTRING = 0x018C;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMRECT = 0x0198;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_SETITEMHEIGHT = 0x01A0;
inline constexpr UINT LB_GETITEMHEIGHT = 0x01A1;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr UINT LB_ITEMFROMPOINT = 0x01A9;
inline constexpr LRESULT LB_OKAY = 0;
// Negative, so keep the answer in a signed type: held in an unsigned variable, it passes a test
// such as index >= 0 and looks like a huge index.
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_ERRSPACE = -2;
// The cast makes this 0xFFFE (65534). It matches the high word of wParam, but comparing it with an
// int of -2 fails.
inline constexpr WORD LBN_ERRSPACE = static_cast<WORD>(-2);
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr WORD LBN_SELCANCEL = 3;
inline constexpr WORD LBN_SETFOCUS = 4;
inline constexpr WORD LBN_KILLFOCUS = 5;

// Combo boxes.
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
// Equals CBS_SIMPLE | CBS_DROPDOWN, so the kind of combo box is a two-bit number. Mask the style
// with 3 and compare; a test for the CBS_DROPDOWN bit also matches this kind.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_OEMCONVERT = 0x0080;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;
inline constexpr DWORD CBS_DISABLENOSCROLL = 0x0800;
inline constexpr DWORD CBS_UPPERCASE = 0x2000;
inline constexpr DWORD CBS_LOWERCASE = 0x4000;
inline constexpr UINT CB_GETEDITSEL = 0x0140;
inline constexpr UINT CB_LIMITTEXT = 0x0141;
inline constexpr UINT CB_SETEDITSEL = 0x0142;
// Combo and list box messages do not lie a fixed distance apart: adding a string is 0x0143 here
// and 0x0180 there (0x3D apart), deleting one is 0x0144 and 0x0182 (0x3E). Code that forwards one
// set to the other has to map them one by one.
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0152;
inline constexpr UINT CB_SETITEMHEIGHT = 0x0153;
inline constexpr UINT CB_GETITEMHEIGHT = 0x0154;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr LRESULT CB_OKAY = 0;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr LRESULT CB_ERRSPACE = -2;
// 0xFFFF, which matches neither the list box's LBN_ERRSPACE (0xFFFE) nor the low word of
// CB_ERRSPACE (-2).
inline constexpr WORD CBN_ERRSPACE = static_cast<WORD>(-1);
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_DBLCLK = 2;
// From 3 on the numbers part from the list box's: 3 is LBN_SELCANCEL there, and its focus codes
// are 4 and 5. A handler shared by both kinds of control must know which one sent the code.
inline constexpr WORD CBN_SETFOCUS = 3;
inline constexpr WORD CBN_KILLFOCUS = 4;
inline constexpr WORD CBN_EDITCHANGE = 5;
inline constexpr WORD CBN_EDITUPDATE = 6;
inline constexpr WORD CBN_DROPDOWN = 7;
inline constexpr WORD CBN_CLOSEUP = 8;
inline constexpr WORD CBN_SELENDOK = 9;
inline constexpr WORD CBN_SELENDCANCEL = 10;

// Scroll bars.
inline constexpr DWORD SBS_HORZ = 0x0000;
inline constexpr DWORD SBS_VERT = 0x0001;
// SB_HORZ to SB_BOTH choose a bar for the scroll functions, while the WORD values below them are
// actions reported in scroll messages. The numbers overlap (SB_VERT and SB_LINEDOWN are both 1),
// so the compiler will not catch one being used for the other.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr int SB_BOTH = 3;
inline constexpr WORD SB_LINEUP = 0;
// The horizontal names repeat the vertical values, so one switch can serve both directions, but it
// may list just one name of a pair; having both SB_LINEUP and SB_LINELEFT as cases does not
// compile.
inline constexpr WORD SB_LINELEFT = 0;
inline constexpr WORD SB_LINEDOWN = 1;
inline constexpr WORD SB_LINERIGHT = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGELEFT = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_PAGERIGHT = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_TOP = 6;
inline constexpr WORD SB_LEFT = 6;
inline constexpr WORD SB_BOTTOM = 7;
inline constexpr WORD SB_RIGHT = 7;
inline constexpr WORD SB_ENDSCROLL = 8;
inline constexpr UINT SIF_RANGE = 0x0001;
inline constexpr UINT SIF_PAGE = 0x0002;
inline constexpr UINT SIF_POS = 0x0004;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
inline constexpr UINT SIF_TRACKPOS = 0x0010;
// 0x17: SIF_DISABLENOSCROLL is left out because it is an instruction for setting a bar and not a
// value to read. Add it separately where an unneeded bar should be disabled and not hidden.
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
inline constexpr UINT SBM_SETPOS = 0x00E0;
inline constexpr UINT SBM_GETPOS = 0x00E1;
inline constexpr UINT SBM_SETRANGE = 0x00E2;
inline constexpr UINT SBM_GETRANGE = 0x00E3;
inline constexpr UINT SBM_SETRANGEREDRAW = 0x00E6;
inline constexpr UINT SBM_SETSCROLLINFO = 0x00E9;
inline constexpr UINT SBM_GETSCROLLINFO = 0x00EA;

// The templates' binary layout (2-byte packing, as written by the resource compiler).
#pragma pack(push, 2)
struct DLGTEMPLATE {
  // An extended template has a different header, with the words 1 and 0xFFFF in these four bytes.
  // Read as a style they give 0xFFFF0001, so the two forms must be told apart before any field
  // here is used.
  DWORD style;
  DWORD dwExtendedStyle;
  // Number of DLGITEMTEMPLATE records that follow the header's strings. It must match what was
  // really written, because a reader has nothing else that marks the end of the list.
  WORD cdit;
  // Position and size are in dialog units: a quarter of the base width across and an eighth of the
  // base height down. With 6 x 13, 40 units across are 40 * 6 / 4 = 60 pixels and 16 units down
  // are 16 * 13 / 8 = 26.
  short x;
  short y;
  short cx;
  short cy;
};
// The fixed part of a control's record; its class, title and creation data follow with varying
// lengths. Each record starts on a 4-byte boundary, so a reader must round up: 18 bytes, then a
// 4-byte class, the title "A" (4 bytes) and an empty data word end at 28, while the title "Hi" (6
// bytes) ends at 30 and the next record starts at 32.
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
};
#pragma pack(pop)
// The fields add up to 18 bytes, but the DWORDs would normally round the size up to 20. The
// packing prevents that, and this check stops the build if it is lost, since the data after each
// header would then be read two bytes too far on.
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18);
using LPCDLGTEMPLATEA = const DLGTEMPLATE*;
using LPCDLGTEMPLATE = LPCDLGTEMPLATEA;

// What WM_DRAWITEM's lParam points at. The receiver paints within rcItem on hDC and must put back
// what it selected into that context before returning, because the context belongs to the sender.
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  // An index for list and combo boxes and a command id for menus. An empty list box that has the
  // focus passes -1, here 0xFFFFFFFF, so check for it before fetching the item's text.
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
// What WM_MEASUREITEM's lParam points at; the receiver answers by filling in the size fields.
// There is no window handle in it, so controls are told apart by CtlID. For fixed-height controls
// in a dialog it arrives while they are being created, before WM_INITDIALOG, so nothing set up
// there can be relied on.
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;
struct SCROLLINFO {
  // The caller sets this to sizeof(SCROLLINFO) and chooses fields in fMask before both setting and
  // getting; fields not named in the mask do not take part.
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  // With a page size, the furthest position is nMax - nPage + 1, since nMax is the last line and
  // not a count. For 100 lines with 20 visible, use 0 to 99 and a page of 20; the position then
  // ends at 80.
  UINT nPage;
  int nPos;
  int nTrackPos;
};
using LPSCROLLINFO = SCROLLINFO*;
using LPCSCROLLINFO = const SCROLLINFO*;
// 64 bytes assumes 8-byte handles: five UINTs (20), 4 bytes of padding, two handles, a RECT and
// itemData. SCROLLINFO is seven 4-byte fields, which gives 28.
static_assert(sizeof(DRAWITEMSTRUCT) == 64 && sizeof(SCROLLINFO) == 28);

// Dialogs. A template given by address is read as far as its own counts and strings reach (at most
// 256 KiB); one from a module is read within its resource's size. Creation fails (NULL, -1 for the modal
// forms) with ERROR_INVALID_DATA when the template is malformed and with the control's error when a
// control cannot be made.
HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dlgTemplate, HWND owner, DLGPROC proc,
                                LPARAM initParam);
// The dialog is modeless: the call returns while it is open, and the caller's own message loop has
// to pass messages through IsDialogMessageA for Tab, Enter and Escape to work. Close it with
// DestroyWindow; EndDialog is for the modal forms.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam);
// Runs a modal loop with the owner disabled until EndDialog; then re-enables and reactivates the owner
// and answers EndDialog's result. A WM_QUIT ends the loop too (answering 0) and is posted again.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dlgTemplate, HWND owner, DLGPROC proc,
                                LPARAM initParam);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam);
// Sets the result and lets the modal loop finish; it does not leave the calling procedure, whose
// remaining statements still run. Avoid 0 and -1 as results of your own, as they also stand for
// WM_QUIT and for failed creation.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Must not be called from a DLGPROC: it calls that procedure first, so the two would call each
// other without end. A dialog procedure returns FALSE to get the default handling.
LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// A non-zero answer means the message has been dealt with, so the loop must skip TranslateMessage
// and DispatchMessage for it; otherwise it would be handled twice.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg);
// Converts in place from dialog units to pixels: {0, 0, 40, 16} becomes {0, 0, 60, 26}. Calling it
// twice on one rectangle scales it twice.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
LONG GetDialogBaseUnits();

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
// size counts the terminating zero, so a buffer of 16 takes at most 15 characters and longer text
// is cut off.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// 0 is both a valid number and the answer for text that is no number; pass translated to tell them
// apart. isSigned decides whether a leading minus is accepted.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Clears the buttons with ids from firstId to lastId and checks checkId, so a group's ids must be
// consecutive and no other button's id may fall between them.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Moves within a group, which runs from a control with WS_GROUP up to the next one that has it,
// while GetNextDlgTabItem looks for WS_TABSTOP across the dialog. The order is that of the
// controls' creation, so moving an item in a template changes the keyboard order.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// Scroll bars: SB_CTL for a scroll-bar control, SB_HORZ or SB_VERT for the bars of a window's frame.
int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
// 0 is also a normal position, so the answer alone does not show a failure.
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw);
BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos);

// Message boxes: a modal dialog built in memory with the text, an icon place and the standard buttons.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
// Button sets are numbers: MB_YESNOCANCEL (3) contains the bits of MB_OKCANCEL and
// MB_ABORTRETRYIGNORE. Mask before comparing. MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2 is
// 0x123, one hex digit per field.
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
// Equals MB_ICONHAND | MB_ICONQUESTION, so the icon too must be masked with MB_ICONMASK and
// compared as a whole.
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFBUTTON4 = 0x00000300;
// Shifted right by 8, this field is the default button's index counted from 0: MB_DEFBUTTON3 gives
// 2, the third button.
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_HELP = 0x00004000;  // a Help button, which sends WM_HELP to the box's owner
inline constexpr UINT MB_TOPMOST = 0x00040000;
// Differs from IDRETRY (4): MB_CANCELTRYCONTINUE boxes answer this id, MB_RETRYCANCEL boxes the
// other, so a caller that changes the button set must change its test too.
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;
// What WM_HELP's lParam points at.
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
};
using LPHELPINFO = HELPINFO*;
// The value of iContextType when help is asked for a window or control; hItemHandle is then a
// window handle and iCtrlId the control's id.
inline constexpr int HELPINFO_WINDOW = 0x0001;
// The message text's control id; the icon's is 20.
inline constexpr int kMessageBoxTextId = 0xFFFF;
// Answers the id of the button pressed; Escape and WM_CLOSE give IDCANCEL where there is a Cancel button
// and IDOK in a box of OK alone, and do nothing otherwise. 0 when the box cannot be made.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// A function and not a macro, so a class member called MessageBox keeps its own name after this
// header is included. The same holds for the unsuffixed names at the end.
inline int MessageBox(HWND o, LPCSTR t, LPCSTR c, UINT type) { return MessageBoxA(o, t, c, type); }
// Sounds nothing here: each beep (its MB_ICON* type, or 0 / 0xFFFFFFFF for the default) is recorded.
BOOL MessageBeep(UINT type);

namespace qz::user {
// Registers the system's control and dialog classes once per process; the window functions call it.
void EnsureSystemClasses();
// The beeps so far, oldest first, and clearing them.
std::vector<UINT> MessageBeepRecord();
// MessageBeepRecord returns its vector by value, so a copy taken earlier stays intact when the
// record is cleared.
void ClearMessageBeepRecord();
}  // namespace qz::user

// Unsuffixed names.
inline HWND CreateDialogIndirectParam(HINSTANCE i, LPCDLGTEMPLATEA t, HWND o, DLGPROC p, LPARAM l) {
  return CreateDialogIndirectParamA(i, t, o, p, l);
}
inline HWND CreateDialogParam(HINSTANCE i, LPCSTR t, HWND o, DLGPROC p, LPARAM l) {
  return CreateDialogParamA(i, t, o, p, l);
}
// Passes 0 as the initial parameter, so WM_INITDIALOG arrives with lParam 0. A dialog procedure
// that takes a pointer from lParam needs the Param form.
inline HWND CreateDialogIndirect(HINSTANCE i, LPCDLGTEMPLATEA t, HWND o, DLGPROC p) {
  return CreateDialogIndirectParamA(i, t, o, p, 0);
}
inline HWND CreateDialog(HINSTANCE i, LPCSTR t, HWND o, DLGPROC p) { return CreateDialogParamA(i, t, o, p, 0); }
inline INT_PTR DialogBoxIndirectParam(HINSTANCE i, LPCDLGTEMPLATEA t, HWND o, DLGPROC p, LPARAM l) {
  return DialogBoxIndirectParamA(i, t, o, p, l);
}
inline INT_PTR DialogBoxParam(HINSTANCE i, LPCSTR t, HWND o, DLGPROC p, LPARAM l) {
  return DialogBoxParamA(i, t, o, p, l);
}
inline INT_PTR DialogBoxIndirect(HINSTANCE i, LPCDLGTEMPLATEA t, HWND o, DLGPROC p) {
  return DialogBoxIndirectParamA(i, t, o, p, 0);
}
// Drops the initial parameter just as CreateDialog does, but blocks until the dialog ends and
// returns its result, not a window.
inline INT_PTR DialogBox(HINSTANCE i, LPCSTR t, HWND o, DLGPROC p) { return DialogBoxParamA(i, t, o, p, 0); }
inline LRESULT DefDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefDlgProcA(h, m, w, l); }
inline BOOL IsDialogMessage(HWND h, LPMSG m) { return IsDialogMessageA(h, m); }
inline BOOL SetDlgItemText(HWND h, int id, LPCSTR t) { return SetDlgItemTextA(h, id, t); }
inline UINT GetDlgItemText(HWND h, int id, LPSTR b, int n) { return GetDlgItemTextA(h, id, b, n); }
inline LRESULT SendDlgItemMessage(HWND h, int id, UINT m, WPARAM w, LPARAM l) {
  return SendDlgItemMessageA(h, id, m, w, l);
}
