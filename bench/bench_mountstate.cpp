/*
 * Measures one refresh of the mount state of 200 shares against a mount table of 300 lines. The
 * mountinfo text is built once. The installed table source parses it again on every call and keeps
 * only entries without mfLocal. RefreshMountStates then checks the shares against that table. The
 * source is removed again when the benchmark ends.
 */
#include "mounttable.h"
#include "mounttools.h"
#include "mounttools_mountstate.h"

#include <benchmark/benchmark.h>

namespace {

// A mount table of 300 lines as the kernel writes them: 60 local file systems and 240 network
// mounts (SMB, NFS, SSHFS, with escaped names), read and parsed on every refresh.
QByteArray MountInfoOf300() {
    QByteArray Text;
    for (int I = 0; I < 60; ++I)
        Text += QByteArray::number(100 + I) + " 28 0:" + QByteArray::number(I) + " / /mnt/local" +
                QByteArray::number(I) + " rw,relatime - tmpfs tmpfs rw,size=4k\n";
    for (int I = 0; I < 240; ++I) {
        const QByteArray N = QByteArray::number(I);
        // I % 3 picks the kind of line. For I = 4 it is case 1: an NFS mount of nas4:/export/data4
        // on /mnt/nfs4.
        switch (I % 3) {
        case 0:
            // "\040" is how the kernel writes a space in these fields. The shares hold the space
            // itself, as in "/Share 0".
            Text += "2" + N + " 28 0:9" + N + " / /mnt/Share\\040" + N +
                    " rw,nosuid,nodev,relatime shared:95 - cifs //nas" + N + "/Share\\040" + N +
                    " rw,vers=3.1.1,cache=strict,username=user" + N + ",uid=1000,addr=10.0.0.1\n";
            break;
        case 1:
            Text += "2" + N + " 28 0:9" + N + " / /mnt/nfs" + N + " rw,relatime - nfs4 nas" + N +
                    ":/export/data" + N + " rw,vers=4.2,addr=10.0.0.1\n";
            break;
        default:
            Text += "2" + N + " 28 0:9" + N + " / /mnt/ssh" + N + " rw,nosuid,nodev - fuse.sshfs user" + N +
                    "@host" + N + ":/srv/dir\\040" + N + " rw,user_id=0,group_id=0\n";
            break;
        }
    }
    return Text;
}

// 200 enabled shares; 150 of them are in the table.
TNetworkShares SharesOf200() {
    TNetworkShares Shares;
    for (int I = 0; I < 200; ++I) {
        QString GUID;
        int Index = -1;
        AppendShare(Shares, GUID, Index, false);
        TNetworkShare& S = Shares[Index];
        S.isEnabledInMenu = true;
        // Shares past the first 150 get numbers that no table line uses. I = 150 gives 1150, and
        // 1150 % 3 = 1 makes an NFS share on nas1150, while the table's numbers stop at 239.
        const int Mount = I < 150 ? I : 1000 + I;
        const QString N = QString::number(Mount);
        switch (Mount % 3) {
        case 0:
            S.ShareType = stSMB;
            S.URL = "nas" + N;
            S.RemotePath = "/Share " + N;
            S.Username = "user" + N;
            break;
        case 1:
            S.ShareType = stNFS;
            S.URL = "nas" + N;
            S.RemotePath = "/export/data" + N;
            break;
        default:
            S.ShareType = stSSHFS;
            S.URL = "host" + N;
            S.RemotePath = "/srv/dir " + N;
            S.Username = "user" + N;
            break;
        }
    }
    return Shares;
}

void BM_RefreshMountStates(benchmark::State& State) {
    const QByteArray MountInfo = MountInfoOf300();
    // The parsing sits inside the source, so every refresh pays for it.
    SetMountTableSource([&MountInfo] {
        TMountTable Table;
        for (const TMountEntry& Entry : ParseMountInfo(MountInfo))
            if (!(Entry.Flags & mfLocal))
                Table.append(Entry);
        return Table;
    });
    TNetworkShares Shares = SharesOf200();
    int Mounted = 0;
    for (auto _ : State) {
        const QString Report = RefreshMountStates(Shares);
        benchmark::DoNotOptimize(Report.size());
    }
    for (const TNetworkShare& S : Shares)
        Mounted += S.IsMounted ? 1 : 0;
    State.counters["mounted"] = Mounted;
    // The source holds a reference to MountInfo, which ends with this function.
    SetMountTableSource({});
}
BENCHMARK(BM_RefreshMountStates)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
