/*
 * Builds a local file URL for the README in the application folder, with an optional fragment.
 */
#include "weblinks.h"

#include "vrx_VersionInfo.h"

QUrl DrovanaReadme(const QString& Section) {
    QUrl Address = QUrl::fromLocalFile(AppFolder() + QStringLiteral("README.md"));
    if (!Section.isEmpty())
        Address.setFragment(Section);
    return Address;
}
