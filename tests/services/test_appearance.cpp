/*
 * Tests the colour helpers and the appearance lookups. Colours are packed with red in the lowest
 * byte, accent and highlight values come from fixed tables, and channels are clamped or darkened
 * by a percent. Dark mode, accent and highlight come from the desktop's colour-scheme setting when
 * there is one, then from a palette source installed with SetPaletteSource, then from fixed
 * defaults. The palette source is cleared before each test and at the end, and its lambdas read
 * the PaletteDark field, so a test can flip the palette's answer while the source stays installed.
 * The portal tests run a settings portal on a private session bus, change its answers and sleep
 * 1100 ms so that an answer read earlier has aged before the next check.
 */
#include "colorschemewatch.h"
#include "e2esupport.h"
#include "mactools_appearance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <QTest>
#include <QThread>

namespace {

// Packs the channels into one decimal number, three digits each, so a failed QCOMPARE prints
// readable values: red 255, green 59, blue 48 give 255059048.
int Channels(TColor Color) {
    return RedOf(Color) * 1000000 + GreenOf(Color) * 1000 + BlueOf(Color);
}

// The same packing as Channels, from separate numbers, for the expected columns of the data
// tables.
int RGB(int R, int G, int B) {
    return R * 1000000 + G * 1000 + B;
}

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

    bool PaletteDark = false;

    // A settings portal on a private session bus.
    static void StartPortal(E2E::TSessionBus& Bus, E2E::TChild& Portal) {
        const E2E::TStartResult Started = E2E::StartSettingsPortal(Bus, Portal);
        // QFAIL returns only from this helper, so each caller must check currentTestFailed itself
        // before going on.
        if (!Started.Ok)
            QFAIL(qPrintable(Started.Reason));
    }

private slots:
    void init() {
        // PaletteDark is reset too, because the lambdas installed by a test capture this object
        // and would keep reading it.
        PaletteDark = false;
        SetPaletteSource({});
    }
    void cleanupTestCase() { SetPaletteSource({}); }

    void colourLayout() {
        // RGBToColor puts red in the lowest byte and blue in the third: (1, 2, 3) gives 0x030201.
        QCOMPARE(RGBToColor(1, 2, 3), TColor(0x030201));
        QCOMPARE(RedOf(0x030201), 1);
        QCOMPARE(GreenOf(0x030201), 2);
        QCOMPARE(BlueOf(0x030201), 3);
    }

    void accentTable_data() {
        QTest::addColumn<int>("Value");
        QTest::addColumn<int>("Light");
        QTest::addColumn<int>("Dark");
        // Values -1 to 6 each have their own colour, and the dark variant differs from the light
        // one: red is 255, 59, 48 in light mode and 255, 69, 58 in dark mode.
        QTest::newRow("graphite") << -1 << RGB(142, 142, 147) << RGB(152, 152, 157);
        QTest::newRow("red") << 0 << RGB(255, 59, 48) << RGB(255, 69, 58);
        QTest::newRow("orange") << 1 << RGB(255, 149, 0) << RGB(255, 159, 10);
        QTest::newRow("yellow") << 2 << RGB(255, 204, 0) << RGB(255, 214, 10);
        QTest::newRow("green") << 3 << RGB(40, 205, 65) << RGB(50, 215, 75);
        QTest::newRow("blue") << 4 << RGB(0, 122, 255) << RGB(10, 132, 255);
        QTest::newRow("purple") << 5 << RGB(175, 82, 222) << RGB(191, 90, 242);
        QTest::newRow("pink") << 6 << RGB(255, 45, 85) << RGB(255, 55, 95);
        // A value outside -1 to 6, above or below, falls back to blue.
        QTest::newRow("7 is blue") << 7 << RGB(0, 122, 255) << RGB(10, 132, 255);
        QTest::newRow("-2 is blue") << -2 << RGB(0, 122, 255) << RGB(10, 132, 255);
    }
    void accentTable() {
        QFETCH(int, Value);
        QFETCH(int, Light);
        QFETCH(int, Dark);
        QCOMPARE(Channels(AccentColorOf(Value, false)), Light);
        QCOMPARE(Channels(AccentColorOf(Value, true)), Dark);
    }

