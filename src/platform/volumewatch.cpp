// GIO first: its headers use a word that Qt defines as a macro.
#include "gvfsmounts.h"

#include "volumewatch.h"

#include "mounttable.h"
#include "systemfile.h"

#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char MountInfoPath[] = "/proc/self/mountinfo";

QMutex SourcesLock;

QHash<QString, QString>& LastSources() {
    static QHash<QString, QString> Sources;
    return Sources;
}

} // namespace

void PrepareVolumeWatch() {
    TGvfsMountWatch::Prepare();
}

QString LastSourceOfMount(const QString& MountPoint) {
    const QMutexLocker Lock(&SourcesLock);
    return LastSources().value(MountPoint);
}

TVolumeWatcher::TVolumeWatcher(TVolumeCallback Mounted, TVolumeCallback Unmounted, QObject* Parent)
    : QObject(Parent), FMounted(std::move(Mounted)), FUnmounted(std::move(Unmounted)) {
    // A change seen by either watch is looked at once the watch has returned, so that a burst of
    // them (one mount can stir both) is one comparison.
    FCheck = new QTimer(this);
    FCheck->setSingleShot(true);
    FCheck->setInterval(0);
    connect(FCheck, &QTimer::timeout, this, [this] { CheckNow(); });

    // The kernel marks the open table with POLLPRI each time a mount comes or goes.
    FMountInfo = ::open(MountInfoPath, O_RDONLY | O_CLOEXEC);
    if (FMountInfo >= 0) {
        FMountInfoNotifier = new QSocketNotifier(FMountInfo, QSocketNotifier::Exception, this);
        connect(FMountInfoNotifier, &QSocketNotifier::activated, this, [this] { FCheck->start(); });
    }

    // The list may be brought up to date on a thread that mounts: the check starts on this one.
    FGvfsWatch = std::make_unique<TGvfsMountWatch>([Check = QPointer<QTimer>(FCheck)] {
        if (QTimer* Timer = Check.data())
            QMetaObject::invokeMethod(Timer, qOverload<>(&QTimer::start), Qt::AutoConnection);
    });
    FGvfsTimer = new QTimer(this);
    FGvfsTimer->setSingleShot(true);
    connect(FGvfsTimer, &QTimer::timeout, this, [this] { ServeGvfsContext(); });
    ServeGvfsContext();

    FSeen = ReadMounts();
}

TVolumeWatcher::~TVolumeWatcher() {
    FGvfsWatch.reset();
    // The notifiers must not outlive their descriptors.
    delete FMountInfoNotifier;
    qDeleteAll(FGvfsNotifiers);
    if (FMountInfo >= 0)
        ::close(FMountInfo);
}

std::map<QString, TVolumeWatcher::TSeen> TVolumeWatcher::ReadMounts() const {
    std::map<QString, TSeen> Mounts;
    // Other users' mounts are theirs to hear about: told here, they would set this user's program
    // looking for its shares among them.
    const uint User = ::getuid();
    for (const TMountInfoRecord& Record : ParseMountInfoRecords(ReadSystemFile(MountInfoPath)))
        if (!IsMountOfAnotherUser(Record, User))
            Mounts[QStringLiteral("kernel:") + QString::fromLatin1(Record.Id)] = {Record.MountPoint,
                                                                                  Record.Source};
    for (const TGvfsMount& Mount : ListGvfsMounts()) {
        const QString Root = QString::fromStdString(Mount.RootURI);
        const QString Path = Mount.Path.empty() ? Root : QString::fromStdString(Mount.Path);
        if (!IsGvfsFolderOfAnotherUser(QString::fromStdString(Mount.Path), User))
            Mounts[QStringLiteral("gvfs:") + Root] = {Path, Root};
    }
    const QMutexLocker Lock(&SourcesLock);
    for (const auto& [Key, Seen] : Mounts)
        LastSources().insert(Seen.MountPoint, Seen.Source);
    return Mounts;
}

void TVolumeWatcher::Stop() {
    FMounted = nullptr;
    FUnmounted = nullptr;
    FCheck->stop();
    FGvfsWatch.reset();
}

void TVolumeWatcher::CheckNow() {
    std::map<QString, TSeen> Now = ReadMounts();
    QStringList Gone;
    QStringList Came;
    for (const auto& [Key, Seen] : FSeen)
        if (!Now.count(Key))
            Gone << Seen.MountPoint;
    for (const auto& [Key, Seen] : Now)
        if (!FSeen.count(Key))
            Came << Seen.MountPoint;
    // Taken as seen before anyone is told: a handler that lets events run may bring this check
    // back, and must not be told the same change again.
    FSeen = std::move(Now);
    const QPointer<TVolumeWatcher> Self(this);
    const TVolumeCallback Unmounted = FUnmounted;
    const TVolumeCallback Mounted = FMounted;
    for (const QString& Path : std::as_const(Gone)) {
        if (!Self)
            return;
        if (Unmounted)
            Unmounted(Path);
    }
    for (const QString& Path : std::as_const(Came)) {
        if (!Self)
            return;
        if (Mounted)
            Mounted(Path);
    }
}

void TVolumeWatcher::ServeGvfsContext() {
    TGvfsMountWatch::Dispatch();
    int TimeoutMs = -1;
    QSet<QPair<int, int>> Wanted;
    for (const GPollFD& Record : TGvfsMountWatch::PollRecords(TimeoutMs)) {
        if (Record.events & (G_IO_IN | G_IO_HUP))
            Wanted.insert({Record.fd, int(QSocketNotifier::Read)});
        if (Record.events & G_IO_OUT)
            Wanted.insert({Record.fd, int(QSocketNotifier::Write)});
        if (Record.events & (G_IO_PRI | G_IO_ERR))
            Wanted.insert({Record.fd, int(QSocketNotifier::Exception)});
    }
    for (auto It = FGvfsNotifiers.begin(); It != FGvfsNotifiers.end();) {
        if (Wanted.contains(It.key())) {
            ++It;
            continue;
        }
        // It may be the notifier whose signal is being delivered.
        It.value()->setEnabled(false);
        It.value()->deleteLater();
        It = FGvfsNotifiers.erase(It);
    }
    for (const QPair<int, int>& Key : std::as_const(Wanted)) {
        if (FGvfsNotifiers.contains(Key))
            continue;
        auto* Notifier = new QSocketNotifier(Key.first, QSocketNotifier::Type(Key.second), this);
        connect(Notifier, &QSocketNotifier::activated, this, [this] { ServeGvfsContext(); });
        FGvfsNotifiers.insert(Key, Notifier);
    }
    if (TimeoutMs >= 0)
        FGvfsTimer->start(TimeoutMs);
    else
        FGvfsTimer->stop();
}
