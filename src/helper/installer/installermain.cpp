// drovana-helper-install --client PROGRAM [--helper HELPER] [--root FOLDER]
// Run by the application through pkexec, which tells who asked (PKEXEC_UID).

#include "helperinstaller.h"
#include "helperprotocol.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: drovana-helper-install --client PROGRAM [--helper HELPER] [--root FOLDER]\n");
    return 2;
}

QString OwnFolder() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

} // namespace

int main(int argc, char** argv) {
    THelperInstallOptions Options;
    Options.HelperExecutable = OwnFolder() + QLatin1Char('/') + QLatin1String(HelperLabel);
    for (int I = 1; I < argc; ++I) {
        const QByteArray Option = argv[I];
        if (I + 1 >= argc)
            return Usage();
        const QString Value = QFile::decodeName(argv[++I]);
        if (Option == "--client")
            Options.ClientExecutable = Value;
        else if (Option == "--helper")
            Options.HelperExecutable = Value;
        else if (Option == "--root")
            Options.Root = Value;
        else
            return Usage();
    }
    if (Options.ClientExecutable.isEmpty())
        return Usage();
    if (::geteuid() != 0) {
        std::fprintf(stderr, "The helper can only be installed as root (through pkexec)\n");
        return 1;
    }
    bool Ok = false;
    const qulonglong Uid = qEnvironmentVariable("PKEXEC_UID").toULongLong(&Ok);
    if (!Ok || Uid >= uid_t(-1)) {
        std::fprintf(stderr, "The helper must be installed through pkexec, which names the user\n");
        return 1;
    }
    Options.ClientUid = uid_t(Uid);
    QString ErrorText;
    if (!InstallHelper(Options, &ErrorText)) {
        std::fprintf(stderr, "%s\n", ErrorText.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