    void highlightText_data() {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<int>("Colour");
        // An empty value gives the default highlight, the same one that SystemHighlightColor
        // returns without any source.
        QTest::newRow("missing") << "" << RGB(169, 209, 255);
        // Each component is scaled by 255 and truncated: 0.5 × 255 = 127.5 gives 127. Any text
        // after the third number is ignored.
        QTest::newRow("with name") << "1.000000 0.5 0.000000 Orange" << RGB(255, 127, 0);
        QTest::newRow("without name") << "1.000000 0.5 0.000000" << RGB(255, 127, 0);
        // A word that is not a number counts as 0, so "x 0.5 1" gives 0, 127, 255.
        QTest::newRow("not a number") << "x 0.5 1" << RGB(0, 127, 255);
        // Missing components count as 0 as well.
        QTest::newRow("one number") << "0.5" << RGB(127, 0, 0);
    }
    void highlightText() {
        QFETCH(QString, Value);
        QFETCH(int, Colour);
        QCOMPARE(Channels(HighlightColorOf(Value)), Colour);
    }

    void clamping() {
        QCOMPARE(int(ClampByte(-5)), 0);
        QCOMPARE(int(ClampByte(300)), 255);
        QCOMPARE(int(ClampByte(77)), 77);
        // Here the bounds cross (100 over 10) and 100 comes out; in the next case 50, above the
        // upper bound 40, gives 40.
        QCOMPARE(int(ClampToRange(50, 100, 10)), 100);
        QCOMPARE(int(ClampToRange(50, 0, 40)), 40);
        QCOMPARE(IfThenInt(true, 1, 2), 1);
        QCOMPARE(IfThenInt(false, 1, 2), 2);
    }

    void darken_data() {
        QTest::addColumn<int>("Percent");
        QTest::addColumn<int>("Expected");
        QTest::newRow("0 percent") << 0 << RGB(255, 5, 100);
        // The amount taken off each channel is rounded half away from zero: 255 × 0.3 = 76.5
        // becomes 77, so 255 − 77 = 178, and 5 × 0.3 = 1.5 becomes 2, so 5 − 2 = 3.
        QTest::newRow("30 percent, halves away from zero") << 30 << RGB(178, 3, 70);
        QTest::newRow("100 percent") << 100 << RGB(0, 0, 0);
        // A percent past 100 still gives black, with no channel going below zero.
        QTest::newRow("above 100") << 200 << RGB(0, 0, 0);
    }
    void darken() {
        QFETCH(int, Percent);
        QFETCH(int, Expected);
        // The percent goes through uint8_t, so every row value must fit in 0 to 255; 200 does.
        QCOMPARE(Channels(DarkenColor(RGBToColor(255, 5, 100), uint8_t(Percent))), Expected);
    }

    // Without a desktop setting the palette decides; without a palette it is light, blue and the
    // default highlight.
    void paletteAndDefaults() {
        // No source is installed yet (init cleared it), so these are the fixed defaults: light,
        // the blue of accent value 4, and the empty-value highlight.
        QVERIFY(!IsDarkMode());
        QCOMPARE(ReadUserDefault("AppleInterfaceStyle"), QString());
        QCOMPARE(Channels(SystemAccentColor()), RGB(0, 122, 255));
        QCOMPARE(Channels(SystemHighlightColor()), RGB(169, 209, 255));
        QCOMPARE(ReadUserDefault("AppleAccentColor"), QString());
        TPaletteSource Source;
        // The palette gives no accent of its own, so the next checks show its highlight serving as
        // accent and as highlight alike.
        Source.IsDark = [this] { return std::optional<bool>(PaletteDark); };
        Source.Highlight = [] { return std::optional<TColor>(RGBToColor(48, 140, 198)); };
        SetPaletteSource(Source);
        // The flag changes after the source is installed, and the sleep lets an answer read
        // earlier age, so the next read asks the palette again.
        PaletteDark = true;
        QThread::msleep(1100);
        QVERIFY(IsDarkMode());
        // Dark mode also shows up as the user default "Dark".
        QCOMPARE(ReadUserDefault("AppleInterfaceStyle"), QStringLiteral("Dark"));
        QCOMPARE(Channels(SystemAccentColor()), RGB(48, 140, 198));
        QCOMPARE(Channels(SystemHighlightColor()), RGB(48, 140, 198));
    }

