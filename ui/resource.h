// Resource ids of the property pages (dialogs, titles, the logo) shared by the code and naxo.rc.
#pragma once

#define IDD_ABOUT_PAGE 100
#define IDD_SETTINGS_PAGE 101
#define IDB_LOGO 200
#define IDS_ABOUT_TITLE 300
#define IDS_SETTINGS_TITLE 301
#define IDC_PROPERTY_LIST 1100

#define NAXO_VERSION_BINARY 1, 2, 62144, 0
#define NAXO_VERSION_TEXT "1.2.062144.180122"
