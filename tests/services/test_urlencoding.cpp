/*
 * Table-driven tests for URLEncode and URLDecode on byte arrays. Encoding keeps letters, digits
 * and the marks "/-._~:" and writes every other byte as "%" plus two upper-case hex digits.
 * Decoding accepts hex digits in either case. Both functions stop at the first zero byte.
 */
#include "urlencoding.h"

#include <QTest>

class TestURLEncoding : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs raw bytes with their expected encoding; the neighbour rows probe the bytes
    // just outside each kept range.
    void encode_data() {
        QTest::addColumn<QByteArray>("Text");
        QTest::addColumn<QByteArray>("Expected");
        QTest::newRow("path kept") << QByteArray("/My Share/a_b-c.d~e:f")
                                   << QByteArray("/My%20Share/a_b-c.d~e:f");
        QTest::newRow("utf-8 bytes") << QByteArray("/\xC3\xA4") << QByteArray("/%C3%A4");
        QTest::newRow("reserved") << QByteArray("a&b=c") << QByteArray("a%26b%3Dc");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("percent") << QByteArray("100%") << QByteArray("100%25");
        // The explicit length of 5 keeps the zero byte inside the array; the output ends before
        // it.
        QTest::newRow("stops at zero") << QByteArray("ab\0cd", 5) << QByteArray("ab");
        QTest::newRow("control and high") << QByteArray("\x01\x7F\xFF") << QByteArray("%01%7F%FF");
        // The ends of the letter and digit ranges are kept; the bytes just outside them are not
        // ("/" and ":" before and after the digits are kept for their own sake).
        QTest::newRow("range ends kept") << QByteArray("09AZaz") << QByteArray("09AZaz");
        QTest::newRow("digit neighbours") << QByteArray("/0:9;") << QByteArray("/0:9%3B");
        QTest::newRow("upper-case neighbours") << QByteArray("@A[Z") << QByteArray("%40A%5BZ");
        QTest::newRow("lower-case neighbours") << QByteArray("`a{z") << QByteArray("%60a%7Bz");
        QTest::newRow("beside the kept marks")
            << QByteArray(",-.+^_}~\x7F") << QByteArray("%2C-.%2B%5E_%7D~%7F");
    }
    void encode() {
        QFETCH(QByteArray, Text);
        QFETCH(QByteArray, Expected);
        QCOMPARE(URLEncode(Text), Expected);
    }

    // Malformed escapes are not rejected: the "%" is dropped and the bytes after it are copied as
    // they are.
    void decode_data() {
        QTest::addColumn<QByteArray>("Text");
        QTest::addColumn<QByteArray>("Expected");
        QTest::newRow("blank") << QByteArray("/My%20Share") << QByteArray("/My Share");
        QTest::newRow("lower-case hex") << QByteArray("%c3%a4") << QByteArray("\xC3\xA4");
        QTest::newRow("trailing percent") << QByteArray("100%") << QByteArray("100%");
        QTest::newRow("not hex") << QByteArray("%zz1") << QByteArray("zz1");
        QTest::newRow("half hex") << QByteArray("%4g1") << QByteArray("4g1");
        // A single hex digit at the end is decoded on its own: "%A" gives the byte 0x0A, a
        // newline.
        QTest::newRow("one digit at end") << QByteArray("ab%A") << QByteArray("ab\n");
        QTest::newRow("one non-digit at end") << QByteArray("ab%g") << QByteArray("abg");
        // Decoding makes one pass: "%25" gives "%", and the following "41" is not read again as an
        // escape.
        QTest::newRow("decoded percent stays") << QByteArray("%2541") << QByteArray("%41");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // The length of 8 keeps the zero byte; only "a%20" before it is decoded.
        QTest::newRow("stops at zero") << QByteArray("a%20\0%20", 8) << QByteArray("a ");
        // The ends of the hexadecimal digit ranges, and the bytes just outside them.
        QTest::newRow("hex digit ends")
            << QByteArray("%09%90%Af%fA%aF") << QByteArray("\x09\x90\xAF\xFA\xAF");
        QTest::newRow("beside the digits") << QByteArray("%/0%:0%0/%0:") << QByteArray("/0:00/0:");
        QTest::newRow("beside the letters") << QByteArray("%@0%G0%`0%g0") << QByteArray("@0G0`0g0");
    }
    void decode() {
        QFETCH(QByteArray, Text);
        QFETCH(QByteArray, Expected);
        QCOMPARE(URLDecode(Text), Expected);
    }

    // On text with non-ASCII letters, blanks, "%" and "&", decoding the encoding gives the
    // original text back.
    void roundTripOfText() {
        const QString Path = QStringLiteral("/Öffentlich/Ordner mit 100% & mehr");
        QCOMPARE(URLDecode(URLEncode(Path)), Path);
    }
};

QTEST_GUILESS_MAIN(TestURLEncoding)
#include "test_urlencoding.moc"
