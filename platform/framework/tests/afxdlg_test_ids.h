// Ids of the dialog tests' own resource module (afxdlg_test.rc).
#pragma once

#define IDD_FORM 200
#define IDD_NOTICE 201
#define IDS_PROMPT 300
#define IDC_NAME 100
#define IDC_AGE 101
#define IDC_REMEMBER 102
#define IDC_RADIO_A 110
#define IDC_RADIO_B 111
#define IDC_RADIO_C 112
#define IDC_LIST 120
#define IDC_COMBO 121
#define IDC_LABEL 130
#define IDC_APPLY 140
#define IDC_DRAWN 150
#define IDC_NOTICE_TEXT 160
