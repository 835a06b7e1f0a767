#include "mainunit.h"

#include "vrx_VersionInfo.h"

// Version and system details for the captions and the About window.

QString TfmMain::AppVersionText(bool WithBuild) {
    return ::AppVersionText(WithBuild);
}

QString TfmMain::AboutVersionLine(int StartYear, const QString& Extra, bool WithCopyright, bool WithBuild) {
    return ::AboutVersionLine(StartYear, Extra, WithCopyright, WithBuild);
}

void TfmMain::GetOSDetails() {
    // Gathers the system's facts once; the About window reads them through OSDescription.
    TOSDetails Details;
    ::GetOSDetails(Details);
}

QString TfmMain::OSDescription(bool WithName, bool WithVersionString, bool WithArch, bool NewLines) {
    return ::OSDescription(WithName, WithVersionString, WithArch, NewLines);
}