    // The desktop's colour-scheme setting, read from a settings portal on a private bus.
    void desktopColorScheme() {
        E2E::TSessionBus Bus;
        E2E::TChild Portal;
        StartPortal(Bus, Portal);
        if (QTest::currentTestFailed())
            return;
        // SetScheme 1 means dark and 2 light, and either overrides the palette, as the checks
        // below show by setting PaletteDark to the opposite answer.
        const auto SetScheme = E2E::AnswerColorScheme;
        TPaletteSource Source;
        Source.IsDark = [this] { return std::optional<bool>(PaletteDark); };
        SetPaletteSource(Source);

        QVERIFY(SetScheme(1));
        QThread::msleep(1100);
        PaletteDark = false;
        QVERIFY(IsDarkMode());

        QVERIFY(SetScheme(2));
        QThread::msleep(1100);
        PaletteDark = true;
        QVERIFY(!IsDarkMode());

        // With 0 the desktop states no preference and the palette decides again: dark first,
        // because PaletteDark is still true from the step above.
        QVERIFY(SetScheme(0));
        QThread::msleep(1100);
        QVERIFY(IsDarkMode());
        PaletteDark = false;
        // The palette's new answer is used at once, with no sleep in between.
        QVERIFY(!IsDarkMode());
        Portal.Stop();
    }

    // A change the portal reports is taken at once, without waiting for the answer kept to age.
    void desktopColorSchemeChange() {
        E2E::TSessionBus Bus;
        E2E::TChild Portal;
        StartPortal(Bus, Portal);
        if (QTest::currentTestFailed())
            return;
        QDBusConnection Session = QDBusConnection::sessionBus();
        QVERIFY(Session.isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(
            Session.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")),
            10000);
        // Calls a method of the mock interface on the portal object and returns true only for a
        // normal reply, so an error reply fails the QVERIFY that wraps the call.
        const auto Mock = [&Session](const QString& Method, const QList<QVariant>& Arguments) {
            QDBusMessage Call =
                QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.freedesktop.DBus.Mock"), Method);
            Call.setArguments(Arguments);
            return Session.call(Call).type() == QDBusMessage::ReplyMessage;
        };
        const auto AnswerScheme = [&Mock](int Value) {
            // Replaces the portal's Settings.Read so that every key answers Value as a variant
            // holding a uint32.
            return Mock(QStringLiteral("AddMethod"),
                        {QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"),
                         QStringLiteral("ss"), QStringLiteral("v"),
                         QStringLiteral("ret = dbus.UInt32(%1, variant_level=1)").arg(Value)});
        };
        QObject Context;
        int Reported = 0;
        // Reported counts the watcher's callbacks; Context only has to stay alive for this whole
        // test.
        WatchDesktopColorScheme(&Context, [&Reported] { ++Reported; });

        QVERIFY(AnswerScheme(1));
        QThread::msleep(1100);
        QVERIFY(IsDarkMode());
        // No sleep follows, so the answer 1 read above is still the one kept; only the signal
        // below makes the new answer count.
        QVERIFY(AnswerScheme(2));
        // Another key of the portal is no change of the scheme.
        QVERIFY(Mock(QStringLiteral("EmitSignal"),
                     {QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"),
                      QStringLiteral("ssv"),
                      QVariantList{QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("accent-color"), QVariant::fromValue(QDBusVariant(0))}}));
        QVERIFY(
            Mock(QStringLiteral("EmitSignal"),
                 {QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"),
                  QStringLiteral("ssv"),
                  QVariantList{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                               QVariant::fromValue(QDBusVariant(uint(2)))}}));
        // Exactly one report is expected, which rules out the accent-color signal sent before.
        QTRY_COMPARE(Reported, 1);
        // Light right away, without the 1100 ms wait that the first change needed.
        QVERIFY(!IsDarkMode());
        Portal.Stop();
    }
};

QTEST_GUILESS_MAIN(TestAppearance)
#include "test_appearance.moc"
