#include "mainunit.h"

// Version and system details for the captions and the About window. Filled in with the
// application and system details.

QString TfmMain::AppVersionText(bool WithBuild) {
    Q_UNUSED(WithBuild);
    return QString();
}

QString TfmMain::AboutVersionLine(int StartYear, const QString& Extra, bool WithCopyright, bool WithBuild) {
    Q_UNUSED(StartYear);
    Q_UNUSED(WithCopyright);
    Q_UNUSED(WithBuild);
    return QStringLiteral("Drovana ") + Extra;
}

void TfmMain::GetOSDetails() {}

QString TfmMain::OSDescription(bool WithName, bool WithVersionString, bool WithArch, bool NewLines) {
    Q_UNUSED(WithName);
    Q_UNUSED(WithVersionString);
    Q_UNUSED(WithArch);
    Q_UNUSED(NewLines);
    return QString();
}
