/*
 * Tests the notification helpers by installing a recording center in place of the desktop one:
 * init clears what it kept and installs it before each test, and cleanup passes nullptr after each
 * one. The tests cover cutting text to a UTF-8 byte limit without splitting a character, how
 * NotifyUser fills the fields, DeliverNotification cutting all four texts, and markup escaping.
 */
#include "mactools.h"
#include "notificationcenter.h"
#include "usernotifications.h"

#include <QTest>

namespace {

// Keeps what would have gone to the desktop.
class TRecordingCenter : public TNotificationCenter {
public:
    // Keeps every notification it is given, so a test can check how many arrived and the fields of
    // each.
    void Deliver(const TNotification& Notification) override { Delivered.append(Notification); }
    QList<TNotification> Delivered;
};

} // namespace

class TestUserNotifications : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Center.Delivered.clear();
        SetNotificationCenter(&Center);
    }
    void cleanup() { SetNotificationCenter(nullptr); }

    // The cut never splits a character. For example, 254 'a' plus "é" (two bytes) would need 256
    // bytes, so "é" is dropped; 253 'a' plus "é" fits exactly in 255.
    void cutToUtf8Bytes_data() {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<int>("MaxBytes");
        QTest::addColumn<QString>("Expected");
        const QString A255(255, QLatin1Char('a'));
        QTest::newRow("empty") << QString() << 255 << QString();
        QTest::newRow("short text unchanged")
            << QStringLiteral("Mount failed") << 255 << QStringLiteral("Mount failed");
        QTest::newRow("exactly 255 bytes") << A255 << 255 << A255;
        QTest::newRow("300 ASCII characters")
            << QString(300, QLatin1Char('x')) << 255 << QString(255, QLatin1Char('x'));
        // "é" takes two bytes; starting at byte 254 it would end past the limit and is dropped.
        QTest::newRow("two-byte character across the cut")
            << QString(254, QLatin1Char('a')) + QStringLiteral("\u00E9bc") << 255
            << QString(254, QLatin1Char('a'));
        QTest::newRow("two-byte character ending at the cut")
            << QString(253, QLatin1Char('a')) + QStringLiteral("\u00E9bc") << 255
            << QString(253, QLatin1Char('a')) + QStringLiteral("\u00E9");
        QTest::newRow("three-byte character across the cut")
            << QString(253, QLatin1Char('a')) + QStringLiteral("\u26A1") << 255
            << QString(253, QLatin1Char('a'));
        QTest::newRow("four-byte character across the cut")
            << QString(252, QLatin1Char('a')) + QStringLiteral("\U0001F4C1") << 255
            << QString(252, QLatin1Char('a'));
        // Each "é" takes two bytes, so 127 of them use 254 bytes and a 128th would need 256.
        QTest::newRow("only multi-byte characters")
            << QString(200, QChar(0x00E9)) << 255 << QString(127, QChar(0x00E9));
    }
    void cutToUtf8Bytes() {
        QFETCH(QString, Text);
        QFETCH(int, MaxBytes);
        QFETCH(QString, Expected);
        const QString Cut = CutToUtf8Bytes(Text, MaxBytes);
        QCOMPARE(Cut, Expected);
        // The byte limit must hold in every row, apart from the exact expected text.
        QVERIFY(Cut.toUtf8().size() <= MaxBytes);
    }

    // NotifyUser fills both the app name and the title with the application name, puts its two
    // arguments into the subtitle and the text, and leaves the sound empty.
    void notifyUserIsTitledAndSilent() {
        NotifyUser(QStringLiteral("Mount failed"), QStringLiteral("Share \"Data\" could not be mounted"));
        QCOMPARE(Center.Delivered.size(), 1);
        const TNotification& N = Center.Delivered.first();
        QCOMPARE(N.AppName, QStringLiteral("Drovana"));
        QCOMPARE(N.Title, QStringLiteral("Drovana"));
        QCOMPARE(N.Subtitle, QStringLiteral("Mount failed"));
        QCOMPARE(N.Text, QStringLiteral("Share \"Data\" could not be mounted"));
        QVERIFY(N.SoundName.isEmpty());
    }

    void deliverCutsEveryText() {
        const QString Long(300, QLatin1Char('y'));
        // Title, subtitle, text and sound name each get 300 one-byte characters and are each cut
        // to 255.
        DeliverNotification(Long, Long, Long, Long);
        QCOMPARE(Center.Delivered.size(), 1);
        const TNotification& N = Center.Delivered.first();
        QCOMPARE(N.Title, Long.left(255));
        QCOMPARE(N.Subtitle, Long.left(255));
        QCOMPARE(N.Text, Long.left(255));
        QCOMPARE(N.SoundName, Long.left(255));
    }

    void markupIsEscaped() {
        // Angle brackets, the ampersand and the double quote become entities, so the text is shown
        // literally and not read as markup.
        QCOMPARE(EscapeNotificationMarkup(QStringLiteral("<b>Tom & \"Jerry\"</b>")),
                 QStringLiteral("&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;"));
    }

private:
    TRecordingCenter Center;
};

QTEST_GUILESS_MAIN(TestUserNotifications)
#include "test_usernotifications.moc"
