/*
 * Tests a block cipher and the string encryption built on it. A value is framed as a 4-byte
 * little-endian length word followed by its bytes, padded with zero bytes to whole 8-byte blocks.
 * Each block is enciphered on its own, with its two halves read little-endian, and the result is
 * base64, which decoding reads leniently. The two helpers build frames by hand, so the tests can
 * give length words that EncryptString never writes. The tests cover block vectors, fixed stored
 * values, round trips, sizes, key length, lenient input, error kinds, wrong keys, the QString
 * overloads, and the stricter DecryptStoredString.
 */
#include "blowfish.h"
#include "systemtools.h"

#include <QTest>

#include <functional>

namespace {

// The stored form of a frame made by hand: its blocks enciphered as the cipher does, with the
// halves read and written little-endian.
QByteArray EncipheredFrame(const QByteArray& Key, const QByteArray& Frame) {
    // Only whole 8-byte blocks are enciphered and any trailing partial block is dropped: Frame(5,
    // "abcd") is 8 bytes, which gives one block, 8 raw bytes and 12 base64 characters.
    const TBlowfish Cipher(Key);
    auto Load = [&](qsizetype At) {
        return uint32_t(uchar(Frame[At])) | uint32_t(uchar(Frame[At + 1])) << 8 |
               uint32_t(uchar(Frame[At + 2])) << 16 | uint32_t(uchar(Frame[At + 3])) << 24;
    };
    QByteArray Raw;
    for (qsizetype Block = 0; Block + 8 <= Frame.size(); Block += 8) {
        uint32_t L = Load(Block), R = Load(Block + 4);
        Cipher.EncipherBlock(L, R);
        for (const uint32_t Word : {L, R})
            for (int Shift = 0; Shift < 32; Shift += 8)
                Raw.append(char(Word >> Shift));
    }
    return Raw.toBase64();
}

// A frame whose length word says Length, followed by Data.
QByteArray Frame(uint32_t Length, const QByteArray& Data) {
    // The length word is written little-endian (5 gives 05 00 00 00) and Data is not padded, so
    // callers pass data that completes whole blocks.
    QByteArray Result;
    for (int Shift = 0; Shift < 32; Shift += 8)
        Result.append(char(Length >> Shift));
    return Result + Data;
}

} // namespace

class TestCipher : public QObject {
    Q_OBJECT

private slots:
    void BlockVectors_data();
    void BlockVectors();
    void AcceptanceVectors_data();
    void AcceptanceVectors();
    void RoundTrips_data();
    void RoundTrips();
    void ValueLengths_data();
    void ValueLengths();
    void KeyLengths();
    void LenientDecoding_data();
    void LenientDecoding();
    void LengthUpToTheLastByte();
    void ShortLastBlockIsDeciphered();
    void BlocksAreIndependentAndDeterministic();
    void HalvesAreLittleEndian();
    void Errors_data();
    void Errors();
    void WrongKeyFailsOrGivesOtherText();
    void TextOverloadsUseUtf8();
    void StoredValuesMustMatchTheirKey();
};

