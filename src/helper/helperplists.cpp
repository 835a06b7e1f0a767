// The helper's two property lists, carried inside its executable where the installer reads them.

#include "helperprotocol.h"

// Both lists open with the XML declaration, the plist element and the root dict. The adjacent
// string literals and macros concatenate at compile time into one NUL-terminated array.
#define DROVANA_PLIST_BEGIN "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
#define DROVANA_PLIST_END "</dict>\n</plist>\n"

// clang-format off
[[gnu::used, gnu::section(DROVANA_INFO_PLIST_SECTION)]] extern const char HelperInfoPlist[] =
    DROVANA_PLIST_BEGIN
    "\t<key>CFBundleIdentifier</key>\n"
    "\t<string>" DROVANA_HELPER_LABEL "</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n"
    "\t<string>6.0</string>\n"
    "\t<key>CFBundleName</key>\n"
    "\t<string>SMJobBlessHelper</string>\n"
    "\t<key>CFBundleVersion</key>\n"
    "\t<string>3</string>\n"
    "\t<key>SMAuthorizedClients</key>\n"
    "\t<array>\n"
    "\t\t<string>" DROVANA_CODE_REQUIREMENT(DROVANA_APP_IDENTIFIER) "</string>\n"
    "\t</array>\n"
    DROVANA_PLIST_END;

// gnu::used keeps the array in the executable even though no code refers to it, and gnu::section
// puts it into a section of its own name, where ElfSection can find it and drop the trailing NUL.
// RunAtLoad starts the helper when it is loaded, and StandardErrorPath receives what the helper
// writes to stderr.
[[gnu::used, gnu::section(DROVANA_LAUNCHD_PLIST_SECTION)]] extern const char HelperLaunchdPlist[] =
    DROVANA_PLIST_BEGIN
    "\t<key>Label</key>\n"
    "\t<string>" DROVANA_HELPER_LABEL "</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "\t\t<string>This seems required per documentation</string>\n"
    "\t</array>\n"
    "\t<key>RunAtLoad</key>\n"
    "\t<true/>\n"
    "\t<key>MachServices</key>\n"
    "\t<dict>\n"
    "\t\t<key>" DROVANA_HELPER_LABEL "</key>\n"
    "\t\t<true/>\n"
    "\t</dict>\n"
    "\t<key>StandardOutPath</key>\n"
    "\t<string>/var/log/Drovana.stdout</string>\n"
    "\t<key>StandardErrorPath</key>\n"
    "\t<string>/var/log/Drovana.stderr</string>\n"
    DROVANA_PLIST_END;
// clang-format on
