#include "serverwatch.h"

#include "cfstringtools.h"
#include "ping.h"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray ReadSmallFile(const QByteArray& Path) {
    const int Fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return QByteArray();
    QByteArray Content;
    char Buffer[4096];
    for (;;) {
        const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
        if (N <= 0 || Content.size() > 1024 * 1024)
            break;
        Content.append(Buffer, N);
    }
    ::close(Fd);
    return Content;
}

// The real user id of a process, from the Uid line of its status file.
bool RealUidOf(const QByteArray& ProcDir, uid_t* Uid) {
    const QByteArray Status = ReadSmallFile(ProcDir + "/status");
    const qsizetype At = Status.indexOf("\nUid:");
    if (At < 0)
        return false;
    const QByteArray Fields = Status.mid(At + 5, Status.indexOf('\n', At + 1) - At - 5).simplified();
    bool Ok = false;
    const qulonglong Value = Fields.left(Fields.indexOf(' ')).toULongLong(&Ok);
    if (!Ok)
        return false;
    *Uid = uid_t(Value);
    return true;
}

QList<QByteArray> ArgumentsOf(const QByteArray& ProcDir) {
    QByteArray Line = ReadSmallFile(ProcDir + "/cmdline");
    if (Line.endsWith('\0'))
        Line.chop(1);
    if (Line.isEmpty())
        return {};
    return Line.split('\0');
}

bool ContainsAny(const QByteArray& Line, std::initializer_list<const char*> Words) {
    for (const char* Word : Words)
        if (Line.contains(Word))
            return true;
    return false;
}

} // namespace

bool IsSSHSessionCommand(const QList<QByteArray>& Arguments, const QByteArray& Target, bool ThroughSSHPass) {
    if (Target.isEmpty() || !Arguments.contains(Target))
        return false;
    const QByteArray Line = Arguments.join(' ');
    if (ThroughSSHPass)
        return Line.contains("sshpass") && !ContainsAny(Line, {"grep", "sshfs", "agent", "s sftp"});
    return Line.contains("ssh") && !ContainsAny(Line, {"grep", "sshfs", "agent", "ftp"});
}

bool CheckSSHSession(const TServerStatus& Entry, uid_t ClientUid) {
    const QByteArray Target = Windows1252ToString(Entry.SSHUser + "@" + Entry.Address).toUtf8();
    DIR* Proc = ::opendir("/proc");
    if (!Proc)
        return false;
    bool Found = false;
    while (!Found) {
        const dirent* Item = ::readdir(Proc);
        if (!Item)
            break;
        if (!std::isdigit(static_cast<unsigned char>(Item->d_name[0])))
            continue;
        const QByteArray Dir = QByteArray("/proc/") + Item->d_name;
        uid_t Uid;
        if (!RealUidOf(Dir, &Uid) || Uid != ClientUid)
            continue;
        Found = IsSSHSessionCommand(ArgumentsOf(Dir), Target, Entry.SSHPasswordFlag);
    }
    ::closedir(Proc);
    return Found;
}

bool PingServer(const TServerStatus& Entry) {
    // Root never lets a search path choose what it runs.
    return RunPing(Windows1252ToString(Entry.Address), 1, 1, QStringLiteral("/usr/bin/ping")).Answered;
}

TServerChecks SystemServerChecks(uid_t ClientUid) {
    TServerChecks Checks;
    Checks.PingServer = [](const TServerStatus& Entry) { return PingServer(Entry); };
    Checks.CheckSSHSession = [ClientUid](const TServerStatus& Entry) {
        return CheckSSHSession(Entry, ClientUid);
    };
    return Checks;
}

void UpdateServerStatuses(THelperState& State, bool Force, const TServerChecks& Checks,
                          const std::function<void()>& ServeSlice) {
    if (State.WatchList.isEmpty())
        return;
    // Cleared now rather than after the pass: a FORCEUPDATEALL that arrives while this pass runs
    // is meant for servers this pass may already have checked, so it stays for the next one.
    State.ForceRecheck = false;
    const qsizetype Length = State.WatchList.size();
    for (qsizetype I = 0; I < Length; ++I) {
        if (I >= State.WatchList.size() || State.ServingEnded)
            break;
        const TServerStatus Entry = State.WatchList[I];
        auto Run = [&Entry](const std::function<bool(const TServerStatus&)>& Check) {
            try {
                return Check && Check(Entry);
            } catch (...) {
                return false;
            }
        };
        if (!Entry.SSHUser.isEmpty())
            State.WatchList[I].Status = Run(Checks.CheckSSHSession) ? "SSHACTIVE" : "SSHINACTIVE";
        else if (Force || Entry.Status != "ONLINE")
            State.WatchList[I].Status = Run(Checks.PingServer) ? "ONLINE" : "OFFLINE";
        if (ServeSlice)
            ServeSlice();
    }
}