// Single blocks with the halves read big-endian, as the algorithm's published vectors give them.
void TestCipher::BlockVectors_data() {
    QTest::addColumn<QByteArray>("Key");
    QTest::addColumn<QByteArray>("Plain");
    QTest::addColumn<QByteArray>("Enciphered");
    QByteArray Long;
    // Eighty bytes from a fixed pattern, so the 71- and 80-byte rows share their first 71 bytes.
    for (int I = 0; I < 80; ++I)
        Long.append(char(I * 7 + 1));
    QTest::newRow("zero key") << QByteArray::fromHex("0000000000000000") << QByteArray("0000000000000000")
                              << QByteArray("4ef997456198dd78");
    QTest::newRow("all ones") << QByteArray::fromHex("ffffffffffffffff") << QByteArray("ffffffffffffffff")
                              << QByteArray("51866fd5b85ecb8a");
    QTest::newRow("one bit each") << QByteArray::fromHex("3000000000000000") << QByteArray("1000000000000001")
                                  << QByteArray("7d856f9a613063f2");
    QTest::newRow("counting key") << QByteArray::fromHex("0123456789abcdef") << QByteArray("1111111111111111")
                                  << QByteArray("61f9c3802281b096");
    QTest::newRow("1-byte key") << QByteArray::fromHex("f0") << QByteArray("fedcba9876543210")
                                << QByteArray("f9ad597c49db005e");
    QTest::newRow("24-byte key") << QByteArray::fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677")
                                 << QByteArray("fedcba9876543210") << QByteArray("05044b62fa52d080");
    QTest::newRow("71-byte key") << Long.left(71) << QByteArray("0123456789abcdef")
                                 << QByteArray("011fdff349504a4f");
    // Only the first 72 bytes of a key count.
    QTest::newRow("80-byte key, 72 count")
        << Long << QByteArray("0123456789abcdef") << QByteArray("d5134e33192743af");
}

void TestCipher::BlockVectors() {
    QFETCH(QByteArray, Key);
    QFETCH(QByteArray, Plain);
    QFETCH(QByteArray, Enciphered);
    const TBlowfish Cipher(Key);
    // Plain holds 16 hex digits: the first eight become L and the last eight R, so each half is
    // read big-endian here.
    uint32_t L = Plain.left(8).toUInt(nullptr, 16), R = Plain.mid(8).toUInt(nullptr, 16);
    Cipher.EncipherBlock(L, R);
    // Zero-padding to 8 digits keeps leading zeros, so a half of 0x1a is written "0000001a" and
    // compares equal to the expected text.
    QCOMPARE(QByteArray::number(L, 16).rightJustified(8, '0') +
                 QByteArray::number(R, 16).rightJustified(8, '0'),
             Enciphered);
    // Deciphering in place must give back the plain block exactly.
    Cipher.DecipherBlock(L, R);
    QCOMPARE(QByteArray::number(L, 16).rightJustified(8, '0') +
                 QByteArray::number(R, 16).rightJustified(8, '0'),
             Plain);
}

void TestCipher::AcceptanceVectors_data() {
    QTest::addColumn<QByteArray>("Key");
    QTest::addColumn<QByteArray>("Plain");
    QTest::addColumn<QByteArray>("Stored");
    QTest::newRow("zero key, empty") << QByteArray(8, '\0') << QByteArray() << QByteArray("RZf5TnjdmGE=");
    // Even the empty text fills one block (the length word plus four zero bytes), so it is stored
    // as 12 characters.
    QTest::newRow("empty") << QByteArray("TestKey1") << QByteArray() << QByteArray("KO5vl5UvmmQ=");
    QTest::newRow("abc") << QByteArray("TestKey1") << QByteArray("abc") << QByteArray("yGt4MY0kY4M=");
    QTest::newRow("secret") << QByteArray("TestKey1") << QByteArray("secret")
                            << QByteArray("IPeR0gxysDxRRkkIxwZAZc==");
    QTest::newRow("20 bytes") << QByteArray("TestKey1") << QByteArray("0123456789abcdefghij")
                              << QByteArray("AzU7hkjyHQH8no2NIwCH8ZmKMmYSZ6BD");
}

void TestCipher::AcceptanceVectors() {
    QFETCH(QByteArray, Key);
    QFETCH(QByteArray, Plain);
    QFETCH(QByteArray, Stored);
    QCOMPARE(EncryptString(Key, Plain), Stored);
    QCOMPARE(DecryptString(Key, Stored), Plain);
    // The raw functions are the same transform without the base64 step.
    QCOMPARE(EncryptRaw(Key, Plain), QByteArray::fromBase64(Stored));
    QCOMPARE(DecryptRaw(Key, QByteArray::fromBase64(Stored)), Plain);
}

