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

// The menu frame's main menu and its commands.
#define IDM_MAIN_MENU 128
#define IDS_SPEED_DIAL_MENU 61180
#define IDS_SIDE_INTERNET_ONLY 61187
#define IDS_SIDE_PHONE_ONLY 61188
#define IDS_SIDE_INTERNET 61189
#define IDS_SIDE_PHONE 61190
#define IDS_MENU_FRAME_TITLE 61271
#define ID_CALL_CALL 32856
#define ID_CALL_SWITCH_TO_VIDEO 32857
#define ID_CALL_REQUEST_VIDEO 32861
#define ID_CALL_END_VIDEO 32862
#define ID_CALL_ANSWER 32867
#define ID_CALL_DECLINE 32868
#define ID_CALL_HANG_UP 32869
#define ID_SPEED_DIAL_EDIT 32842
#define ID_PRIVACY_MUTE 32852
#define ID_PRIVACY_PAUSE_VIDEO 32853
#define ID_PRIVACY_MUTE_AND_PAUSE 32854
#define ID_PRIVACY_SEND_ALL 32855
#define ID_WHO_IS_ONLINE 32976
#define ID_SIDE_INTERNET 32979
#define ID_SIDE_PHONE 32980
#define ID_EXIT 32975
#define ID_LOCAL_SIZE_SMALL 32830
#define ID_LOCAL_SIZE_LARGE 32831
#define ID_REMOTE_SIZE_SMALL 32832
#define ID_REMOTE_SIZE_MEDIUM 32833
#define ID_REMOTE_SIZE_LARGE 32834
#define ID_REMOTE_FULL_SCREEN 32835
#define ID_REMOTE_ZOOM 32836
#define ID_VIDEO_DOCKED 32837
#define ID_VIDEO_PICTURE_IN_PICTURE 32838
#define ID_SNAPSHOT_VIEW 32841
#define ID_DATA_SEND_FILES 32826
#define ID_DATA_WHITEBOARD 32827
#define ID_DATA_CHAT 32828
#define ID_DATA_SHARE_APPLICATION 32829
#define ID_CAMERA_SETTINGS 32839
#define ID_SETUP_WIZARD 32977
#define ID_OPTIONS 32851
#define ID_BIT_RATE 32843
#define ID_HELP_TOPICS 32863
#define ID_HELP_TROUBLESHOOT 32864
#define ID_HELP_HOME_PAGE 32981
#define ID_HELP_GET_CAMERA 32982
#define ID_HELP_LATEST 32983
#define ID_HELP_PROCESSOR_PAGE 32984
#define ID_HELP_ABOUT 32866
