#pragma once

// Runs the whole application as a process of its own through drovana_testdriver (see there for
// its modes and what it prints).
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

namespace DriverTest {

// The folders of one user of the application: preferences, runtime folder (which decides which
// copies see each other), and a stand-in pkexec first on PATH, so that no run reaches the real one
// when no helper answers.
struct THome {
    QTemporaryDir Config;
    QTemporaryDir Runtime;
    QTemporaryDir Bin;

    THome() {
        QFile Decline(Bin.path() + QStringLiteral("/pkexec"));
        if (Decline.open(QIODevice::WriteOnly)) {
            Decline.write("#!/bin/sh\nexit 126\n");
            Decline.close();
        }
        // rwxr-xr-x: a copy run as another user finds it too.
        const QFile::Permissions Everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther;
        QFile::setPermissions(Decline.fileName(), Everyone);
        QFile::setPermissions(Bin.path(), Everyone);
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment Result = QProcessEnvironment::systemEnvironment();
        Result.insert(QStringLiteral("XDG_CONFIG_HOME"), Config.path());
        Result.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime.path());
        Result.insert(QStringLiteral("PATH"),
                      Bin.path() + QLatin1Char(':') + Result.value(QStringLiteral("PATH")));
        return Result;
    }

    QString PreferencesFile() const {
        return Config.path() + QStringLiteral("/Drovana/Drovana.Preferences.ini");
    }
};

// One run of the driver, in a process group of its own so that whatever it leaves behind can be
// found; killed with its group if a test ends before it does.
class TRun {
public:
    TRun() = default;
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;
    ~TRun() {
        if (Process.state() != QProcess::NotRunning) {
            ::kill(-static_cast<pid_t>(Group), SIGKILL);
            Process.waitForFinished(5000);
        }
    }

    // ChildSetup runs in the new process before the driver starts (after it has its own group).
    bool Start(const QProcessEnvironment& Environment, const QStringList& Arguments,
               std::function<void()> ChildSetup = {}) {
        Process.setProcessEnvironment(Environment);
        Process.setChildProcessModifier([ChildSetup] {
            ::setsid();
            if (ChildSetup)
                ChildSetup();
        });
        Process.start(QStringLiteral(DROVANA_TESTDRIVER), Arguments);
        if (!Process.waitForStarted(10000))
            return false;
        Group = Process.processId();
        return true;
    }

    // The value of the first line "Key=value" after the lines already taken, waiting for it; none
    // when the driver ends or the time is up first.
    std::optional<QString> WaitFor(const QString& Key, int TimeoutMs = 60000) {
        const QString Prefix = Key + QLatin1Char('=');
        const QDeadlineTimer Deadline(TimeoutMs);
        for (;;) {
            while (Process.canReadLine()) {
                const QString Line = QString::fromUtf8(Process.readLine()).trimmed();
                Output += Line + QLatin1Char('\n');
                if (Line.startsWith(Prefix))
                    return Line.mid(Prefix.size());
            }
            if (Deadline.hasExpired() || Process.state() == QProcess::NotRunning)
                return std::nullopt;
            Process.waitForReadyRead(100);
        }
    }

    // Waits for the end; false when it had to be killed.
    bool Finish(int TimeoutMs = 60000) {
        const bool Finished = Process.waitForFinished(TimeoutMs);
        if (!Finished) {
            ::kill(-static_cast<pid_t>(Group), SIGKILL);
            Process.waitForFinished(5000);
        }
        Output += QString::fromUtf8(Process.readAllStandardOutput());
        Errors += QString::fromUtf8(Process.readAllStandardError());
        return Finished;
    }

    void Signal(int Number) { ::kill(static_cast<pid_t>(Process.processId()), Number); }

    // True when a process of its group still runs.
    bool GroupLeft() const { return ::kill(-static_cast<pid_t>(Group), 0) == 0 || errno != ESRCH; }

    QProcess Process;
    qint64 Group = 0;
    // All standard output taken so far; standard error once finished.
    QString Output;
    QString Errors;
};

} // namespace DriverTest
