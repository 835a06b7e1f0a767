// drovana-helper-install --client PROGRAM
// Run by the application through pkexec, which tells who asked (PKEXEC_UID). The helper it puts
// in place is the one beside it, and only the image it was built with.
//
// Run as root directly (no PKEXEC_UID), it also takes --user UID (whom the helper serves),
// --helper HELPER and --root FOLDER (a tree other than "/").

#include "helperimagedigest.h"
#include "helperinstaller.h"
#include "helperprotocol.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: drovana-helper-install --client PROGRAM\n"
                         "       drovana-helper-install --client PROGRAM --user UID [--helper HELPER] "
                         "[--root FOLDER]   (as root, without pkexec)\n");
    return 2;
}

int Refuse(const char* Text) {
    std::fprintf(stderr, "%s\n", Text);
    return 1;
}

QString OwnFolder() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool ReadUid(const QString& Text, uid_t* Uid) {
    bool Ok = false;
    const qulonglong Value = Text.toULongLong(&Ok);
    if (!Ok || Value >= uid_t(-1))
        return false;
    *Uid = uid_t(Value);
    return true;
}

// Whoever asked for us chose our umask, limits and signal settings; none of them may shape what
// root leaves behind, and nothing from their terminal may stop us half way.
void TakeOwnSettings() {
    ::umask(022);
    UseDefaultLimits();
    sigset_t None;
    sigemptyset(&None);
    ::sigprocmask(SIG_SETMASK, &None, nullptr);
    // A file size limit that cannot be lifted makes a write fail, and the installation with it,
    // instead of killing us half way.
    for (const int Signal : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ})
        std::signal(Signal, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);
}

} // namespace

int main(int argc, char** argv) {
    TakeOwnSettings();
    const bool ThroughPkexec = !qEnvironmentVariableIsEmpty("PKEXEC_UID");
    THelperInstallOptions Options;
    Options.HelperExecutable = OwnFolder() + QLatin1Char('/') + QLatin1String(HelperLabel);
    Options.HelperDigest = DROVANA_HELPER_IMAGE_SHA256;
    QString User;
    for (int I = 1; I < argc; ++I) {
        const QByteArray Option = argv[I];
        if (I + 1 >= argc)
            return Usage();
        const QString Value = QFile::decodeName(argv[++I]);
        if (Option == "--client") {
            Options.ClientExecutable = Value;
            continue;
        }
        if (Option != "--helper" && Option != "--root" && Option != "--user")
            return Usage();
        // The user who asked through pkexec chooses neither what is installed nor where.
        if (ThroughPkexec) {
            std::fprintf(stderr, "%s is refused through pkexec\n", Option.constData());
            return 1;
        }
        if (Option == "--helper")
            Options.HelperExecutable = Value;
        else if (Option == "--root")
            Options.Root = Value;
        else
            User = Value;
    }
    if (Options.ClientExecutable.isEmpty())
        return Usage();
    if (::geteuid() != 0 || ::getuid() != 0)
        return Refuse("The helper can only be installed as root (through pkexec)");
    if (ThroughPkexec) {
        if (!ReadUid(qEnvironmentVariable("PKEXEC_UID"), &Options.ClientUid))
            return Refuse("pkexec named no user");
    } else if (User.isEmpty() || !ReadUid(User, &Options.ClientUid)) {
        return Refuse("The helper must be installed through pkexec, which names the user, or as root with "
                      "--user UID");
    }
    if (!Options.Root.startsWith(QLatin1Char('/')))
        return Refuse("The root must be an absolute path");
    QString ErrorText;
    if (!InstallHelper(Options, &ErrorText)) {
        std::fprintf(stderr, "%s\n", ErrorText.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
