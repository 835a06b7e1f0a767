// What PingHost runs: one probe a second until the first answer or the deadline, judged by ping's
// exit status; told through a stand-in ping first in PATH.
#include "ping.h"
#include "recordingtools.h"

#include <QTest>

#include <memory>

class TestPing : public QObject {
    Q_OBJECT

    std::unique_ptr<TRecordingTools> Tools;

    // A ping that ends with Status after printing Output.
    void MakePing(int Status, const QByteArray& Output) {
        Tools->Install(QStringLiteral("ping"), Status, Output);
    }

    // The arguments of the last ping run.
    QStringList Arguments() const {
        const QList<TRecordingTools::TCall> Calls = Tools->CallsOf(QStringLiteral("ping"));
        return Calls.isEmpty() ? QStringList{QStringLiteral("<not run>")} : Calls.last().Arguments;
    }

private slots:
    void init() { Tools = std::make_unique<TRecordingTools>(); }
    void cleanup() { Tools.reset(); }

    void arguments_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QStringList>("expected");
        // One answer is enough; the deadline bounds the probes, one a second.
        QTest::newRow("before mounting")
            << QStringLiteral("nas.local") << 2 << 2
            << QStringList{"-n", "-c", "1", "-w", "2", "-W", "1", "--", "nas.local"};
        QTest::newRow("helper's watch")
            << QStringLiteral("10.1.2.3") << 1 << 1
            << QStringList{"-n", "-c", "1", "-w", "1", "-W", "1", "--", "10.1.2.3"};
        QTest::newRow("longer deadline")
            << QStringLiteral("fe80::1%eth0") << 3 << 5
            << QStringList{"-n", "-c", "1", "-w", "5", "-W", "1", "--", "fe80::1%eth0"};
        QTest::newRow("no deadline given")
            << QStringLiteral("h") << 0 << 0 << QStringList{"-n", "-c", "1", "-w", "1", "-W", "1", "--", "h"};
    }
    void arguments() {
        QFETCH(QString, host);
        QFETCH(int, count);
        QFETCH(int, timeout);
        QFETCH(QStringList, expected);
        MakePing(0, "1 packets transmitted, 1 received, 0% packet loss\n");
        QVERIFY(RunPing(host, count, timeout).Answered);
        QCOMPARE(Arguments(), expected);
    }

    // Only ping's exit status tells: it is 0 only when a reply came.
    void exitStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("answered");
        QTest::newRow("reply") << 0 << QByteArray("1 received\n") << true;
        QTest::newRow("no reply") << 1 << QByteArray("2 packets transmitted, 0 received\n") << false;
        QTest::newRow("no output, failure") << 2 << QByteArray() << false;
        QTest::newRow("reply text, failure") << 1 << QByteArray("1 received\n") << false;
    }
    void exitStatus() {
        QFETCH(int, status);
        QFETCH(QByteArray, output);
        QFETCH(bool, answered);
        MakePing(status, output);
        QCOMPARE(RunPing(QStringLiteral("host"), 2, 2).Answered, answered);
    }

    void optionsAreNeverHosts() {
        MakePing(0, "");
        for (const QString& Host : {QStringLiteral("-f"), QStringLiteral("a\nb"), QString()}) {
            const TPingResult R = RunPing(Host, 2, 2);
            QVERIFY(!R.Answered);
            QVERIFY(!R.ErrorText.isEmpty());
        }
        QCOMPARE(Arguments(), QStringList{QStringLiteral("<not run>")});
    }
};

QTEST_GUILESS_MAIN(TestPing)
#include "test_ping.moc"
