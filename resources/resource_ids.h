// Ids of the resource module's strings, dialogs, menus and pictures, shared by the resource script
// (resources/qzresen.rc) and the C++ code. resources/INVENTORY.md says what each is. The build fails
// when code names an id here that the module lacks; named pictures and cursors ("IDB_SPLASH") are
// named by text in the code and are not defined here.
#pragma once

// Field validation messages.
#define IDS_VALIDATE_EMPTY_OR_BAD 62171
#define IDS_VALIDATE_NO_AT_SIGN 62172
#define IDS_VALIDATE_TOO_LONG 62174

// The main dialog's layout template.
#define IDD_MAIN_LAYOUT 260