void TestCipher::RoundTrips_data() {
    QTest::addColumn<QByteArray>("Plain");
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0\0c", 6);
    QTest::newRow("only NUL") << QByteArray(9, '\0');
    QTest::newRow("UTF-8") << QByteArray("Pässwörd €✓ 密码");
    QTest::newRow("high bytes, not UTF-8") << QByteArray("\xff\xfe\x80\x81\xc3", 5);
    QTest::newRow("Base64 and INI characters") << QByteArray("=[Share_1]\n;x=y+/");
    QByteArray AllBytes;
    for (int I = 0; I < 256; ++I)
        AllBytes.append(char(I));
    QTest::newRow("all 256 bytes") << AllBytes;
}

void TestCipher::RoundTrips() {
    QFETCH(QByteArray, Plain);
    // Keys of 1, 3 and 8 bytes, one of them holding NUL and high bytes, must all round-trip every
    // row.
    for (const QByteArray& Key : {QByteArray("k"), QByteArray("TestKey1"), QByteArray("\x00\xff\x80", 3)})
        QCOMPARE(DecryptString(Key, EncryptString(Key, Plain)), Plain);
}

void TestCipher::ValueLengths_data() {
    QTest::addColumn<int>("Bytes");
    QTest::addColumn<int>("Characters");
    QTest::addColumn<QByteArray>("Ending");
    // Stored size is the base64 of 4 + n bytes rounded up to whole blocks: 4 bytes make 8, which
    // gives 12 characters and one "="; 5 make 16, which gives 24 and "=="; 13 make 24, which gives
    // 32 and no padding; 21 make 32, which gives 44 and one "=".
    QTest::newRow("0") << 0 << 12 << QByteArray("=");
    QTest::newRow("4") << 4 << 12 << QByteArray("=");
    QTest::newRow("5") << 5 << 24 << QByteArray("==");
    QTest::newRow("12") << 12 << 24 << QByteArray("==");
    QTest::newRow("13") << 13 << 32 << QByteArray("");
    QTest::newRow("20") << 20 << 32 << QByteArray("");
    QTest::newRow("21") << 21 << 44 << QByteArray("=");
}

void TestCipher::ValueLengths() {
    QFETCH(int, Bytes);
    QFETCH(int, Characters);
    QFETCH(QByteArray, Ending);
    const QByteArray Value = EncryptString(QByteArray("TestKey1"), QByteArray(Bytes, 'x'));
    QCOMPARE(Value.size(), Characters);
    QVERIFY(Value.endsWith(Ending));
    // endsWith("=") also holds for "==", so the exact number of padding characters is checked
    // here.
    if (Ending.isEmpty())
        QVERIFY(!Value.endsWith('='));
    else if (Ending == "=")
        QVERIFY(!Value.endsWith("=="));
}

void TestCipher::KeyLengths() {
    const QByteArray Plain("user@example");
    QByteArray Long;
    for (int I = 0; I < 57; ++I)
        Long.append(char('A' + I % 26));
    // The 57th byte differs from the pattern, so if it counted, the results below would differ.
    Long[56] = '!';
    const QByteArray Key56 = Long.left(56);
    const QByteArray Key1("Z");

    QCOMPARE(DecryptString(Key1, EncryptString(Key1, Plain)), Plain);
    QCOMPARE(DecryptString(Key56, EncryptString(Key56, Plain)), Plain);
    // Only 56 key bytes count: a 57th changes nothing, in either direction.
    QCOMPARE(EncryptString(Long, Plain), EncryptString(Key56, Plain));
    QCOMPARE(DecryptString(Long, EncryptString(Key56, Plain)), Plain);
    // ...while the 56th does.
    QByteArray Other56 = Key56;
    // Changing byte 55 (the 56th) changes the output, which puts the cut exactly at 56 bytes.
    Other56[55] = '?';
    QVERIFY(EncryptString(Other56, Plain) != EncryptString(Key56, Plain));
    QVERIFY(EncryptString(Key1, Plain) != EncryptString(Key56, Plain));
}

