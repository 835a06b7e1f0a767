#include "testsupport.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

namespace TestSupport {

bool InCI() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

bool InTestNamespace() {
    return qEnvironmentVariable("DROVANA_IN_TEST_NAMESPACE") == QLatin1String("1");
}

QString SourceDir() {
    return qEnvironmentVariable("DROVANA_SOURCE_DIR", QStringLiteral("."));
}

QString BuildDir() {
    return qEnvironmentVariable("DROVANA_BUILD_DIR", QStringLiteral("."));
}

QString FixturePath(const QString& Name) {
    return SourceDir() + QStringLiteral("/tests/fixtures/") + Name;
}

bool WaitForPort(const QString& Host, quint16 Port, int TimeoutMs) {
    QDeadlineTimer Deadline(TimeoutMs);
    while (!Deadline.hasExpired()) {
        QTcpSocket Socket;
        Socket.connectToHost(Host, Port);
        if (Socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QString FindProgram(const QString& Name) {
    return QStandardPaths::findExecutable(Name);
}

} // namespace TestSupport
