#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <sys/types.h>

// What the helper's launchd job description asks for, checked and ready to become units.
struct TLaunchdJob {
    QString Label;
    QStringList ProgramArguments;
    bool RunAtLoad = false;
    // The one message port the job serves; named as the label.
    QString MachService;
    QString StandardOutPath;
    QString StandardErrorPath;
};

struct THelperInstallOptions {
    // Everything is written below this folder ("/" on a real system, a temporary folder in tests).
    QString Root = QStringLiteral("/");
    QString HelperExecutable;
    QString ClientExecutable;
    uid_t ClientUid = uid_t(-1);
    // The SHA-256 of the one helper image this installer puts in place, in lower-case hex.
    QByteArray HelperDigest;
};

// The largest program image the installer reads, of the helper or the application: the
// application is about 30 MB as built for debugging and about 80 MB with the sanitizers. Three
// times the largest leaves it room to grow; a file larger still is no program of ours, and root
// holds no more than this in memory for one.
constexpr qint64 ProgramImageLimit = qint64(256) << 20;

// Where things go on the installed system (below Root).
QString InstalledHelperPath(const QString& Label);
QString ServiceUnitPath(const QString& Label, const QString& Suffix);
QString PidFilePath(const QString& Label);
QString InstalledSocketPath(const QString& Label);

// The identifier that a code requirement names (identifier "X" ...), or ''.
QString RequirementIdentifier(const QString& Requirement);

// Reads both property lists from the helper executable and checks that they describe one helper
// under one label, the label the application asks for.
bool ReadHelperJob(const QString& HelperExecutable, QVariantMap* Info, TLaunchdJob* Job, QString* ErrorText);

// The application may install the helper only when the helper names it as its authorised client
// and the application's own property list names the helper as its privileged executable.
bool CheckClient(const QString& ClientExecutable, const QVariantMap& HelperInfo, const TLaunchdJob& Job,
                 QString* ErrorText);

// The socket belongs to the client's user alone, as the socket a directly started helper makes.
QByteArray SocketUnitText(const TLaunchdJob& Job, uid_t ClientUid);
QByteArray ServiceUnitText(const TLaunchdJob& Job);

// Where the helper's output may go: a plain file name directly in /var/log/.
bool IsHelperLogPath(const QString& Path);

// Resource limits as a freshly started system service gets them, whatever the caller's were.
void UseDefaultLimits();

// The whole installation, as one step: every file is prepared before any is put in place, no
// symbolic link is followed, and on any failure the earlier installation is back as it was. Without a running
// systemd (no Root/run/systemd/system) the helper is started directly.
bool InstallHelper(const THelperInstallOptions& Options, QString* ErrorText);
