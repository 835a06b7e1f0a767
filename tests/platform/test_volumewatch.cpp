// The volume watcher over real memory file systems, mounted in the mount namespace this test gets
// at its start (see namespaceguard.cpp), out of sight of other tests.
#include "testsupport.h"
#include "volumewatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestVolumeWatch : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;

private slots:
    void initTestCase() {
        DROVANA_REQUIRE(TestSupport::InTestNamespace() && ::geteuid() == 0,
                        "needs root inside the test namespace (scripts/run-tests)");
    }

    // A handler that is still running when the next change comes (it lets events run, as the
    // application's handlers do): the next change is told, and the one being handled is not told
    // again.
    void changeDuringAHandlerIsToldOnce() {
        const QString First = Dir.filePath(QStringLiteral("first"));
        const QString Second = Dir.filePath(QStringLiteral("second"));
        QStringList Told;
        bool InHandler = false;
        bool SecondMounted = false;
        TVolumeWatcher Watcher(
            [&](const QString& Path) {
                Told << QStringLiteral("mounted ") + Path;
                if (Path != First || SecondMounted)
                    return;
                SecondMounted = true;
                InHandler = true;
                QVERIFY(TestSupport::MountMemoryFileSystem(Second));
                // Runs until the second change was told, or long enough for it to have been.
                QTRY_VERIFY(Told.contains(QStringLiteral("mounted ") + Second));
                QTest::qWait(300);
                InHandler = false;
            },
            [&](const QString& Path) { Told << QStringLiteral("unmounted ") + Path; });
        QVERIFY(TestSupport::MountMemoryFileSystem(First));
        QTRY_VERIFY(Told.contains(QStringLiteral("mounted ") + Second));
        QTRY_VERIFY(!InHandler);
        QVERIFY(TestSupport::UnmountFolder(Second));
        QVERIFY(TestSupport::UnmountFolder(First));
        QTRY_COMPARE(Told.size(), 4);
        QTest::qWait(300);
        QCOMPARE(Told.mid(0, 2), QStringList({"mounted " + First, "mounted " + Second}));
        QStringList Unmounts = Told.mid(2);
        Unmounts.sort();
        QCOMPARE(Unmounts, QStringList({"unmounted " + First, "unmounted " + Second}));
    }
};

QTEST_GUILESS_MAIN(TestVolumeWatch)
#include "test_volumewatch.moc"
