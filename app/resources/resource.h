// Resource and control identifiers of the program, with the values the window templates and the
// menus use. Each dialog's own controls are listed under its template.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// Main window, dialog 101.
#define IDD_MAIN 101
#define IDI_VARBEKER 102
#define IDR_MAINMENU 103
#define IDR_LISTMENU 106

#define IDC_FILE1 1001
#define IDC_FILE2 1002
#define IDC_CHOOSE_FILE1 1003
#define IDC_CHOOSE_FILE2 1004
#define IDC_COMPARE 1005
#define IDC_LIST_UNMATCHED1 1007
#define IDC_LIST_LEVENSHTEIN 1009
#define IDC_BUTTON_MATCHED 1010
#define IDC_BUTTON_LEVENSHTEIN 1011
#define IDC_BUTTON_UNMATCHED1 1012
#define IDC_BUTTON_UNMATCHED2 1013
#define IDC_LIST_MATCHED 1014
#define IDC_LIST_UNMATCHED2 1015
#define IDC_LISTING_LEFT 1017
#define IDC_LISTING_RIGHT 1018
#define IDC_TEXT_COMPARE 1019
#define IDC_CLOSE 1023
#define IDC_ABOUT 1026
#define IDC_SPLITTER 1028

// Menu 103.
#define IDM_SHOW_LOWER_PANE 40001
#define IDM_MODE_NORMAL 40003
#define IDM_MODE_WITHOUT_ADDRESS 40004
#define IDM_MODE_HEX_BYTES 40005
#define IDM_IMPORT_MAP 40006
#define IDM_EXPORT_MAP 40007
#define IDM_EXIT 40009
#define IDM_SETTINGS 40010
#define IDM_MODE_WITHOUT_ADDRESS_MASKED 40014

// Menu 106, the result lists' context menu.
#define IDM_COPY_LINE 40012
#define IDM_FIND 40013
#define IDM_EDIT_COMMENT 40015
#define IDM_FIND_NEXT 40016

// The settings dialog (104), the about box (105), the comment editor (107) and the find dialog (108)
// add their identifiers below.
#define IDD_SETTINGS 104
#define IDD_ABOUT 105
#define IDD_COMMENT 107
#define IDD_FIND 108

// About box, dialog 105 (its "Close" is IDCANCEL).
#define IDC_ABOUT_WEB 1025
#define IDC_ABOUT_MAIL 1026

// Edit Comment, dialog 107.
#define IDC_COMMENT_TEXT 1029

// Find, dialog 108.
#define IDC_FIND_TEXT 1030
#define IDC_FIND_FROM_SELECTION 1031
#define IDC_FIND_FROM_START 1032
#define IDC_FIND_CASE_SENSITIVE 1033

// Settings dialog (104).
#define IDC_SETTINGS_PATH 1020
#define IDC_SETTINGS_PARAMS 1021
#define IDC_SETTINGS_BROWSE 1022
#define IDC_SETTINGS_REPLACE 1024
#define IDC_SETTINGS_DO_NOTHING 1025
#define IDC_SETTINGS_REMAP_MATCHED 1034
#define IDC_SETTINGS_REMAP_LEVENSHTEIN 1035
#define IDC_SETTINGS_EXTENDED_PAIRING 1036
