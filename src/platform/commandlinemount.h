#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// Mounting a network share into a folder with this system's command-line tools: mount.cifs for
// SMB, mount.nfs for NFS, mount.davfs for WebDAV and rclone for FTP. No tool here mounts AFP.
// Tools are found through the search path (then the sbin folders) and started with an argument
// list, never through a shell. A password never stands in an argument list: it reaches the tool
// through its environment or a file of mode 0600 in a private folder that is removed again.

class TMountSettingsFolder;

enum class TMountProtocol { SMB, AFP, NFS, WebDAV, FTP };

struct TCommandLineMountRequest {
    TMountProtocol Protocol = TMountProtocol::SMB;
    QString Server;
    // 0 or less: the protocol's own port.
    int Port = 0;
    // The path on the server as the user gave it ("/Public", "/export/data").
    QString RemotePath;
    QString Domain;
    QString User;
    QString Password;
    QString NFSOptions;
    bool UseSSL = false;
    QString MountFolder;
};

class TCommandLineMount {
public:
    TCommandLineMount();
    ~TCommandLineMount();
    TCommandLineMount(const TCommandLineMount&) = delete;
    TCommandLineMount& operator=(const TCommandLineMount&) = delete;

    // Builds the command for Request. False, with Error set, when no tool here mounts the
    // protocol or a value cannot be handed to the tool as the plain value it is.
    bool Prepare(const TCommandLineMountRequest& Request, QString& Error);

    // The command as one line for the log: the tool, its arguments separated by blanks, the
    // source and the mount folder each in double quotation marks; the variables it gets in its
    // environment go in front, a password shown only as a mask.
    QString CommandText() const;

    // Runs the tool and waits for it; true when it ended with exit status 0. ErrorText tells why it
    // failed: why it could not be run, or what the tool itself said ('' after success).
    bool Run();
    QString ErrorText() const { return FErrorText; }

private:
    TCommandLineMountRequest FRequest;
    QString FTool;
    QStringList FArguments;
    // Arguments shown in double quotation marks in the log.
    QStringList FOperands;
    QMap<QString, QString> FEnvironment;
    QStringList FSecretVariables;
    std::unique_ptr<TMountSettingsFolder> FPrivateFolder;
    QString FErrorText;
};

// Why Request cannot be mounted with a tool here (no tool for its protocol, or a value the tool
// would not take as the plain value it is); '' when it can. The mount folder is not looked at.
QString CommandLineMountRefusal(const TCommandLineMountRequest& Request);

// The program Name through the search path, else from the sbin folders; '' when there is none.
QString FindMountTool(const QString& Name);

// Removes what mounts of this user left in the temporary folder when the program was ended during
// one: the settings files of mount.davfs (its secrets file holds the password in plain text).
// Only the files this program makes are removed, found by their names in a folder of its naming
// that belongs to the user, is private to the user and is held by no mount still under way; links
// are never followed. Returns the folders that were cleared.
QStringList RemoveLeftMountSettings();
