// The property lists carried inside the helper and the application, and the units made of them.

#include "elfsections.h"
#include "helperclient.h"
#include "helperinstaller.h"
#include "plistreader.h"

#include <QFile>
#include <QTest>

namespace {

// The helper image that every test reads; its path comes from the build through
// DROVANA_TEST_HELPER_PATH.
const QString HelperProgram = QStringLiteral(DROVANA_TEST_HELPER_PATH);
// Expected as the helper's bundle identifier, its job Label and its one Mach service name; it
// differs in case from the application identifier in Requirement, and every comparison here is
// exact.
const QString Label = QStringLiteral("com.quillbrook.DrovanaHelper");
// The exact text the helper's SMAuthorizedClients list must hold as its only element;
// unitsFromTheJob checks that RequirementIdentifier takes the application identifier out of it.
const QString Requirement = QStringLiteral(
    "identifier \"com.Quillbrook.Drovana\" and anchor apple generic and certificate "
    "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate leaf[subject.OU] = Q7ZX4N2WKA");

// Reads the named ELF section of a program and parses it as a property list. A missing section
// returns an empty map, so the callers' comparisons fail instead of the test crashing. A parse
// error only logs a warning and goes on with whatever Value holds.
QVariantMap PlistOf(const QString& Program, const char* Section) {
    const std::optional<QByteArray> Text = ReadElfSection(Program, Section);
    if (!Text)
        return {};
    QVariant Value;
    QString Error;
    if (!ReadPropertyList(*Text, &Value, &Error))
        qWarning("%s", qPrintable(Error));
    // toMap gives an empty map when the root is not a dictionary, so a list whose root is an array
    // also reads as empty.
    return Value.toMap();
}

} // namespace

class TestHelperPlists : public QObject {
    Q_OBJECT

private slots:
    void helperInfoList() {
        const QVariantMap Info = PlistOf(HelperProgram, "__info_plist");
        // QVariantMap returns its keys sorted, so this one comparison checks that exactly these
        // five keys are present; any added or missing key fails it.
        QCOMPARE(Info.keys(),
                 QStringList({QStringLiteral("CFBundleIdentifier"),
                              QStringLiteral("CFBundleInfoDictionaryVersion"), QStringLiteral("CFBundleName"),
                              QStringLiteral("CFBundleVersion"), QStringLiteral("SMAuthorizedClients")}));
        QCOMPARE(Info.value(QStringLiteral("CFBundleIdentifier")).toString(), Label);
        QCOMPARE(Info.value(QStringLiteral("CFBundleInfoDictionaryVersion")).toString(),
                 QStringLiteral("6.0"));
        QCOMPARE(Info.value(QStringLiteral("CFBundleName")).toString(), QStringLiteral("SMJobBlessHelper"));
        QCOMPARE(Info.value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("3"));
        QCOMPARE(Info.value(QStringLiteral("SMAuthorizedClients")).toList(), QVariantList({Requirement}));
        // The quotation marks are written as entities in the file itself.
        QVERIFY(ReadElfSection(HelperProgram, "__info_plist")
                    ->contains("identifier &quot;com.Quillbrook.Drovana&quot;"));
    }

    // The six checks below cover every key, and the size check at the end turns any extra key into
    // a failure.
    void helperLaunchdList() {
        const QVariantMap Job = PlistOf(HelperProgram, "__launchd_plist");
        QCOMPARE(Job.value(QStringLiteral("Label")).toString(), Label);
        QCOMPARE(Job.value(QStringLiteral("ProgramArguments")).toList(),
                 QVariantList({QStringLiteral("This seems required per documentation")}));
        QCOMPARE(Job.value(QStringLiteral("RunAtLoad")), QVariant(true));
        // One service, under the helper's own label, set to true.
        QCOMPARE(Job.value(QStringLiteral("MachServices")).toMap(), QVariantMap({{Label, true}}));
        QCOMPARE(Job.value(QStringLiteral("StandardOutPath")).toString(),
                 QStringLiteral("/var/log/Drovana.stdout"));
        QCOMPARE(Job.value(QStringLiteral("StandardErrorPath")).toString(),
                 QStringLiteral("/var/log/Drovana.stderr"));
        QCOMPARE(Job.size(), 6);
    }

    // The application carries its own list, naming itself and the helper it may install.
    void applicationList() {
        THelperClient Client; // the list sits in the client's unit
        // Reads the list from the program named by ClientExecutable, not from the helper image.
        const QVariantMap Info = PlistOf(Client.ClientExecutable, "__info_plist");
        QCOMPARE(Info.value(QStringLiteral("CFBundleIdentifier")).toString(),
                 QStringLiteral("com.Quillbrook.Drovana"));
        const QVariantMap Privileged = Info.value(QStringLiteral("SMPrivilegedExecutables")).toMap();
        // The application names exactly one privileged executable, and names it by the helper's
        // label.
        QCOMPARE(Privileged.keys(), QStringList({Label}));
        // The identifier clause of that entry's requirement must name the helper itself.
        QCOMPARE(RequirementIdentifier(Privileged.value(Label).toString()), Label);
    }

