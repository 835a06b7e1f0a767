#include "processscan.h"

#include "systemfile.h"

#include <QDir>

#include <algorithm>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray ReadProcFile(pid_t Pid, const char* Name) {
    return ReadSystemFile("/proc/" + QByteArray::number(Pid) + '/' + Name);
}

QStringList SplitArguments(const QByteArray& CommandLine) {
    QStringList Arguments;
    if (CommandLine.isEmpty())
        return Arguments;
    // Every argument ends with a zero byte; a process that rewrote its title may lack the last.
    QByteArray Text = CommandLine;
    if (Text.endsWith('\0'))
        Text.chop(1);
    for (const QByteArray& Part : Text.split('\0'))
        Arguments.append(QString::fromLocal8Bit(Part));
    return Arguments;
}

// The real uid and the parent pid from /proc/PID/status; false when the process is gone.
bool ReadStatus(pid_t Pid, uid_t& RealUid, pid_t& ParentPid) {
    const QByteArray Status = ReadProcFile(Pid, "status");
    bool HaveUid = false;
    bool HaveParent = false;
    for (const QByteArray& Line : Status.split('\n')) {
        if (Line.startsWith("Uid:")) {
            const QList<QByteArray> Fields = Line.mid(4).simplified().split(' ');
            bool Ok = false;
            RealUid = uid_t(Fields.value(0).toUInt(&Ok));
            HaveUid = Ok;
        } else if (Line.startsWith("PPid:")) {
            bool Ok = false;
            ParentPid = pid_t(Line.mid(5).trimmed().toInt(&Ok));
            HaveParent = Ok;
        }
    }
    return HaveUid && HaveParent;
}

} // namespace

QList<TProcessInfo> ListProcessesOfUser(uid_t Uid) {
    QList<pid_t> Pids;
    for (const QString& Name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool Ok = false;
        const pid_t Pid = pid_t(Name.toInt(&Ok));
        if (Ok && Pid > 0)
            Pids.append(Pid);
    }
    std::sort(Pids.begin(), Pids.end());
    QList<TProcessInfo> Processes;
    for (const pid_t Pid : Pids) {
        TProcessInfo Info;
        Info.Pid = Pid;
        if (!ReadStatus(Pid, Info.RealUid, Info.ParentPid) || Info.RealUid != Uid)
            continue;
        Info.Arguments = SplitArguments(ReadProcFile(Pid, "cmdline"));
        if (!Info.Arguments.isEmpty())
            Processes.append(Info);
    }
    return Processes;
}

QStringList ProcessArguments(pid_t Pid) {
    return SplitArguments(ReadProcFile(Pid, "cmdline"));
}

bool SignalProcessIfUnchanged(pid_t Pid, const QStringList& Arguments, int Signal) {
    if (Pid <= 0 || Arguments.isEmpty())
        return false;
    // Holding a pidfd pins the process: once its arguments are checked through /proc, the signal
    // reaches that process and no other that might be given the same pid later.
    const int Fd = int(::syscall(SYS_pidfd_open, Pid, 0));
    if (Fd < 0)
        return false;
    bool Sent = false;
    if (ProcessArguments(Pid) == Arguments)
        Sent = ::syscall(SYS_pidfd_send_signal, Fd, Signal, nullptr, 0) == 0;
    ::close(Fd);
    return Sent;
}
