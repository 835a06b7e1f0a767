#include "commandlinemount.h"

#include "hostaddress.h"
#include "processrunner.h"
#include "shellquote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char SettingsFolderPrefix[] = "drovana-mount-";
// The files a mount's settings folder holds; nothing else in it is ever removed.
const char* const SettingsFileNames[] = {"secrets", "davfs2.conf"};

} // namespace

// A folder of the user's own for the settings of one mount, held locked for as long as it is in
// use: the lock goes with the process, so a later start tells a folder that a killed program left
// behind from one that a mount is still using.
class TMountSettingsFolder {
public:
    TMountSettingsFolder()
        : FDir(QDir::tempPath() + QLatin1Char('/') + QLatin1String(SettingsFolderPrefix) +
               QStringLiteral("XXXXXX")) {
        if (!FDir.isValid())
            return;
        FLock = ::open(QFile::encodeName(FDir.path()).constData(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Waits, at most for a moment, while a start looks whether this folder is a leftover.
        if (FLock >= 0 && ::flock(FLock, LOCK_EX) != 0) {
            ::close(FLock);
            FLock = -1;
        }
    }
    ~TMountSettingsFolder() {
        // The files go first, the lock after them.
        FDir.remove();
        if (FLock >= 0)
            ::close(FLock);
    }
    TMountSettingsFolder(const TMountSettingsFolder&) = delete;
    TMountSettingsFolder& operator=(const TMountSettingsFolder&) = delete;

    bool IsValid() const { return FDir.isValid() && FLock >= 0; }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    int FLock = -1;
};

namespace {

constexpr int MountToolTimeoutMs = 60000;
// rclone waits up to a minute for its background mount to come up, after its own start.
constexpr int RcloneTimeoutMs = 120000;
const QString PasswordMask = QStringLiteral("***");

bool AnyControlCharacter(const TCommandLineMountRequest& Request) {
    for (const QString* Value : {&Request.Server, &Request.RemotePath, &Request.Domain, &Request.User,
                                 &Request.Password, &Request.NFSOptions, &Request.MountFolder})
        if (HasControlCharacter(*Value))
            return true;
    return false;
}

bool WritePrivateFile(const QString& Path, const QByteArray& Content) {
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    const bool Written = File.write(Content) == Content.size();
    File.close();
    return Written && File.error() == QFileDevice::NoError;
}

QString PortPart(int Port) {
    return Port > 0 ? QLatin1Char(':') + QString::number(Port) : QString();
}

// How the mount shows in the mount table: an address the mount-state refresh can match with the
// share (user, server, port, path), with no password in it.
QString FtpDeviceName(const TCommandLineMountRequest& Request) {
    QString Name = QStringLiteral("ftp://");
    if (!Request.User.isEmpty())
        Name += QString::fromLatin1(QUrl::toPercentEncoding(Request.User)) + QLatin1Char('@');
    Name += HostForURL(Request.Server) + PortPart(Request.Port);
    return Name + QString::fromLatin1(QUrl::toPercentEncoding(Request.RemotePath, "/"));
}

// NFS options with the ones that mean nothing to this system's NFS client ("nfc") left out.
QString LinuxNFSOptions(const QString& Options) {
    QStringList Kept;
    for (const QString& Option : Options.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (Option.trimmed() != QLatin1String("nfc"))
            Kept << Option;
    return Kept.join(QLatin1Char(','));
}

// A value for a davfs2 configuration or secrets file: blanks, tabs, "#", backslashes and double
// quotation marks escaped with a backslash; "" for the empty value.
QString DavfsConfigValue(const QString& Value) {
    if (Value.isEmpty())
        return QStringLiteral("\"\"");
    QString Result;
    Result.reserve(Value.size() + 8);
    for (const QChar C : Value) {
        if (C == QLatin1Char(' ') || C == QLatin1Char('\t') || C == QLatin1Char('#') ||
            C == QLatin1Char('\\') || C == QLatin1Char('"'))
            Result += QLatin1Char('\\');
        Result += C;
    }
    return Result;
}

} // namespace

QString CommandLineMountRefusal(const TCommandLineMountRequest& Request) {
    if (Request.Protocol == TMountProtocol::AFP)
        return QStringLiteral("Error - AFP shares cannot be mounted with a command-line tool on this system");
    if (AnyControlCharacter(Request))
        return QStringLiteral("Error - A share setting holds a control character");
    if (Request.Server.isEmpty() || Request.Server.startsWith(QLatin1Char('-')))
        return QStringLiteral("Error - Invalid server address");
    if (Request.Protocol == TMountProtocol::SMB &&
        (Request.User.contains(QLatin1Char(',')) || Request.Domain.contains(QLatin1Char(','))))
        return QStringLiteral("Error - A user name or domain with a comma cannot be given to mount.cifs");
    return QString();
}

TCommandLineMount::TCommandLineMount() = default;
TCommandLineMount::~TCommandLineMount() = default;

QString FindMountTool(const QString& Name) {
    QString Path = QStandardPaths::findExecutable(Name);
    if (Path.isEmpty())
        Path = QStandardPaths::findExecutable(Name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return Path;
}

bool TCommandLineMount::Prepare(const TCommandLineMountRequest& Request, QString& Error) {
    FRequest = Request;
    FArguments.clear();
    FOperands.clear();
    FEnvironment.clear();
    FSecretVariables.clear();
    FPrivateFolder.reset();
    Error = CommandLineMountRefusal(Request);
    if (!Error.isEmpty())
        return false;
    if (!Request.MountFolder.startsWith(QLatin1Char('/'))) {
        Error = QStringLiteral("Error - The mount folder is no absolute path");
        return false;
    }

    switch (Request.Protocol) {
    case TMountProtocol::SMB: {
        // The user name and domain travel in the comma-separated option list, the password in
        // the tool's environment.
        FTool = QStringLiteral("mount.cifs");
        // mount.cifs looks the server up by what stands between "//" and the next "/": an IPv6
        // literal goes there bare, as it would not resolve in brackets.
        const QString Source = QStringLiteral("//") + BareHost(Request.Server) + Request.RemotePath;
        QStringList Options;
        if (Request.Domain.isEmpty() && Request.User.isEmpty() && Request.Password.isEmpty()) {
            Options << QStringLiteral("guest");
        } else {
            if (!Request.User.isEmpty())
                Options << QStringLiteral("username=") + Request.User;
            if (!Request.Domain.isEmpty())
                Options << QStringLiteral("domain=") + Request.Domain;
            // Set even when empty: the tool would otherwise ask for a password on a terminal.
            FEnvironment.insert(QStringLiteral("PASSWD"), Request.Password);
            FSecretVariables << QStringLiteral("PASSWD");
        }
        if (Request.Port > 0)
            Options << QStringLiteral("port=") + QString::number(Request.Port);
        FArguments << Source << Request.MountFolder << QStringLiteral("-o") << Options.join(QLatin1Char(','));
        FOperands << Source << Request.MountFolder;
        break;
    }
    case TMountProtocol::NFS: {
        FTool = QStringLiteral("mount.nfs");
        const QString Source = HostForURL(Request.Server) + QLatin1Char(':') + Request.RemotePath;
        // The tool takes the source and the folder first, options after them.
        FArguments << Source << Request.MountFolder;
        FOperands << Source << Request.MountFolder;
        const QString Options = LinuxNFSOptions(Request.NFSOptions);
        if (!Options.isEmpty())
            FArguments << QStringLiteral("-o") << Options;
        break;
    }
    case TMountProtocol::WebDAV: {
        FTool = QStringLiteral("mount.davfs");
        FPrivateFolder = std::make_unique<TMountSettingsFolder>();
        const QString Folder = FPrivateFolder->Path();
        if (!FPrivateFolder->IsValid() || Folder.contains(QLatin1Char(','))) {
            Error = QStringLiteral("Error - No private folder for the mount's settings");
            return false;
        }
        // davfs2 finds the credentials by the mount point it was given, resolved.
        const QString Canonical = QFileInfo(Request.MountFolder).canonicalFilePath();
        const QString Key = Canonical.isEmpty() ? Request.MountFolder : Canonical;
        const QString Secrets = Folder + QLatin1Char('/') + QLatin1String(SettingsFileNames[0]);
        const QString Config = Folder + QLatin1Char('/') + QLatin1String(SettingsFileNames[1]);
        QByteArray SecretLines;
        if (!Request.User.isEmpty() || !Request.Password.isEmpty())
            SecretLines = (DavfsConfigValue(Key) + QLatin1Char(' ') + DavfsConfigValue(Request.User) +
                           QLatin1Char(' ') + DavfsConfigValue(Request.Password) + QLatin1Char('\n'))
                              .toUtf8();
        // Never ask on the terminal: without credentials the server is used as a guest.
        const QByteArray ConfigLines =
            (QStringLiteral("secrets ") + DavfsConfigValue(Secrets) + QStringLiteral("\nask_auth 0\n"))
                .toUtf8();
        if (!WritePrivateFile(Secrets, SecretLines) || !WritePrivateFile(Config, ConfigLines)) {
            Error = QStringLiteral("Error - The mount's settings could not be written");
            return false;
        }
        // davfs2 encodes the path itself.
        const QString Source = (Request.UseSSL ? QStringLiteral("https://") : QStringLiteral("http://")) +
                               HostForURL(Request.Server) + PortPart(Request.Port) + Request.RemotePath;
        FArguments << QStringLiteral("-o") << QStringLiteral("conf=") + Config << Source
                   << Request.MountFolder;
        FOperands << Source << Request.MountFolder;
        break;
    }
    case TMountProtocol::FTP: {
        FTool = QStringLiteral("rclone");
        // Everything about the server goes through the environment, so no value of the share is
        // read as part of rclone's connection syntax; the password only in rclone's obscured form,
        // filled in by Run.
        // rclone puts ":port" after the host as it is given.
        FEnvironment.insert(QStringLiteral("RCLONE_FTP_HOST"), HostForURL(Request.Server));
        if (Request.Port > 0)
            FEnvironment.insert(QStringLiteral("RCLONE_FTP_PORT"), QString::number(Request.Port));
        FEnvironment.insert(QStringLiteral("RCLONE_FTP_USER"),
                            Request.User.isEmpty() ? QStringLiteral("anonymous") : Request.User);
        FEnvironment.insert(QStringLiteral("RCLONE_FTP_PASS"), QString());
        FSecretVariables << QStringLiteral("RCLONE_FTP_PASS");
        const QString Source = QStringLiteral(":ftp:") + Request.RemotePath;
        // No configuration file: a user's own (perhaps enciphered) one must not be read or asked
        // about.
        FArguments << QStringLiteral("mount") << Source << Request.MountFolder
                   << QStringLiteral("--read-only") << QStringLiteral("--daemon")
                   << QStringLiteral("--devname") << FtpDeviceName(Request) << QStringLiteral("--contimeout")
                   << QStringLiteral("15s") << QStringLiteral("--config") << QString();
        FOperands << Source << Request.MountFolder;
        break;
    }
    case TMountProtocol::AFP:
        break;
    }
    return true;
}

QString TCommandLineMount::CommandText() const {
    QStringList Words;
    for (auto It = FEnvironment.cbegin(); It != FEnvironment.cend(); ++It)
        Words << It.key() + QLatin1Char('=') +
                     (FSecretVariables.contains(It.key()) ? PasswordMask : It.value());
    Words << FTool;
    for (const QString& Argument : FArguments)
        Words << (FOperands.contains(Argument) || Argument.isEmpty()
                      ? QLatin1Char('"') + Argument + QLatin1Char('"')
                      : Argument);
    return Words.join(QLatin1Char(' '));
}

bool TCommandLineMount::Run() {
    FErrorText.clear();
    const QString Tool = FindMountTool(FTool);
    if (FTool.isEmpty() || Tool.isEmpty()) {
        FErrorText = QStringLiteral("Error - ") +
                     (FTool.isEmpty() ? QStringLiteral("no mount tool") : FTool) +
                     QStringLiteral(" not found");
        return false;
    }
    TProcessRequest Request;
    Request.Program = Tool;
    Request.Arguments = FArguments;
    Request.Environment = FEnvironment;
    Request.TimeoutMs = MountToolTimeoutMs;
    // davfs2 and rclone leave daemons that would hold a pipe open; what the tool says when it
    // fails is kept aside.
    Request.DiscardOutput = true;
    Request.KeepErrorOutput = true;
    if (FRequest.Protocol == TMountProtocol::FTP) {
        // rclone reads the password as one line on its standard input and prints it obscured.
        TProcessRequest Obscure;
        Obscure.Program = Tool;
        Obscure.Arguments = {QStringLiteral("obscure"), QStringLiteral("-")};
        Obscure.StandardInput = FRequest.Password.toUtf8() + '\n';
        const TProcessResult Obscured = RunProcess(Obscure);
        const QString Value = QString::fromUtf8(Obscured.Output).trimmed();
        if (!Obscured.Succeeded() || Value.isEmpty()) {
            FErrorText = QStringLiteral("Error - rclone could not take the password");
            return false;
        }
        Request.Environment.insert(QStringLiteral("RCLONE_FTP_PASS"), Value);
        Request.TimeoutMs = RcloneTimeoutMs;
    }
    const TProcessResult Result = RunProcess(Request);
    if (!Result.Succeeded())
        FErrorText = QStringLiteral("Error - ") + FailureReason(Result, FTool);
    // Credentials of davfs2 are read before it answers; they are not kept a moment longer.
    FPrivateFolder.reset();
    return Result.Succeeded();
}

namespace {

// "drovana-mount-" and the six letters or digits that make the name unique.
bool IsSettingsFolderName(const char* Name) {
    const size_t PrefixLength = sizeof SettingsFolderPrefix - 1;
    if (std::strncmp(Name, SettingsFolderPrefix, PrefixLength) != 0 || std::strlen(Name) != PrefixLength + 6)
        return false;
    for (const char* C = Name + PrefixLength; *C; ++C)
        if (!std::isalnum(static_cast<unsigned char>(*C)))
            return false;
    return true;
}

} // namespace

QStringList RemoveLeftMountSettings() {
    QStringList Cleared;
    const QString TempPath = QDir::tempPath();
    const int Temp = ::open(QFile::encodeName(TempPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Temp < 0)
        return Cleared;
    const int ListCopy = ::fcntl(Temp, F_DUPFD_CLOEXEC, 0);
    DIR* List = ListCopy >= 0 ? ::fdopendir(ListCopy) : nullptr;
    if (!List) {
        if (ListCopy >= 0)
            ::close(ListCopy);
        ::close(Temp);
        return Cleared;
    }
    const uid_t User = ::geteuid();
    while (const dirent* Entry = ::readdir(List)) {
        if (!IsSettingsFolderName(Entry->d_name))
            continue;
        // Everything is looked at through descriptors, so no link is followed and nothing is
        // swapped in between the look and the removal.
        const int Folder =
            ::openat(Temp, Entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (Folder < 0)
            continue;
        struct stat Info;
        const bool Ours = ::fstat(Folder, &Info) == 0 && S_ISDIR(Info.st_mode) && Info.st_uid == User &&
                          (Info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
        // A mount still under way holds its folder locked.
        if (!Ours || ::flock(Folder, LOCK_EX | LOCK_NB) != 0) {
            ::close(Folder);
            continue;
        }
        bool Removed = false;
        for (const char* Name : SettingsFileNames) {
            struct stat File;
            if (::fstatat(Folder, Name, &File, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(File.st_mode) &&
                File.st_uid == User && ::unlinkat(Folder, Name, 0) == 0)
                Removed = true;
        }
        // Only once empty: anything else in it is not this program's to remove.
        if (Removed) {
            ::unlinkat(Temp, Entry->d_name, AT_REMOVEDIR);
            Cleared << TempPath + QLatin1Char('/') + QFile::decodeName(Entry->d_name);
        }
        ::close(Folder);
    }
    ::closedir(List);
    ::close(Temp);
    return Cleared;
}
