/*
 * Builds the text of a new-list message: the HelperNewList line, COUNT with the number of entries,
 * then URL, SSHUSERNAME and SSHPASSWORD lines per entry, numbered from 0.
 */
#include "helperprotocol.h"

QString BuildHelperChecklist(const QList<THelperChecklistEntry>& Entries) {
    QString Message = QLatin1String(HelperNewList) + QLatin1Char('\n') + QStringLiteral("COUNT=") +
                      QString::number(Entries.size()) + QLatin1Char('\n');
    for (int I = 0; I < Entries.size(); ++I) {
        const QString N = QString::number(I);
        const THelperChecklistEntry& E = Entries[I];
        Message += QStringLiteral("URL") + N + QLatin1Char('=') + E.URL + QLatin1Char('\n');
        Message += QStringLiteral("SSHUSERNAME") + N + QLatin1Char('=') + E.SSHUser + QLatin1Char('\n');
        // One entry with a password ends the message with SSHPASSWORD0=TRUE.
        Message += QStringLiteral("SSHPASSWORD") + N + QLatin1Char('=') +
                   (E.SSHPassword ? QStringLiteral("TRUE") : QStringLiteral("FALSE")) + QLatin1Char('\n');
    }
    return Message;
}
