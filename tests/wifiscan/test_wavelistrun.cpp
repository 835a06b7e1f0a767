// The real wavelist on this machine. Inside the test namespace no wireless device is visible, so
// it meets a system without Wi-Fi and must stay silent.
#include <QFileInfo>
#include <QProcess>
#include <QTest>

class TestWavelistRun : public QObject {
    Q_OBJECT

private slots:
    void builtInTheApplicationsFolder() {
        const QFileInfo Tool(QStringLiteral(DROVANA_TEST_WAVELIST_PATH));
        QCOMPARE(Tool.fileName(), QStringLiteral("wavelist"));
        QCOMPARE(Tool.absolutePath(), QFileInfo(QStringLiteral(DROVANA_TEST_APP_DIR)).absoluteFilePath());
        QVERIFY(Tool.isExecutable());
    }

    void noWiFiMeansNoOutputAndStatusZero_data() {
        QTest::addColumn<QStringList>("Arguments");
        QTest::addColumn<QStringList>("Environment");
        QTest::newRow("as the application starts it") << QStringList() << QStringList();
        QTest::newRow("arguments are not read") << QStringList{"--help", "-x"} << QStringList();
        // libnl's debugging handlers, chosen through this variable, would print its messages.
        QTest::newRow("libnl debugging asked for") << QStringList() << QStringList{"NLCB=debug"};
    }

    void noWiFiMeansNoOutputAndStatusZero() {
        QFETCH(QStringList, Arguments);
        QFETCH(QStringList, Environment);
        QProcess Tool;
        Tool.setEnvironment(QProcess::systemEnvironment() + Environment);
        Tool.start(QStringLiteral(DROVANA_TEST_WAVELIST_PATH), Arguments);
        QVERIFY(Tool.waitForFinished(120000));
        QCOMPARE(Tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Tool.exitCode(), 0);
        QCOMPARE(Tool.readAllStandardOutput(), QByteArray());
        QCOMPARE(Tool.readAllStandardError(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestWavelistRun)
#include "test_wavelistrun.moc"
