/*
 * Creates the SSH key pair at SSHKeyFile with ssh-keygen and installs its public half on a share's
 * server by running ssh-copy-id under sshpass. Both public functions first refuse a key path that
 * cannot be handed to a tool as an operand. CreateSSHKey generates a new pair when nothing is at
 * the key path, or rebuilds only a missing public file from the private key. Success is then
 * judged by both files existing, not by any tool's exit status.
 */
#include "mounttools_sshkeys.h"

#include "atomicfile.h"
#include "processrunner.h"
#include "servicelog.h"
#include "shellquote.h"
#include "sshtools.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace {

const QString SSHKeygen = QStringLiteral("ssh-keygen");

// Generating an RSA key takes a while on a busy machine; installing runs ssh up to three times.
constexpr int KeygenTimeoutMs = 120000;
constexpr int CopyIdTimeoutMs = 90000;

QString PublicKeyFile() {
    // The public half is the private key's path with ".pub" appended, as ssh-keygen names it.
    return SSHKeyFile + QStringLiteral(".pub");
}

// Anything at the path counts, a link to nowhere included: ssh-keygen would write through it.
bool IsPresent(const QString& Path) {
    struct stat Info;
    return ::lstat(QFile::encodeName(Path).constData(), &Info) == 0;
}

bool KeyPathRefused() {
    if (!SSHKeyFile.isEmpty() && IsSafeOperand(SSHKeyFile))
        return false;
    AddToLog(QStringLiteral("The SSH key path cannot be handed to ssh-keygen"), true);
    return true;
}

void GenerateKey() {
    const QString Folder = QFileInfo(SSHKeyFile).absolutePath();
    // A missing key folder is created with its parents; if that fails, no key is generated and
    // CreateSSHKey reports false.
    if (!QFileInfo::exists(Folder) && !MakeFolders(Folder))
        return;
    TProcessRequest Request;
    Request.Program = SSHKeygen;
    Request.Arguments = {QStringLiteral("-f"),  SSHKeyFile,           QStringLiteral("-t"),
                         QStringLiteral("rsa"), QStringLiteral("-P"), QString()};
    Request.TimeoutMs = KeygenTimeoutMs;
    // The exit status is ignored here; CreateSSHKey checks the files afterwards instead.
    RunProcess(Request);
}

// An empty passphrase given outright keeps ssh-keygen from asking for one (a key that has a
// passphrase then simply fails).
void RestorePublicKey() {
    TProcessRequest Request;
    Request.Program = SSHKeygen;
    Request.Arguments = {QStringLiteral("-y"), QStringLiteral("-P"), QString(), QStringLiteral("-f"),
                         SSHKeyFile};
    Request.TimeoutMs = KeygenTimeoutMs;
    const TProcessResult Result = RunProcess(Request);
    const QByteArray Key = Result.Output.trimmed();
    // Empty output, or output holding a control character such as a second newline, is not
    // written, so the file gets exactly one key line.
    if (!Result.Succeeded() || Key.isEmpty() || HasControlCharacter(QString::fromUtf8(Key)))
        return;
    QString Error;
    if (!WriteFileAtomically(PublicKeyFile(), Key + '\n', &Error)) {
        AddToLog(QStringLiteral("Could not write ") + PublicKeyFile() + QStringLiteral(": ") + Error, true);
        return;
    }
    ::chmod(QFile::encodeName(PublicKeyFile()).constData(), 0644);
}

} // namespace

bool SSHKeyExists() {
    return QFileInfo::exists(SSHKeyFile) && QFileInfo::exists(PublicKeyFile());
}

bool CreateSSHKey() {
    if (KeyPathRefused())
        return false;
    // A dangling link counts as present, so no new key is generated through it; only the public
    // file may then be restored.
    if (!IsPresent(SSHKeyFile))
        GenerateKey();
    else if (!QFileInfo::exists(PublicKeyFile()))
        RestorePublicKey();
    return SSHKeyExists();
}

bool CopySSHKeyToServer(TNetworkShare Share) {
    if (KeyPathRefused())
        return false;
    if (Share.URL.isEmpty() || !IsSafeOperand(Share.URL) || !IsSafeOperand(Share.Username)) {
        AddToLog(QStringLiteral("Not installing the SSH key: the server address or user name cannot be "
                                "handed to ssh (") +
                     Share.MenuName + QLatin1Char(')'),
                 true);
        return false;
    }
    const QString Target = SSHDestination(Share.Username, Share.URL);
    TProcessRequest Request;
    Request.Program = SSHToolPaths().SSHPass;
    Request.Arguments =
        QStringList{QStringLiteral("-e"), QStringLiteral("ssh-copy-id"), QStringLiteral("-i"), SSHKeyFile}
        << SSHConnectionOptions(Share.Port) << QStringLiteral("--") << Target;
    Request.Environment.insert(QStringLiteral("SSHPASS"), Share.Password);
    Request.TimeoutMs = CopyIdTimeoutMs;
    return RunProcess(Request).Succeeded();
}