void TestCipher::LenientDecoding_data() {
    QTest::addColumn<QByteArray>("Text");
    const QByteArray Value("IPeR0gxysDxRRkkIxwZAZc==");
    // Every row must decode to "secret": padding is optional, blanks and characters outside the
    // base64 alphabet are skipped, and decoding stops at the first "=".
    QTest::newRow("as stored") << Value;
    QTest::newRow("padding removed") << QByteArray("IPuO2jskrLbNAcmHkqJYQw");
    QTest::newRow("one = removed") << QByteArray("IPuO2jskrLbNAcmHkqJYQw=");
    QTest::newRow("broken into lines") << QByteArray("IPuO2jsk\r\nrLbNAcmH\nkqJYQw==\n");
    QTest::newRow("blanks inside") << QByteArray(" IPuO 2jsk\trLbN AcmHkqJYQw== ");
    QTest::newRow("other characters") << QByteArray("IPuO2jsk*rLbN.AcmH-kqJY_Qw==");
    QTest::newRow("data after the first =") << QByteArray("IPeR0gxysDxRRkkIxwZAZc==AAAA");
}

void TestCipher::LenientDecoding() {
    QFETCH(QByteArray, Text);
    QCOMPARE(DecryptString(QByteArray("TestKey1"), Text), QByteArray("secret"));
}

void TestCipher::LengthUpToTheLastByte() {
    // The padding counts as data when the length word says so: no byte is cut and none is added.
    const QByteArray Key("TestKey1");
    // Frame(4, "abcd") fills its block exactly, and 12 bytes of data fill two blocks; with length
    // 3 the fourth byte is left as padding.
    QCOMPARE(DecryptString(Key, EncipheredFrame(Key, Frame(4, "abcd"))), QByteArray("abcd"));
    QCOMPARE(DecryptString(Key, EncipheredFrame(Key, Frame(12, "0123456789ab"))), QByteArray("0123456789ab"));
    QCOMPARE(DecryptString(Key, EncipheredFrame(Key, Frame(3, "abcd"))), QByteArray("abc"));
}

void TestCipher::ShortLastBlockIsDeciphered() {
    // Nine deciphered bytes: the short second block is completed with zero bytes, so a value whose
    // length word fits the first block still reads.
    const QByteArray Key("TestKey1");
    QByteArray Raw = EncryptRaw(Key, QByteArray("abc"));
    // One extra raw byte makes 9 bytes, and the second block is 0x7f followed by seven zero bytes.
    Raw.append('\x7f');
    QCOMPARE(DecryptRaw(Key, Raw), QByteArray("abc"));
    // Lenient base64 gives back exactly the 9 raw bytes, so any difference in the next check comes
    // from deciphering.
    QCOMPARE(DecodeBase64Leniently(Raw.toBase64()), Raw);
    QCOMPARE(DecryptString(Key, Raw.toBase64()), QByteArray("abc"));
}

void TestCipher::BlocksAreIndependentAndDeterministic() {
    const QByteArray Key("TestKey1");
    const QByteArray A = EncryptString(Key, QByteArray("abcdEFGHIJ"));
    // Both texts are 10 bytes, so their first blocks (length word 10 plus "abcd") are identical.
    const QByteArray B = EncryptString(Key, QByteArray("abcdXYZ123"));
    QCOMPARE(A, EncryptString(Key, QByteArray("abcdEFGHIJ")));
    // Ten base64 characters hold 60 bits, all within the first 8-byte block; from character 12 on
    // they encode the second block, which differs.
    QCOMPARE(A.left(10), B.left(10));
    QVERIFY(A.mid(12) != B.mid(12));
}

