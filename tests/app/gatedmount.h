#pragma once

// A mount service whose mounts wait until the test lets them go: the tool that hangs, for tests of
// what happens while a mount waits.
#include "backgroundwait.h"
#include "menutestsupport.h"
#include "mounttable.h"
#include "mounttools_mountstate.h"
#include "netfsmount.h"
#include "statusarea.h"

#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

namespace MenuTest {

// Mounts that wait until Release, or until their wait is stopped. A mount that went through shows
// in the mount table as an smbfs mount of its server.
class TGatedMountService : public TNetFSBackend {
public:
    int Mount(const TNetFSMountRequest& Request) override {
        bool Stopped = false;
        const TStopHandle Stop([this, &Stopped] {
            {
                std::lock_guard Guard(Lock);
                Stopped = true;
            }
            Changed.notify_all();
        });
        std::unique_lock Guard(Lock);
        URLs << Request.URL;
        ++Waiting;
        Changed.wait(Guard, [&] { return Open || Stopped; });
        --Waiting;
        if (Stopped)
            return NetFSStatus::Cancelled;
        if (Failing.contains(Request.URL))
            return NetFSStatus::SharePointNotFound;
        const QString Rest = Request.URL.mid(Request.URL.indexOf(QLatin1String("://")) + 3);
        TMountEntry Entry;
        Entry.FromName = QStringLiteral("//") + Rest;
        Entry.MountPoint = QStringLiteral("/run/user/0/gvfs/") + Rest.section(QLatin1Char('/'), -1);
        Entry.FSTypeName = QStringLiteral("smbfs");
        Table.append(Entry);
        return 0;
    }
    void Release() {
        {
            std::lock_guard Guard(Lock);
            Open = true;
        }
        Changed.notify_all();
    }
    void Reset() {
        std::lock_guard Guard(Lock);
        Open = false;
        URLs.clear();
        Table.clear();
        Failing.clear();
    }
    // Mounts of URL fail (once released), as for a share that is not there.
    void Fail(const QString& URL) {
        std::lock_guard Guard(Lock);
        Failing << URL;
    }
    int WaitingNow() {
        std::lock_guard Guard(Lock);
        return Waiting;
    }
    QStringList Asked() {
        std::lock_guard Guard(Lock);
        return URLs;
    }
    TMountTable CurrentTable() {
        std::lock_guard Guard(Lock);
        return Table;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    int Waiting = 0;
    QStringList URLs;
    QStringList Failing;
    TMountTable Table;
};

// An SMB share of server "nas" named Name, mounted in the desktop's mount folder.
inline TNetworkShare GatedShare(const QString& Name, TNetworkShareType Type = stSMB) {
    TNetworkShare S = NewMenuShare(Name, Type);
    S.UseVolumes = true;
    S.URL = QStringLiteral("nas");
    S.RemotePath = QLatin1Char('/') + Name;
    return S;
}

// What a test of mounts that wait sets up around the application: the gated mount service and its
// mount table, the notifications and the dialogs recorded (each dialog answered with its first
// button), a status area, the network up, and a settings folder of its own, so that no other test
// reads what a save of this one writes.
class TGatedMountSetup {
public:
    TRecordingCenter Notifications;
    TGatedMountService Service;
    QStringList Dialogs;
    QTemporaryDir Config;

    // Once, before the first test.
    void Begin() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Config.path()));
        UseMenuStandIns(Notifications, Service, [this] { return Service.CurrentTable(); });
        RecordDialogs(Dialogs);
    }
    void End() { DropMenuStandIns(); }
    // Before each test: the application made anew, its start over. False when that did not end.
    bool StartTest() {
        Service.Reset();
        Notifications.Delivered.clear();
        Dialogs.clear();
        CreateWindowsForMounting();
        return MountRequestsDone(fmMain);
    }
    // After each test: what still waits is let go and ends. False when it did not.
    bool EndTest() {
        Service.Release();
        const bool Done = MountRequestsDone(fmMain);
        DestroyApplicationWindows();
        return Done;
    }
};

} // namespace MenuTest