    void unitsFromTheJob() {
        QVariantMap Info;
        TLaunchdJob Job;
        QString Error;
        // ReadHelperJob fills both the info dictionary and the job from the helper image; on
        // failure its error text becomes the failure message.
        QVERIFY2(ReadHelperJob(HelperProgram, &Info, &Job, &Error), qPrintable(Error));
        QCOMPARE(Job.Label, Label);
        QCOMPARE(Job.MachService, Label);
        QVERIFY(Job.RunAtLoad);
        QCOMPARE(RequirementIdentifier(Requirement), QStringLiteral("com.Quillbrook.Drovana"));
        // CheckClient gets a fresh client's program, checked against the info and the job that
        // were just read.
        QVERIFY(CheckClient(THelperClient().ClientExecutable, Info, Job, &Error));

        // With user 1000, the socket unit is expected to carry that number as SocketUser and to
        // listen on /run/<label>.sock with mode 0600.
        const QByteArray Socket = SocketUnitText(Job, 1000);
        QVERIFY(Socket.contains("\n[Socket]\nListenSequentialPacket=/run/com.quillbrook.DrovanaHelper.sock\n"
                                "SocketUser=1000\nSocketMode=0600\nRemoveOnStop=yes\n"));
        QVERIFY(Socket.endsWith("\n[Install]\nWantedBy=sockets.target\n"));
        const QByteArray Service = ServiceUnitText(Job);
        QVERIFY(Service.contains(
            "\nRequires=com.quillbrook.DrovanaHelper.socket\nAfter=com.quillbrook.DrovanaHelper.socket\n"));
        QVERIFY(Service.contains(
            "\n[Service]\nType=simple\nExecStart=/usr/local/libexec/com.quillbrook.DrovanaHelper\n"
            "StandardOutput=append:/var/log/Drovana.stdout\n"
            "StandardError=append:/var/log/Drovana.stderr\n"));
        // With RunAtLoad set, the service ends with an [Install] section that ties it to
        // multi-user.target.
        QVERIFY(Service.endsWith("\n[Install]\nWantedBy=multi-user.target\n"));
        // Without RunAtLoad the service text has no [Install] section at all.
        Job.RunAtLoad = false;
        QVERIFY(!ServiceUnitText(Job).contains("[Install]"));
    }

    void elfReader() {
        QFile File(HelperProgram);
        QVERIFY(File.open(QIODevice::ReadOnly));
        const QByteArray Image = File.readAll();
        // ElfSection works on an image in memory; a custom section and .text are both found, and
        // an unknown name is not.
        QVERIFY(ElfSection(Image, "__info_plist"));
        QVERIFY(ElfSection(Image, ".text"));
        QVERIFY(!ElfSection(Image, "__nothing"));
        // A text that is not ELF, and an empty one, both give no section.
        QVERIFY(!ElfSection("#!/bin/sh\necho not an executable\n", "__info_plist"));
        QVERIFY(!ElfSection(QByteArray(), "__info_plist"));
        // Cut anywhere, the image gives an answer or none, never a read outside it.
        for (qsizetype Cut : {qsizetype(16), qsizetype(64), Image.size() / 2, Image.size() - 1})
            ElfSection(Image.left(Cut), "__info_plist");
        // A file that cannot be opened gives no value instead of an error.
        QVERIFY(!ReadElfSection(QStringLiteral("/nonexistent"), "__info_plist"));
    }

    void propertyListReader_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("readable");
        QTest::newRow("values") << QByteArray(
                                       "<plist version=\"1.0\"><dict><key>a</key><integer>5</integer>"
                                       "<key>b</key><real>1.5</real><key>c</key><array><false/></array>"
                                       "</dict></plist>")
                                << true;
        QTest::newRow("not xml") << QByteArray("no") << false;
        QTest::newRow("not a plist") << QByteArray("<dict/>") << false;
        QTest::newRow("key without value") << QByteArray("<plist><dict><key>a</key></dict></plist>") << false;
        QTest::newRow("value without key")
            << QByteArray("<plist><dict><string>a</string></dict></plist>") << false;
        // date is not among the element types this reader accepts, so the whole list is refused.
        QTest::newRow("unknown element") << QByteArray("<plist><date>x</date></plist>") << false;
        QTest::newRow("bad integer") << QByteArray("<plist><integer>x</integer></plist>") << false;
        // The plist element must hold exactly one value; a second one is an error.
        QTest::newRow("two values") << QByteArray("<plist><true/><false/></plist>") << false;
        QTest::newRow("unclosed") << QByteArray("<plist><array><true/>") << false;
        // One hundred nested arrays, although well formed, are expected to be refused.
        QTest::newRow("deep") << QByteArray("<plist>") + QByteArray("<array>").repeated(100) +
                                     QByteArray("</array>").repeated(100) + QByteArray("</plist>")
                              << false;
    }

    void propertyListReader() {
        QFETCH(QByteArray, xml);
        QFETCH(bool, readable);
        QVariant Value;
        QString Error;
        QCOMPARE(ReadPropertyList(xml, &Value, &Error), readable);
        // Error stays empty exactly when reading succeeds, and a failure always leaves a message.
        QCOMPARE(Error.isEmpty(), readable);
    }
};

QTEST_GUILESS_MAIN(TestHelperPlists)
#include "test_helperplists.moc"
