#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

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
    // With DiscardOutput: standard error is still kept in ErrorOutput (its first 64 KiB), through a
    // file in memory instead of a pipe, so that what the tool leaves running holds nothing open;
    // once the tool has ended, what it left can write there no more. For the tool's own reason
    // when it fails.
    bool KeepErrorOutput = false;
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

// Why a program failed, for the user: when it ran to its end, Tool + ": " and what it said (the
// lines of its error output, trimmed, blank ones left out, joined by blanks, control characters
// dropped, at most 400 characters) or its exit status; otherwise why it did not (ErrorText).
QString FailureReason(const TProcessResult& Result, const QString& Tool);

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

// A program started without waiting for it, for a caller that waits in a poll loop of its own:
// ExitFd becomes readable when the program ends, beside whatever else that loop watches, so the
// wait costs no periodic wake-ups. Started as RunProcess starts programs (an argument list, never
// a shell; a process group of its own), with /dev/null as its standard streams: only how it ended
// is kept. A program still running when the object goes is killed with its group and collected.
class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts the program; Request.TimeoutMs bounds its run (0: no bound), its output and input
    // settings are not used. False, with Result().ErrorText saying why, when it could not start
    // (or this object started one already).
    bool Start(const TProcessRequest& Request);
    // Readable once the program has ended. -1 when the kernel has no such descriptor (before
    // Linux 5.3): the caller then has to look again by Collect now and then.
    int ExitFd() const { return FExitFd; }
    // Milliseconds until the program's time runs out (0 when it has), -1 without a bound.
    qint64 MsLeft() const;
    // Collects the program once it has ended, or ends it once its time has run out, without
    // waiting otherwise; true when it is over and Result() tells how it went.
    bool Collect();
    bool Running() const { return FPid > 0; }
    const TProcessResult& Result() const { return FResult; }

private:
    void CloseExitFd();

    pid_t FPid = -1;
    int FExitFd = -1;
    int FTimeoutMs = 0;
    qint64 FStartedMs = 0;
    QString FProgram;
    TProcessResult FResult;
};
