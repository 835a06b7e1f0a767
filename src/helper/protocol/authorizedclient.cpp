/*
 * Records, reads and checks the one client the helper answers: FormatAuthorizedClient writes an
 * Executable line and a User line that ParseAuthorizedClient reads back, and Admits compares a
 * connected peer against the result.
 */
#include "authorizedclient.h"

#include "helperprotocol.h"

#include <QFile>
#include <QList>

bool TAuthorizedClient::Admits(const TMessagePeer& Peer) const {
    // Pid, user and program must all match; an empty Executable admits nobody.
    return Peer.Pid > 0 && Peer.Uid == Uid && !Executable.isEmpty() && Peer.Executable == Executable;
}

QString AuthorizedClientFile() {
    return QStringLiteral("/etc/") + QLatin1String(HelperLabel) + QStringLiteral("/authorized-client");
}

QString AuthorizedClientPathInUse() {
    // An empty or unset variable falls back to the installed location.
    const QString Override = qEnvironmentVariable("DROVANA_HELPER_CLIENT_FILE");
    return Override.isEmpty() ? AuthorizedClientFile() : Override;
}

QByteArray FormatAuthorizedClient(const TAuthorizedClient& Client) {
    return "# The program that " + QByteArray(HelperLabel) + " answers, and the user who runs it.\n" +
           "Executable=" + QFile::encodeName(Client.Executable) + "\n" +
           "User=" + QByteArray::number(Client.Uid) + "\n";
}

bool ParseAuthorizedClient(const QByteArray& Text, TAuthorizedClient* Client, QString* ErrorText) {
    TAuthorizedClient Result;
    bool HaveUser = false;
    // Blank lines, '#' lines and unknown keys are skipped; a key given twice keeps its last value,
    // and a line without '=' has an empty value.
    for (const QByteArray& Line : Text.split('\n')) {
        if (Line.isEmpty() || Line.startsWith('#'))
            continue;
        const int Equals = Line.indexOf('=');
        const QByteArray Key = Line.left(Equals);
        const QByteArray Value = Equals < 0 ? QByteArray() : Line.mid(Equals + 1);
        if (Key == "Executable") {
            Result.Executable = QFile::decodeName(Value);
        } else if (Key == "User") {
            bool Ok = false;
            const qulonglong Uid = Value.toULongLong(&Ok);
            // uid_t(-1) is refused because it is the struct's value for no user.
            if (!Ok || Uid >= uid_t(-1)) {
                *ErrorText = QStringLiteral("the authorised client's user is not a user id");
                return false;
            }
            Result.Uid = uid_t(Uid);
            HaveUser = true;
        }
    }
    if (!Result.Executable.startsWith(QLatin1Char('/')) || !HaveUser) {
        *ErrorText = QStringLiteral("the authorised client record names no program or no user");
        return false;
    }
    *Client = Result;
    return true;
}

bool ReadAuthorizedClient(const QString& Path, TAuthorizedClient* Client, QString* ErrorText) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) {
        *ErrorText = QStringLiteral("cannot read ") + Path + QStringLiteral(": ") + File.errorString();
        return false;
    }
    // At most 64 KiB is read; anything after it is not parsed.
    return ParseAuthorizedClient(File.read(64 * 1024), Client, ErrorText);
}