void TestCipher::HalvesAreLittleEndian() {
    // The published test vectors read each half big-endian; this format reads them little-endian,
    // so the same key and block give a different result.
    const QByteArray Key("TestKey1");
    const QByteArray Plain("abc");
    const QByteArray Raw = EncryptRaw(Key, Plain);
    const TBlowfish Cipher(Key);
    // The same first block that EncryptRaw builds for "abc": length 3, the three bytes, and one
    // zero of padding.
    const QByteArray Block = QByteArray("\x03\x00\x00\x00", 4) + Plain + QByteArray(1, '\0');
    auto BigEndian = [](const char* B) {
        return uint32_t(uchar(B[0])) << 24 | uint32_t(uchar(B[1])) << 16 | uint32_t(uchar(B[2])) << 8 |
               uint32_t(uchar(B[3]));
    };
    uint32_t L = BigEndian(Block.constData());
    uint32_t R = BigEndian(Block.constData() + 4);
    Cipher.EncipherBlock(L, R);
    QByteArray BigEndianResult;
    for (const uint32_t Word : {L, R})
        for (int Shift = 24; Shift >= 0; Shift -= 8)
            BigEndianResult.append(char(Word >> Shift));
    QVERIFY(BigEndianResult != Raw);
    QCOMPARE(DecryptRaw(Key, Raw), Plain);
}

void TestCipher::Errors_data() {
    QTest::addColumn<QByteArray>("Key");
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<int>("Kind");
    const QByteArray Key("TestKey1");
    // An empty key gives EmptyKey, even with a valid stored value.
    QTest::newRow("empty key") << QByteArray() << QByteArray("KO5vl5UvmmQ=") << int(TCipherError::EmptyKey);
    // Empty text is a ReadError, while text that decodes to no bytes at all, as in the next rows,
    // is a StreamError.
    QTest::newRow("empty text") << Key << QByteArray() << int(TCipherError::ReadError);
    QTest::newRow("only blanks") << Key << QByteArray(" \r\n\t") << int(TCipherError::StreamError);
    QTest::newRow("only =") << Key << QByteArray("====") << int(TCipherError::StreamError);
    // A single base64 character holds only 6 bits, less than one byte.
    QTest::newRow("one character then =") << Key << QByteArray("Q===") << int(TCipherError::StreamError);
    QTest::newRow("non-ASCII only") << Key << QByteArray("ééé") << int(TCipherError::StreamError);
    // Length words beyond the bytes that follow them, by one byte, a few bytes and far.
    QTest::newRow("length one past the data")
        << Key << EncipheredFrame(Key, Frame(5, "abcd")) << int(TCipherError::ReadError);
    QTest::newRow("length a few bytes past the data")
        << Key << EncipheredFrame(Key, Frame(7, "abcd")) << int(TCipherError::ReadError);
    // 8 covers the frame including its own length word, but only 4 data bytes follow it.
    QTest::newRow("length up to the frame's end")
        << Key << EncipheredFrame(Key, Frame(8, "abcd")) << int(TCipherError::ReadError);
    QTest::newRow("length past two blocks")
        << Key << EncipheredFrame(Key, Frame(14, "0123456789ab")) << int(TCipherError::ReadError);
    // A length word far beyond the data must raise the same ReadError as one just past it.
    QTest::newRow("length beyond the data")
        << Key << EncipheredFrame(Key, Frame(0x7fffffff, QByteArray(4, '\0')))
        << int(TCipherError::ReadError);
}

void TestCipher::Errors() {
    QFETCH(QByteArray, Key);
    QFETCH(QByteArray, Text);
    QFETCH(int, Kind);
    try {
        DecryptString(Key, Text);
        QFAIL("no error raised");
    } catch (const TCipherError& Error) {
        QCOMPARE(int(Error.Kind()), Kind);
    }
    // An empty key is refused when encrypting as well.
    if (Kind == TCipherError::EmptyKey) {
        try {
            EncryptString(Key, QByteArray("x"));
            QFAIL("no error raised");
        } catch (const TCipherError& Error) {
            QCOMPARE(Error.Kind(), TCipherError::EmptyKey);
        }
    }
}

