#include "urlencoding.h"

#include <QTest>

class TestURLEncoding : public QObject {
    Q_OBJECT

private slots:
    void encode_data() {
        QTest::addColumn<QByteArray>("Text");
        QTest::addColumn<QByteArray>("Expected");
        QTest::newRow("path kept") << QByteArray("/My Share/a_b-c.d~e:f")
                                   << QByteArray("/My%20Share/a_b-c.d~e:f");
        QTest::newRow("utf-8 bytes") << QByteArray("/\xC3\xA4") << QByteArray("/%C3%A4");
        QTest::newRow("reserved") << QByteArray("a&b=c") << QByteArray("a%26b%3Dc");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("percent") << QByteArray("100%") << QByteArray("100%25");
        QTest::newRow("stops at zero") << QByteArray("ab\0cd", 5) << QByteArray("ab");
        QTest::newRow("control and high") << QByteArray("\x01\x7F\xFF") << QByteArray("%01%7F%FF");
    }
    void encode() {
        QFETCH(QByteArray, Text);
        QFETCH(QByteArray, Expected);
        QCOMPARE(URLEncode(Text), Expected);
    }

    void decode_data() {
        QTest::addColumn<QByteArray>("Text");
        QTest::addColumn<QByteArray>("Expected");
        QTest::newRow("blank") << QByteArray("/My%20Share") << QByteArray("/My Share");
        QTest::newRow("lower-case hex") << QByteArray("%c3%a4") << QByteArray("\xC3\xA4");
        QTest::newRow("trailing percent") << QByteArray("100%") << QByteArray("100%");
        QTest::newRow("not hex") << QByteArray("%zz1") << QByteArray("zz1");
        QTest::newRow("half hex") << QByteArray("%4g1") << QByteArray("4g1");
        QTest::newRow("one digit at end") << QByteArray("ab%A") << QByteArray("ab\n");
        QTest::newRow("one non-digit at end") << QByteArray("ab%g") << QByteArray("abg");
        QTest::newRow("decoded percent stays") << QByteArray("%2541") << QByteArray("%41");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("stops at zero") << QByteArray("a%20\0%20", 8) << QByteArray("a ");
    }
    void decode() {
        QFETCH(QByteArray, Text);
        QFETCH(QByteArray, Expected);
        QCOMPARE(URLDecode(Text), Expected);
    }

    void roundTripOfText() {
        const QString Path = QStringLiteral("/Öffentlich/Ordner mit 100% & mehr");
        QCOMPARE(URLDecode(URLEncode(Path)), Path);
    }
};

QTEST_GUILESS_MAIN(TestURLEncoding)
#include "test_urlencoding.moc"
