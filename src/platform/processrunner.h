#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// One outside program run to its end: started with an argument list (never through a shell),
// under LC_ALL=C so that its texts are the ones we parse (unless it is the user's own), with a
// bounded time.
struct TProcessRequest {
    QString Program;
    QStringList Arguments;
    // Variables added to (or replacing those of) this process's environment.
    QMap<QString, QString> Environment;
    QStringList UnsetEnvironment;
    QByteArray StandardInput;
    QString WorkingDirectory;
    int TimeoutMs = 30000;
    // Standard error is appended to the captured standard output as it arrives.
    bool MergeErrorOutput = false;
    // The program runs in the user's own environment, locale included: it is the user's (a
    // script, the file manager), not a tool whose texts we read.
    bool UserEnvironment = false;
    // Standard output and error go to /dev/null: for a tool that leaves a process in the
    // background that would otherwise hold them open after the tool has ended.
    bool DiscardOutput = false;
};

struct TProcessResult {
    bool Started = false;
    bool TimedOut = false;
    bool Signalled = false;
    // The wait was stopped (its wait group was stopped, or the application quits): the program was
    // ended, whatever it had done by then.
    bool Stopped = false;
    int ExitStatus = -1;
    int Signal = 0;
    QByteArray Output;
    QByteArray ErrorOutput;
    // Why the program could not be started or did not end normally; '' otherwise.
    QString ErrorText;

    bool Succeeded() const { return Started && !TimedOut && !Stopped && !Signalled && ExitStatus == 0; }
};

// Runs the program to its end. Its wait lets the application's events run (RunWhileWaiting), and
// stopping the wait group it started in ends the program's whole process group.
TProcessResult RunProcess(const TProcessRequest& Request);

// Shorthand for the common case of a program, its arguments and a time-out.
TProcessResult RunProcess(const QString& Program, const QStringList& Arguments, int TimeoutMs = 30000);

// Told how a detached program ended. Runs on the application's main thread, from its event loop.
using TDetachedFinished = std::function<void(const TProcessResult& Result)>;

// Starts a program without waiting for it (a terminal window, a file manager). Returns False with
// ErrorText set when it could not be started. The program is reaped as soon as it ends, so none
// is left behind as a zombie; Finished, when given, then hears how it ended (only while a
// QCoreApplication exists). Its output is not kept: only ExitStatus and the signal are set.
bool StartDetachedProcess(const TProcessRequest& Request, QString* ErrorText = nullptr,
                          TDetachedFinished Finished = {});