void TestCipher::WrongKeyFailsOrGivesOtherText() {
    // With 50 other keys each result must either differ from the text or raise a ReadError, never
    // any other kind of error.
    const QByteArray Stored = EncryptString(QByteArray("TestKey1"), QByteArray("my password"));
    int Errors = 0;
    for (int I = 0; I < 50; ++I) {
        try {
            QVERIFY(DecryptString(QByteArray("OtherKey") + QByteArray::number(I), Stored) != "my password");
        } catch (const TCipherError& Error) {
            QCOMPARE(Error.Kind(), TCipherError::ReadError);
            ++Errors;
        }
    }
    // A negative length word (about half of the wrong keys) gives the empty text without an error.
    QVERIFY(Errors >= 10);
}

void TestCipher::TextOverloadsUseUtf8() {
    const QString Key = QStringLiteral("TestKey1");
    const QString Plain = QStringLiteral("Grüße\u0000!");
    // The QString overloads encode key and text as UTF-8; the stored form is base64, so its
    // Latin-1 bytes match the byte version.
    const QString Stored = EncryptString(Key, Plain);
    QCOMPARE(Stored.toLatin1(), EncryptString(Key.toUtf8(), Plain.toUtf8()));
    QCOMPARE(DecryptString(Key, Stored), Plain);
    // This is the same stored value as the "secret" row of AcceptanceVectors.
    QCOMPARE(EncryptString(Key, QStringLiteral("secret")), QStringLiteral("IPeR0gxysDxRRkkIxwZAZc=="));
}

void TestCipher::StoredValuesMustMatchTheirKey() {
    const QString Key = QStringLiteral("TestKey1");
    QCOMPARE(DecryptStoredString(Key, QStringLiteral("IPeR0gxysDxRRkkIxwZAZc==")), QStringLiteral("secret"));
    // Stored values are decoded as leniently as by DecryptString: line breaks and missing padding
    // are accepted.
    QCOMPARE(DecryptStoredString(Key, QStringLiteral("IPvL1mhj\nsXdZObuZiePCDr")), QStringLiteral("secret"));
    QCOMPARE(DecryptStoredString(Key, EncryptString(Key, QString())), QString());
    // Under a wrong key DecryptString often gives the empty text without an error; stored values
    // are refused instead.
    const QString Stored = EncryptString(Key, QStringLiteral("my password"));
    int Empty = 0;
    for (int I = 0; I < 50; ++I) {
        const QString Other = QStringLiteral("OtherKey%1").arg(I);
        try {
            // Counts the wrong keys for which DecryptString returns the empty text without raising
            // an error.
            Empty += DecryptString(Other, Stored).isEmpty() ? 1 : 0;
        } catch (const TCipherError&) {
        }
        try {
            DecryptStoredString(Other, Stored);
            // Each of those keys is refused here with a ReadError instead.
            QFAIL("a value of another key was accepted");
        } catch (const TCipherError& Error) {
            QCOMPARE(Error.Kind(), TCipherError::ReadError);
        }
    }
    // At least one wrong key must have given the empty text, or the refusals above would show
    // nothing beyond DecryptString's own errors.
    QVERIFY(Empty > 0);
    // Bytes after the value's blocks, or padding that is not zero, are not what the cipher writes.
    QByteArray Raw = EncryptRaw(Key.toUtf8(), QByteArray("abc"));
    // One byte after the last whole block: DecryptRaw read such a value in
    // ShortLastBlockIsDeciphered, but a stored value with it is refused.
    Raw.append('x');
    QVERIFY_THROWS_EXCEPTION(TCipherError, DecryptStoredString(Key, QString::fromLatin1(Raw.toBase64())));
}

QTEST_GUILESS_MAIN(TestCipher)
#include "test_cipher.moc"
