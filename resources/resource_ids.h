// Ids of the resource module's strings, dialogs, menus and pictures, shared by the resource script
// (resources/qzresen.rc) and the C++ code. resources/INVENTORY.md says what each is. The build fails
// when code names an id here that the module lacks; named pictures and cursors ("IDB_SPLASH") are
// named by text in the code and are not defined here.
#pragma once

// The application's title, the caption of its plain boxes.
#define IDS_APP_TITLE 57344

// Start-up.
#define IDS_START_COLOR_DEPTH 61114
#define IDS_START_OLE_FAILED 61124
#define IDS_START_WIZARD_FAILED 61174

// Shut-down questions.
#define IDS_EXIT_DURING_CALL 61115
#define IDS_EXIT_CONFIRM 61167

// Main dialog notices.
#define IDS_MAIN_CANNOT_CREATE 61169
#define IDS_MAIN_NO_MINIMIZE_IN_ALBUM 61173
#define IDS_CAMERA_DIALOG_OPEN 61130
#define IDS_CAMERA_DIALOG_OPEN_OFFER 61183
#define IDS_SPEED_DIAL_EMPTY 61175
#define IDS_CALL_STOP_VIDEO 61137
#define IDS_DIRECTORY_DISABLED 61144
#define IDS_LINE_QUALITY_LOW 61162

// Field validation messages.
#define IDS_VALIDATE_EMPTY_OR_BAD 62171
#define IDS_VALIDATE_NO_AT_SIGN 62172
#define IDS_VALIDATE_TOO_LONG 62174
