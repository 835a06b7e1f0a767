/*
 * Tests the INI reader and writer TIniFile together with the atomic file helpers it saves through.
 * Most tests pass bytes to SetText and then check lookups, SkippedLines, or the bytes that Text
 * returns. The file tests run inside a QTemporaryDir and check file contents, permission bits and
 * which entries are left in the folder. Faults in the atomic writer are injected with
 * SetAtomicWriteFaultForTesting, and each test that sets the hook clears it before it ends.
 * Data-driven tests pair a _data method, which declares columns and rows, with a method of the
 * same name that reads them with QFETCH.
 */
#include "atomicfile.h"
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// QTest runs each private slot in declaration order. A slot whose name ends in _data supplies the
// rows for the slot of the same name, which then runs once per row.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void ReadingRules_data();
    void ReadingRules();
    void Booleans_data();
    void Booleans();
    void Integers_data();
    void Integers();
    void WrittenForm();
    void AppendedSections_data();
    void AppendedSections();
    void WriteKeepsOrderAndFirstSpelling();
    void WritesGoToTheirSectionAfterNewText();
    void ReadWriteReadIsStable();
    void ValuesLoseControlCharacters();
    void NothingWrittenWithoutWrites();
    void FileIsWrittenOnReleaseWithFolders();
    void StartEmptyIgnoresTheFile();
    void UnreadableFileIsAnError();
    void FailedWriteKeepsTheOldFile_data();
    void FailedWriteKeepsTheOldFile();
    void CopyIsByteForByte();
    void BackupCopyKeepsThePreviousVersion();
    void BackupCopyTakesOnlyTheFileItself();
    void SkippedLinesAreTold_data();
    void SkippedLinesAreTold();
    void RawValuesAsStored();
    void OptionalIntegers();
    void BackupIsOwnerOnly();
    void KeptFilesAreNeverReplaced();
    void UnreadableFileKeptUnderANewName();
    void LeftoverTemporaryFiles();
};

// Each row gives file text, a section and key to look up, and the expected string. The Absent
// marker stands for a lookup that must fall back to the default.
void TestIniFile::ReadingRules_data() {
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<QString>("Section");
    QTest::addColumn<QString>("Key");
    QTest::addColumn<QString>("Expected");
    // The marker is passed as the default at lookup, and the ValueExists check compares against
    // it, so no row may store this exact text as a real value.
    const QString Absent = QStringLiteral("<absent>");
    QTest::newRow("plain") << QByteArray("[A]\nk=v\n") << "A"
                           << "k"
                           << "v";
    // Section and key names match regardless of ASCII case, in both this row and the next.
    QTest::newRow("section case") << QByteArray("[Info]\nShareCount=2\n") << "info"
                                  << "sharecount"
                                  << "2";
    QTest::newRow("key case") << QByteArray("[share_1]\nmenuname=x\n") << "Share_1"
                              << "MenuName"
                              << "x";
    // Blanks around the key and the value are trimmed but inner blanks stay, so "  k   =   v w  "
    // gives key k and value "v w".
    QTest::newRow("blanks around =") << QByteArray("[A]\n  k   =   v w  \n") << "A"
                                     << "k"
                                     << "v w";
    QTest::newRow("tabs and CR LF") << QByteArray("[A]\r\n\tk\t=\tv\t\r\n") << "A"
                                    << "k"
                                    << "v";
    // A lone carriage return also ends a line, so j=w is read as a line of its own.
    QTest::newRow("CR only") << QByteArray("[A]\rk=v\rj=w\r") << "A"
                             << "j"
                             << "w";
    // The first occurrence of a key wins even when a later one differs only in case; the later
    // ones are skipped.
    QTest::newRow("duplicate key") << QByteArray("[A]\nk=first\nK=second\n") << "A"
                                   << "k"
                                   << "first";
    // A repeated header, even in another case, is ignored together with every line under it. So k
    // keeps "first", and in the next row j is never added to A.
    QTest::newRow("duplicate section") << QByteArray("[A]\nk=first\n[B]\n[a]\nk=second\nj=x\n") << "A"
                                       << "k"
                                       << "first";
    QTest::newRow("duplicate section adds nothing") << QByteArray("[A]\nk=1\n[a]\nj=x\n") << "A"
                                                    << "j" << Absent;
    QTest::newRow("comment") << QByteArray("[A]\n;k=v\n") << "A"
                             << "k" << Absent;
    QTest::newRow("indented comment") << QByteArray("[A]\n   ;k=v\n") << "A"
                                      << "k" << Absent;
    QTest::newRow("line without =") << QByteArray("[A]\nk\n") << "A"
                                    << "k" << Absent;
    // Key lines before the first header belong to no section and are dropped.
    QTest::newRow("before first section") << QByteArray("k=v\n[A]\n") << "A"
                                          << "k" << Absent;
    // Only the first = splits the key from the value, so later = signs stay in the value.
    QTest::newRow("first = splits") << QByteArray("[A]\nk=a=b\n") << "A"
                                    << "k"
                                    << "a=b";
    // Quotes are not stripped; the value keeps them exactly.
    QTest::newRow("quotes stay") << QByteArray("[A]\nk=\"v\"\n") << "A"
                                 << "k"
                                 << "\"v\"";
    QTest::newRow("empty value") << QByteArray("[A]\nk=\n") << "A"
                                 << "k"
                                 << "";
    QTest::newRow("absent key") << QByteArray("[A]\nk=v\n") << "A"
                                << "j" << Absent;
    QTest::newRow("absent section") << QByteArray("[A]\nk=v\n") << "B"
                                    << "k" << Absent;
    // Blanks inside the brackets are part of the section name, so only " A b " with both blanks
    // matches.
    QTest::newRow("section name kept as is") << QByteArray("[ A b ]\nk=v\n") << " A b "
                                             << "k"
                                             << "v";
    // A line that starts with [ but has no ] is neither a header nor a key line. The k=v after it
    // therefore still belongs to A.
    QTest::newRow("unclosed bracket is no section") << QByteArray("[A]\n[B\nk=v\n") << "A"
                                                    << "k"
                                                    << "v";
    QTest::newRow("UTF-8 value") << QByteArray("[A]\nk=Grüße €\n") << "A"
                                 << "k"
                                 << "Grüße €";
    QTest::newRow("no final line feed") << QByteArray("[A]\nk=v") << "A"
                                        << "k"
                                        << "v";
    // A byte-order mark is dropped when it opens the text, so the header behind it is still
    // recognised.
    QTest::newRow("byte-order mark before the first header")
        << QByteArray("\xEF\xBB\xBF[Info]\nk=v\n") << "Info"
        << "k"
        << "v";
    // Further on, the same bytes are plain text: the line is not a header, so B never exists and k
    // lands under A.
    QTest::newRow("byte-order mark later is text") << QByteArray("[A]\n\xEF\xBB\xBF[B]\nk=v\n") << "B"
                                                   << "k" << Absent;
    QTest::newRow("section after others") << QByteArray("[Location]\nPath=/a\n[B]\n[A]\nk=v\n") << "a"
                                          << "K"
                                          << "v";
    // Both A and B repeat here, so k=4 sits under the ignored [b] and B holds only j=2.
    QTest::newRow("key after a repeated section")
        << QByteArray("[A]\nk=1\n[B]\nj=2\n[a]\nj=3\n[b]\nk=4\n") << "B"
        << "K" << Absent;
    // Case is folded only for ASCII letters, so a name beyond ASCII that differs from the header
    // in case is not found.
    QTest::newRow("other letters than ASCII keep their case")
        << QByteArray("[\xC3\x84]\nk=v\n") << QString::fromUtf8("\xC3\xA4") << "k" << Absent;
    // The two keys differ beyond ASCII, so neither counts as a duplicate of the other. The lookup
    // finds the second key and returns w.
    QTest::newRow("key with other letters than ASCII")
        << QByteArray("[A]\nK\xC3\x89=v\nk\xC3\xA9=w\n") << "a" << QString::fromUtf8("k\xC3\xA9") << "w";
    // ASCII letters still fold inside a name that also holds other letters; the letters beyond
    // ASCII must match as written.
    QTest::newRow("name beyond ASCII") << QByteArray("[Gr\xC3\xBC\xC3\x9F"
                                                     "e]\nk=v\n")
                                       << QString::fromUtf8("gR\xC3\xBC\xC3\x9F"
                                                            "E")
                                       << "k"
                                       << "v";
    // Names of 100 characters: the section is looked up in lower case, and the key with its last
    // letter in upper case.
    const QByteArray Long(100, 'S');
    QTest::newRow("long names") << QByteArray("[" + Long + "]\n" + Long + "x=v\n")
                                << QString::fromLatin1(Long.toLower()) << QString::fromLatin1(Long + "X")
                                << "v";
}

// Each row is checked three ways: on the text in memory, by ValueExists, and by ReadFileValue on
// the same bytes saved to a file.
void TestIniFile::ReadingRules() {
    QFETCH(QByteArray, Text);
    QFETCH(QString, Section);
    QFETCH(QString, Key);
    QFETCH(QString, Expected);
    TIniFile Ini;
    Ini.SetText(Text);
    QCOMPARE(Ini.ReadString(Section, Key, QStringLiteral("<absent>")), Expected);
    // ValueExists must be true exactly when the row expects a real value rather than the marker.
    QCOMPARE(Ini.ValueExists(Section, Key), Expected != QLatin1String("<absent>"));
    // Reading one value of a file stops early, and by the same rules.
    QTemporaryDir Dir;
    // The row's bytes are saved unchanged, so the file reader works on the same input that SetText
    // got.
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    QVERIFY(WriteFileAtomically(Name, Text));
    QCOMPARE(TIniFile::ReadFileValue(Name, Section, Key, QStringLiteral("<absent>")), Expected);
}

// From these rows, 1 and 10 read true, while 0 and the word true read false. Only an empty or
// absent value gives the default.
void TestIniFile::Booleans_data() {
    QTest::addColumn<QByteArray>("Line");
    QTest::addColumn<bool>("Default");
    QTest::addColumn<bool>("Expected");
    QTest::newRow("1") << QByteArray("b=1") << false << true;
    QTest::newRow("0") << QByteArray("b=0") << true << false;
    QTest::newRow("10") << QByteArray("b=10") << false << true;
    QTest::newRow("true") << QByteArray("b=true") << true << false;
    QTest::newRow("empty gives default true") << QByteArray("b=") << true << true;
    QTest::newRow("empty gives default false") << QByteArray("b=") << false << false;
    QTest::newRow("absent") << QByteArray("c=1") << true << true;
    // The blank after = is trimmed before the value is judged, so " 1" reads as 1.
    QTest::newRow("blank before 1") << QByteArray("b= 1") << false << true;
}

void TestIniFile::Booleans() {
    QFETCH(QByteArray, Line);
    QFETCH(bool, Default);
    QFETCH(bool, Expected);
    TIniFile Ini;
    Ini.SetText("[S]\n" + Line + "\n");
    QCOMPARE(Ini.ReadBool(QStringLiteral("S"), QStringLiteral("b"), Default), Expected);
}

// From these rows, a value must be a whole decimal number with an optional sign that fits in 32
// bits. Anything else gives the default 5, for example 2147483648, which is one past the largest
// int.
void TestIniFile::Integers_data() {
    QTest::addColumn<QByteArray>("Line");
    QTest::addColumn<int>("Expected");
    QTest::newRow("number") << QByteArray("i=42") << 42;
    QTest::newRow("negative") << QByteArray("i=-7") << -7;
    QTest::newRow("plus") << QByteArray("i=+7") << 7;
    QTest::newRow("largest") << QByteArray("i=2147483647") << 2147483647;
    // The 64-bit literal avoids writing -2147483648 as an int expression: there the literal
    // 2147483648 would not fit in int before it is negated.
    QTest::newRow("smallest") << QByteArray("i=-2147483648") << int(-2147483648LL);
    QTest::newRow("beyond 32 bits") << QByteArray("i=2147483648") << 5;
    QTest::newRow("far beyond") << QByteArray("i=99999999999999999999999") << 5;
    QTest::newRow("text") << QByteArray("i=five") << 5;
    QTest::newRow("number and text") << QByteArray("i=10s") << 5;
    QTest::newRow("fraction") << QByteArray("i=1.5") << 5;
    QTest::newRow("sign only") << QByteArray("i=-") << 5;
    QTest::newRow("empty") << QByteArray("i=") << 5;
    QTest::newRow("absent") << QByteArray("j=1") << 5;
}

void TestIniFile::Integers() {
    QFETCH(QByteArray, Line);
    QFETCH(int, Expected);
    TIniFile Ini;
    Ini.SetText("[S]\n" + Line + "\n");
    QCOMPARE(Ini.ReadInteger(QStringLiteral("S"), QStringLiteral("i"), 5), Expected);
}

// Sections come out in the order of their first write, each header on its own line. One empty line
// separates sections, none follows the last, and every line ends in LF.
void TestIniFile::WrittenForm() {
    TIniFile Ini;
    Ini.WriteString(QStringLiteral("Location"), QStringLiteral("Path"),
                    QStringLiteral("/home/u/.config/Drovana/"));
    Ini.WriteInteger(QStringLiteral("Info"), QStringLiteral("FormatVersion"), 3);
    Ini.WriteInteger(QStringLiteral("Info"), QStringLiteral("ShareCount"), -12);
    // Booleans are written as 1 and 0.
    Ini.WriteBool(QStringLiteral("App"), QStringLiteral("On"), true);
    Ini.WriteBool(QStringLiteral("App"), QStringLiteral("Off"), false);
    // The value is written verbatim, including its outer blanks and the characters ; = [ ]. No
    // quoting or escaping is added.
    Ini.WriteString(QStringLiteral("App"), QStringLiteral("Text"), QStringLiteral(" \"as is\" ; = [x] "));
    QCOMPARE(Ini.Text(), QByteArray("[Location]\n"
                                    "Path=/home/u/.config/Drovana/\n"
                                    "\n"
                                    "[Info]\n"
                                    "FormatVersion=3\n"
                                    "ShareCount=-12\n"
                                    "\n"
                                    "[App]\n"
                                    "On=1\n"
                                    "Off=0\n"
                                    "Text= \"as is\" ; = [x] \n"));
    // An object with no writes gives empty text, not even a line feed.
    QCOMPARE(TIniFile().Text(), QByteArray());
}

void TestIniFile::AppendedSections_data() {
    QTest::addColumn<QString>("Section");
    QTest::addColumn<QString>("Value");
    QTest::addColumn<int>("Number");
    QTest::addColumn<bool>("Flag");
    QTest::addColumn<QByteArray>("Lines");
    QTest::newRow("plain") << QStringLiteral("Share_1") << QStringLiteral("smb://nas/a b") << 445 << true
                           << QByteArray("[Share_1]\nText=smb://nas/a b\nNumber=445\nFlag=1\n");
    // Writing -2147483647 - 1 gives the smallest int without an out-of-range literal.
    QTest::newRow("blanks and signs kept")
        << QStringLiteral("Share_20000") << QStringLiteral(" ;x = [y] ") << -2147483647 - 1 << false
        << QByteArray("[Share_20000]\nText= ;x = [y] \nNumber=-2147483648\nFlag=0\n");
    QTest::newRow("empty") << QStringLiteral("S") << QString() << 0 << false
                           << QByteArray("[S]\nText=\nNumber=0\nFlag=0\n");
    QTest::newRow("not ASCII") << QStringLiteral("Fr\u00e9d") << QStringLiteral("caf\u00e9 \U0001F600") << 7
                               << true
                               << QByteArray("[Fr\xc3\xa9\x64]\nText=caf\xc3\xa9 \xf0\x9f\x98\x80\nNumber=7\n"
                                             "Flag=1\n");
    // Tab, CR, LF and DEL are dropped while the blank stays, leaving "a b".
    QTest::newRow("ASCII control characters dropped")
        << QStringLiteral("Share_3") << QStringLiteral("\ta b\r\n\x7f") << 3 << true
        << QByteArray("[Share_3]\nText=a b\nNumber=3\nFlag=1\n");
    // Control characters are also removed from the section name, so "Share\n_2" becomes Share_2.
    // The value keeps [d] and its letter beyond ASCII, written as UTF-8.
    QTest::newRow("control characters dropped")
        << QStringLiteral("Share\n_2") << QStringLiteral("a\tb\r\nc\x7f[d]\u00e9\x01") << 1 << true
        << QByteArray("[Share_2]\nText=abc[d]\xc3\xa9\nNumber=1\nFlag=1\n");
}

// Sections appended as text read as the writers would have written them, after the sections the
// object holds, each after an empty line.
void TestIniFile::AppendedSections() {
    QFETCH(QString, Section);
    QFETCH(QString, Value);
    QFETCH(int, Number);
    QFETCH(bool, Flag);
    QFETCH(QByteArray, Lines);
    // Keys are added through the TAppendedSection handle that AppendSection returns. They are
    // added in the order String, Integer, Bool, which is the key order expected in Lines.
    const auto Append = [&](TIniFile& Ini, const QString& Name) {
        TIniFile::TAppendedSection Keys = Ini.AppendSection(Name);
        Keys.String("Text", Value);
        Keys.Integer("Number", Number);
        Keys.Bool("Flag", Flag);
    };
    TIniFile Alone;
    Append(Alone, Section);
    QCOMPARE(Alone.Text(), Lines);
    // Appending counts as a change, so Modified reports it.
    QVERIFY(Alone.Modified());

    TIniFile Ini;
    Ini.WriteString(QStringLiteral("Info"), QStringLiteral("Count"), QStringLiteral("2"));
    Append(Ini, Section);
    Append(Ini, QStringLiteral("Last"));
    // The expected text for the second section is Lines with its header line replaced. For the
    // plain row, "[Share_1]\nText=..." becomes "[Last]\nText=...".
    const QByteArray Last = "[Last]\n" + Lines.mid(Lines.indexOf('\n') + 1);
    // Each appended section follows the written Info section, or the section before it, after
    // exactly one empty line.
    QCOMPARE(Ini.Text(), "[Info]\nCount=2\n\n" + Lines + "\n" + Last);
    // The same as the writers make.
    TIniFile Written;
    Written.WriteString(QStringLiteral("Info"), QStringLiteral("Count"), QStringLiteral("2"));
    for (const QString& Name : {Section, QStringLiteral("Last")}) {
        Written.WriteString(Name, QStringLiteral("Text"), Value);
        Written.WriteInteger(Name, QStringLiteral("Number"), Number);
        Written.WriteBool(Name, QStringLiteral("Flag"), Flag);
    }
    // Both ways of building the sections must give byte-identical text.
    QCOMPARE(Ini.Text(), Written.Text());
    // New text replaces them with all the rest.
    Ini.SetText("[A]\nb=c\n");
    QCOMPARE(Ini.Text(), QByteArray("[A]\nb=c\n"));
}

void TestIniFile::WriteKeepsOrderAndFirstSpelling() {
    TIniFile Ini;
    Ini.SetText("[Alpha]\nOne=1\nTwo=2\n\n[Beta]\nx=y\n");
    // Writing an existing key with other case replaces its value in place and keeps the spelling
    // from the text: One under Alpha.
    Ini.WriteString(QStringLiteral("alpha"), QStringLiteral("ONE"), QStringLiteral("uno"));
    // A new key goes at the end of its section, before the empty line that separates it from Beta.
    Ini.WriteString(QStringLiteral("ALPHA"), QStringLiteral("Three"), QStringLiteral("3"));
    // A section that does not exist yet is added at the end, and an empty value is written as z=.
    Ini.WriteString(QStringLiteral("Gamma"), QStringLiteral("z"), QStringLiteral(""));
    QCOMPARE(Ini.Text(), QByteArray("[Alpha]\nOne=uno\nTwo=2\nThree=3\n\n[Beta]\nx=y\n\n[Gamma]\nz=\n"));
    // Sections lists the names in file order, spelled as first written.
    QCOMPARE(Ini.Sections(), QStringList({"Alpha", "Beta", "Gamma"}));
}

// Writes going back and forth between sections, and the same names at other places once new text
// has replaced the contents.
void TestIniFile::WritesGoToTheirSectionAfterNewText() {
    TIniFile Ini;
    Ini.WriteString(QStringLiteral("Alpha"), QStringLiteral("a"), QStringLiteral("1"));
    Ini.WriteString(QStringLiteral("Beta"), QStringLiteral("b"), QStringLiteral("2"));
    // Alpha receives c=3 even though Beta was written in between. Writes are placed by section,
    // not simply added to the end.
    Ini.WriteString(QStringLiteral("Alpha"), QStringLiteral("c"), QStringLiteral("3"));
    QCOMPARE(Ini.Text(), QByteArray("[Alpha]\na=1\nc=3\n\n[Beta]\nb=2\n"));
    // The new text puts the sections in another order, and later writes must find them where this
    // text has them.
    Ini.SetText("[Beta]\nb=old\n\n[Gamma]\ng=1\n\n[Alpha]\na=old\n");
    Ini.WriteString(QStringLiteral("Alpha"), QStringLiteral("a"), QStringLiteral("new"));
    Ini.WriteString(QStringLiteral("Beta"), QStringLiteral("b"), QStringLiteral("new"));
    Ini.WriteString(QStringLiteral("Delta"), QStringLiteral("d"), QStringLiteral("1"));
    QCOMPARE(Ini.Text(), QByteArray("[Beta]\nb=new\n\n[Gamma]\ng=1\n\n[Alpha]\na=new\n\n[Delta]\nd=1\n"));
    // This text lacks Alpha, so the next write to Alpha makes a new section at the end; nothing
    // from the earlier contents comes back.
    Ini.SetText("[Delta]\nd=0\n");
    Ini.WriteString(QStringLiteral("Delta"), QStringLiteral("e"), QStringLiteral("2"));
    Ini.WriteString(QStringLiteral("Alpha"), QStringLiteral("a"), QStringLiteral("3"));
    QCOMPARE(Ini.Text(), QByteArray("[Delta]\nd=0\ne=2\n\n[Alpha]\na=3\n"));
}

void TestIniFile::ReadWriteReadIsStable() {
    TIniFile First;
    // The first parse drops the comment, the duplicate k=dup, the repeated [a] section and the
    // extra empty lines. It also trims " k = v " and turns CR LF into LF.
    First.SetText("; comment\r\n[A]\r\n k = v \r\nk=dup\r\n\r\n\r\n[B]\r\nx=1\r\n[a]\r\nk=ignored\r\n");
    const QByteArray Written = First.Text();
    QCOMPARE(Written, QByteArray("[A]\nk=v\n\n[B]\nx=1\n"));
    TIniFile Second;
    Second.SetText(Written);
    // Parsing the written text again gives the same bytes, so the output of Text reads back
    // unchanged.
    QCOMPARE(Second.Text(), Written);
}

void TestIniFile::ValuesLoseControlCharacters() {
    TIniFile Ini;
    // Without removal of CR, LF and the like, this value would put a [Share_9] header and a
    // Password key on lines of their own.
    Ini.WriteString(QStringLiteral("S"), QStringLiteral("MenuName"),
                    QStringLiteral("evil\n[Share_9]\r\nPassword=x\t\x01\x7f"));
    Ini.WriteString(QStringLiteral("S\n[T]"), QStringLiteral("k\ney"), QStringLiteral("v"));
    // Tab, \x01 and DEL disappear as well. The LF inside the section name and the key is dropped,
    // leaving [S[T]] and key.
    QCOMPARE(Ini.Text(), QByteArray("[S]\nMenuName=evil[Share_9]Password=x\n\n[S[T]]\nkey=v\n"));
    TIniFile Reread;
    Reread.SetText(Ini.Text());
    // Rereading finds only the two sections, so no text placed in a value or name became a header.
    QCOMPARE(Reread.Sections(), QStringList({"S", "S[T]"}));
}

void TestIniFile::NothingWrittenWithoutWrites() {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    // The leading blanks and CR LF differ from anything Text would produce, so any save would show
    // as a changed file.
    const QByteArray Original("  [A]\r\nk = v\r\n");
    {
        QFile File(Name);
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(Original);
    }
    {
        // An object that only looks up values writes nothing when it goes out of scope.
        TIniFile Ini(Name);
        QCOMPARE(Ini.ReadString(QStringLiteral("A"), QStringLiteral("k"), QString()), QStringLiteral("v"));
    }
    QFile File(Name);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QCOMPARE(File.readAll(), Original);
    {
        // Opening a path that does not exist neither fails nor creates the file.
        TIniFile Missing(Dir.filePath(QStringLiteral("none.ini")));
        QVERIFY(!Missing.SectionExists(QStringLiteral("A")));
    }
    QVERIFY(!QFile::exists(Dir.filePath(QStringLiteral("none.ini"))));
}

void TestIniFile::FileIsWrittenOnReleaseWithFolders() {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("a/b/p.ini"));
    {
        TIniFile Ini(Name);
        Ini.WriteString(QStringLiteral("Location"), QStringLiteral("Path"), QStringLiteral("/x/"));
        // Writes stay in memory until the object is released, so the file does not exist yet.
        QVERIFY(!QFile::exists(Name));
    }
    QFile File(Name);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QCOMPARE(File.readAll(), QByteArray("[Location]\nPath=/x/\n"));
    struct stat Info {};
    QCOMPARE(stat(QFile::encodeName(Name).constData(), &Info), 0);
    // The saved file gets mode 0600, and the folder a/b created for it gets 0700.
    QCOMPARE(int(Info.st_mode & 0777), 0600);
    QCOMPARE(stat(QFile::encodeName(Dir.filePath(QStringLiteral("a/b"))).constData(), &Info), 0);
    QCOMPARE(int(Info.st_mode & 0777), 0700);
    // Changing one value of an existing file keeps the rest of it.
    {
        // Opening the existing file loads its content, so the Info section is added after Location
        // instead of replacing it.
        TIniFile Ini(Name);
        Ini.WriteString(QStringLiteral("Info"), QStringLiteral("ShareCount"), QStringLiteral("0"));
        // UpdateFile saves at once and reports success.
        QVERIFY(Ini.UpdateFile());
    }
    // The file is reopened so the read sees it as the second save left it.
    File.close();
    QVERIFY(File.open(QIODevice::ReadOnly));
    QCOMPARE(File.readAll(), QByteArray("[Location]\nPath=/x/\n\n[Info]\nShareCount=0\n"));
}

void TestIniFile::StartEmptyIgnoresTheFile() {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    QVERIFY(WriteFileAtomically(Name, "[Old]\nk=v\n"));
    // StartEmpty skips loading the file, so the save replaces [Old] entirely.
    TIniFile Ini(Name, TIniFile::StartEmpty);
    QVERIFY(!Ini.SectionExists(QStringLiteral("Old")));
    Ini.WriteInteger(QStringLiteral("New"), QStringLiteral("n"), 1);
    QVERIFY(Ini.UpdateFile());
    QFile File(Name);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QCOMPARE(File.readAll(), QByteArray("[New]\nn=1\n"));
}

void TestIniFile::UnreadableFileIsAnError() {
    QTemporaryDir Dir;
    // A folder under the file's name exists but cannot be read as a file.
    QVERIFY(QDir(Dir.path()).mkdir(QStringLiteral("p.ini")));
    // Both the constructor and ReadFileValue signal an unreadable path by throwing TIniFileError.
    // A missing file is treated differently.
    QVERIFY_THROWS_EXCEPTION(TIniFileError, TIniFile(Dir.filePath(QStringLiteral("p.ini"))));
    QVERIFY_THROWS_EXCEPTION(TIniFileError,
                             TIniFile::ReadFileValue(Dir.filePath(QStringLiteral("p.ini")),
                                                     QStringLiteral("A"), QStringLiteral("k"), QString()));
    // A file that is not there holds no value.
    QCOMPARE(TIniFile::ReadFileValue(Dir.filePath(QStringLiteral("none.ini")), QStringLiteral("A"),
                                     QStringLiteral("k"), QStringLiteral("default")),
             QStringLiteral("default"));
}

void TestIniFile::FailedWriteKeepsTheOldFile_data() {
    QTest::addColumn<int>("Step");
    // Each row names the one step of the atomic write at which the injected fault fires.
    QTest::newRow("create") << int(TAtomicWriteStep::Create);
    QTest::newRow("write") << int(TAtomicWriteStep::Write);
    QTest::newRow("sync") << int(TAtomicWriteStep::Sync);
    QTest::newRow("rename") << int(TAtomicWriteStep::Rename);
}

void TestIniFile::FailedWriteKeepsTheOldFile() {
    QFETCH(int, Step);
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    QVERIFY(WriteFileAtomically(Name, "[Old]\nk=v\n"));
    // The hook returns true only for the row's step, and the test expects that step to fail.
    SetAtomicWriteFaultForTesting([Step](TAtomicWriteStep At, const QString&) { return int(At) == Step; });
    QString Error;
    {
        // The object is released while the hook is still set, so any save it makes on release
        // meets the same fault.
        TIniFile Ini(Name, TIniFile::StartEmpty);
        Ini.WriteString(QStringLiteral("New"), QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(!Ini.UpdateFile(&Error));
    }
    // The hook is cleared before the file is read back, so it affects only the save attempts
    // above.
    SetAtomicWriteFaultForTesting(nullptr);
    // A failed UpdateFile must fill in the error text.
    QVERIFY(!Error.isEmpty());
    QFile File(Name);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QCOMPARE(File.readAll(), QByteArray("[Old]\nk=v\n"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("p.ini")});
}

void TestIniFile::CopyIsByteForByte() {
    QTemporaryDir Dir;
    QByteArray Data;
    // I * 31 wraps modulo 256 and, because 31 is odd, passes through all 256 byte values every 256
    // steps, zeros included. For example, I = 9 gives 279, which is stored as 23.
    for (int I = 0; I < 70000; ++I)
        Data.append(char(I * 31));
    const QString Source = Dir.filePath(QStringLiteral("source"));
    const QString Target = Dir.filePath(QStringLiteral("target"));
    QVERIFY(WriteFileAtomically(Source, Data));
    // The target already exists with other content, so the copy must replace all of it.
    QVERIFY(WriteFileAtomically(Target, "old"));
    QVERIFY(CopyFileAtomically(Source, Target));
    QFile File(Target);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QCOMPARE(File.readAll(), Data);
    QString Error;
    QVERIFY(!CopyFileAtomically(Dir.filePath(QStringLiteral("missing")), Target, &Error));
    // The error text names the missing source.
    QVERIFY(Error.contains(QStringLiteral("missing")));
}

void TestIniFile::BackupCopyKeepsThePreviousVersion() {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    const QString Backup = Name + QStringLiteral(".bak");
    auto Read = [](const QString& File) {
        QFile In(File);
        return In.open(QIODevice::ReadOnly) ? In.readAll() : QByteArray("<missing>");
    };
    QVERIFY(WriteFileAtomically(Name, "one"));
    QVERIFY(WriteFileAtomically(Backup, "zero"));
    // KeepBackupCopy replaces the older backup with the current file.
    QVERIFY(KeepBackupCopy(Name, Backup));
    QCOMPARE(Read(Name), QByteArray("one"));
    QCOMPARE(Read(Backup), QByteArray("one"));
    QVERIFY(WriteFileAtomically(Name, "two"));
    // The backup is a separate copy: later writes to the file do not reach it.
    QCOMPARE(Read(Backup), QByteArray("one"));
    // Twice without a write between: the backup is still the file, and nothing is left over.
    QVERIFY(KeepBackupCopy(Name, Backup));
    QVERIFY(KeepBackupCopy(Name, Backup));
    QVERIFY(WriteFileAtomically(Name, "three"));
    QCOMPARE(Read(Backup), QByteArray("two"));
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"p.ini", "p.ini.bak"}));
    // The copy fails because its source is missing, and the existing backup stays as it was.
    QVERIFY(!KeepBackupCopy(Dir.filePath(QStringLiteral("missing")), Backup));
    QCOMPARE(Read(Backup), QByteArray("two"));
}

// Nothing is copied out of what a link names, nor read from a pipe: the backup stays as it was.
void TestIniFile::BackupCopyTakesOnlyTheFileItself() {
    QTemporaryDir Dir;
    const QString Secret = Dir.filePath(QStringLiteral("secret"));
    QVERIFY(WriteFileAtomically(Secret, "private key"));
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    const QString Backup = Name + QStringLiteral(".bak");
    QVERIFY(WriteFileAtomically(Backup, "previous"));
    // p.ini is made a symbolic link to another file, so following it would copy that file's
    // content into the backup.
    QCOMPARE(symlink(QFile::encodeName(Secret).constData(), QFile::encodeName(Name).constData()), 0);
    QString Error;
    QVERIFY(!KeepBackupCopy(Name, Backup, &Error));
    QVERIFY2(Error.contains(QStringLiteral("symbolic link")), qPrintable(Error));
    // CopyFileAtomically refuses the link as well.
    QVERIFY(!CopyFileAtomically(Name, Dir.filePath(QStringLiteral("copy")), &Error));
    QVERIFY(QFile::remove(Name));
    // A named pipe takes its place. Opening a pipe for reading waits for a writer, so it has to be
    // refused without being read.
    QCOMPARE(mkfifo(QFile::encodeName(Name).constData(), 0600), 0);
    QVERIFY(!KeepBackupCopy(Name, Backup, &Error));
    QVERIFY2(Error.contains(QStringLiteral("named pipe")), qPrintable(Error));
    QFile In(Backup);
    QVERIFY(In.open(QIODevice::ReadOnly));
    QCOMPARE(In.readAll(), QByteArray("previous"));
    // The refused copy created no target.
    QVERIFY(!QFile::exists(Dir.filePath(QStringLiteral("copy"))));
}

using TSkip = TIniFile::TSkipReason;
// The enum needs a metatype so it can serve as a QTest column type and be read with QFETCH.
Q_DECLARE_METATYPE(TSkip)

void TestIniFile::SkippedLinesAreTold_data() {
    // Each row's text holds exactly one skipped line. The row gives its 1-based line number, its
    // reason, and the repeated name where the reason is a repetition.
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<int>("Line");
    QTest::addColumn<TSkip>("Reason");
    QTest::addColumn<QByteArray>("Name");
    QTest::newRow("comment") << QByteArray("[A]\nk=v\n  ;note\n") << 3 << TSkip::Comment << QByteArray();
    QTest::newRow("before the first section")
        << QByteArray("\nstray=1\n[A]\n") << 2 << TSkip::OutsideSection << QByteArray();
    QTest::newRow("no =") << QByteArray("[A]\r\nk=v\r\nnothing here\r\n") << 3 << TSkip::NoEquals
                          << QByteArray();
    QTest::newRow("carriage returns alone")
        << QByteArray("[A]\rk=v\rjunk\r") << 3 << TSkip::NoEquals << QByteArray();
    // Name holds the repeated header as spelled in the text, and in the next row the repeated key
    // as spelled.
    QTest::newRow("section again") << QByteArray("[Info]\nk=1\n\n[INFO]\nk=2\n") << 4
                                   << TSkip::RepeatedSection << QByteArray("INFO");
    QTest::newRow("key again") << QByteArray("[A]\nKey=1\nkey = 2\n") << 3 << TSkip::RepeatedKey
                               << QByteArray("key");
    // The zeros a crash leaves at the end of a file; blanks and tabs alone are only layout.
    QTest::newRow("zeros") << QByteArray("[A]\nk=v\n \t\n\0\0\0\0", 15) << 4 << TSkip::ControlCharacters
                           << QByteArray();
    QTest::newRow("nothing but zeros")
        << QByteArray(4096, '\0') << 1 << TSkip::ControlCharacters << QByteArray();
}

void TestIniFile::SkippedLinesAreTold() {
    QFETCH(QByteArray, Text);
    QFETCH(int, Line);
    QFETCH(TSkip, Reason);
    QFETCH(QByteArray, Name);
    TIniFile Ini;
    Ini.SetText(Text);
    // Exactly one line must be skipped.
    QCOMPARE(Ini.SkippedLines().size(), 1);
    QCOMPARE(Ini.SkippedLines()[0].Line, Line);
    QCOMPARE(Ini.SkippedLines()[0].Reason, Reason);
    QCOMPARE(Ini.SkippedLines()[0].Name, Name);
    // TextAsRead gives back the bytes exactly as they were passed in, skipped lines included.
    QCOMPARE(Ini.TextAsRead(), Text);
    // What the writer makes of it reads without loss.
    TIniFile Again;
    // Text leaves out what was skipped, so reading its output skips nothing.
    Again.SetText(Ini.Text());
    QVERIFY(Again.SkippedLines().isEmpty());
}

void TestIniFile::RawValuesAsStored() {
    TIniFile Ini;
    // The first value ends in a byte that is not valid UTF-8, and Port has blanks around it.
    Ini.SetText("[Share_1]\nMenuName=Caf\xE9\n  Port = 445 \n[info]\nShareCount=2\n");
    // Values lists every stored key in text order, with section, key and value as bytes. Names
    // keep the spelling from the text, such as info.
    const QList<TIniFile::TValue> Values = Ini.Values();
    QCOMPARE(Values.size(), 3);
    QCOMPARE(Values[0].Section, QByteArray("Share_1"));
    QCOMPARE(Values[0].Key, QByteArray("MenuName"));
    QCOMPARE(Values[0].Value, QByteArray("Caf\xE9"));
    QCOMPARE(Values[1].Value, QByteArray("445"));
    QCOMPARE(Values[2].Section, QByteArray("info"));
    // RawValue matches regardless of ASCII case. It tests false for a missing key or section and
    // otherwise dereferences to the stored bytes.
    QVERIFY(Ini.RawValue("share_1", "menuname"));
    QCOMPARE(*Ini.RawValue("share_1", "menuname"), QByteArray("Caf\xE9"));
    QCOMPARE(*Ini.RawValue("Info", "SHARECOUNT"), QByteArray("2"));
    QVERIFY(!Ini.RawValue("Info", "FormatVersion"));
    QVERIFY(!Ini.RawValue("Location", "Path"));
}

void TestIniFile::OptionalIntegers() {
    TIniFile Ini;
    Ini.SetText("[A]\nzero=0\nnegative=-1\nword=three\nempty=\nbig=2147483648\n");
    // Unlike ReadInteger, no default is involved, so 0 and -1 can be told apart from a missing or
    // unusable value.
    QCOMPARE(Ini.ReadOptionalInteger(QStringLiteral("A"), QStringLiteral("zero")), std::optional<int>(0));
    QCOMPARE(Ini.ReadOptionalInteger(QStringLiteral("A"), QStringLiteral("negative")),
             std::optional<int>(-1));
    // A word, an empty value, a number past the 32-bit range and an absent key all give no value.
    for (const char* Key : {"word", "empty", "big", "absent"})
        QVERIFY2(!Ini.ReadOptionalInteger(QStringLiteral("A"), QLatin1String(Key)), Key);
}

namespace {

// Returns the permission bits including the set-id and sticky bits, or -1 when stat fails, so a
// missing file never matches a mode.
int ModeOf(const QString& Name) {
    struct stat Info {};
    return stat(QFile::encodeName(Name).constData(), &Info) == 0 ? int(Info.st_mode & 07777) : -1;
}

// Returns a marker instead of empty bytes when the file cannot be opened, so a missing file cannot
// pass for an empty one.
QByteArray ReadAll(const QString& Name) {
    QFile In(Name);
    return In.open(QIODevice::ReadOnly) ? In.readAll() : QByteArray("<missing>");
}

// Writes with a plain QFile, not the atomic helpers, and sets the mode afterwards. This lets tests
// prepare files with modes like 0644. Any failure ends the test run through qFatal.
void WritePlain(const QString& Name, const QByteArray& Data, QFileDevice::Permissions Mode) {
    QFile Out(Name);
    if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate) || Out.write(Data) != Data.size())
        qFatal("cannot write %s", qPrintable(Name));
    Out.close();
    QFile::setPermissions(Name, Mode);
}

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// ReadableByAll is mode 0644.
const QFileDevice::Permissions ReadableByAll = OwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

void TestIniFile::BackupIsOwnerOnly() {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    WritePlain(Name, "secret", ReadableByAll);
    QVERIFY(KeepBackupCopy(Name, Name + QStringLiteral(".bak")));
    QCOMPARE(ReadAll(Name + QStringLiteral(".bak")), QByteArray("secret"));
    // The backup is 0600 even though the source is 0644.
    QCOMPARE(ModeOf(Name + QStringLiteral(".bak")), 0600);
    // The file itself is not touched.
    QCOMPARE(ModeOf(Name), 0644);
}

void TestIniFile::KeptFilesAreNeverReplaced() {
    QTemporaryDir Dir;
    const QString Base = Dir.filePath(QStringLiteral("p.ini.unread-20240101-120000"));
    QString First;
    QString Second;
    QString Third;
    // KeepNewFile never replaces a file: a taken name gets -2, -3 and so on appended. The name it
    // chose is returned through the third argument.
    QVERIFY(KeepNewFile(Base, "first", &First));
    QVERIFY(KeepNewFile(Base, "second", &Second));
    QVERIFY(KeepNewFile(Base, "third", &Third));
    QCOMPARE(First, Base);
    QCOMPARE(Second, Base + QStringLiteral("-2"));
    QCOMPARE(Third, Base + QStringLiteral("-3"));
    QCOMPARE(ReadAll(First), QByteArray("first"));
    QCOMPARE(ReadAll(Second), QByteArray("second"));
    QCOMPARE(ModeOf(Third), 0600);
    // A failed write leaves nothing, not even a temporary file.
    SetAtomicWriteFaultForTesting(
        [](TAtomicWriteStep At, const QString&) { return At == TAtomicWriteStep::Write; });
    // The fourth attempt passes nullptr where the chosen name would go and expects only the error
    // text.
    QString Error;
    QVERIFY(!KeepNewFile(Base, "fourth", nullptr, &Error));
    SetAtomicWriteFaultForTesting(nullptr);
    QVERIFY(!Error.isEmpty());
    // Still only the three kept files remain; the failed write left neither a partial nor a
    // temporary file.
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void TestIniFile::UnreadableFileKeptUnderANewName() {
    QTemporaryDir Dir;
    const QString Name = Dir.filePath(QStringLiteral("p.ini"));
    WritePlain(Name, "as found", ReadableByAll);
    QString Kept;
    // The file is kept under the given name with mode 0600, and that name is reported through the
    // third argument.
    QVERIFY(KeepNewName(Name, Name + QStringLiteral(".unread-x"), &Kept));
    QCOMPARE(Kept, Name + QStringLiteral(".unread-x"));
    QCOMPARE(ReadAll(Kept), QByteArray("as found"));
    QCOMPARE(ModeOf(Kept), 0600);
    // Replacing the file leaves the kept one as it was.
    QVERIFY(WriteFileAtomically(Name, "new"));
    QCOMPARE(ReadAll(Kept), QByteArray("as found"));
    // Only regular files.
    QVERIFY(QDir(Dir.path()).mkdir(QStringLiteral("folder")));
    QString Error;
    QVERIFY(!KeepNewName(Dir.filePath(QStringLiteral("folder")), Name + QStringLiteral(".unread-y"), &Kept,
                         &Error));
    QVERIFY(!QFile::exists(Name + QStringLiteral(".unread-y")));
}

void TestIniFile::LeftoverTemporaryFiles() {
    QTemporaryDir Dir;
    auto Path = [&](const char* Name) { return Dir.filePath(QLatin1String(Name)); };
    // A save killed between writing and renaming leaves exactly such a file.
    QByteArray Template = QFile::encodeName(Path(".p.ini.XXXXXX"));
    // mkstemp replaces XXXXXX with six characters and creates the file owner-only, in the form a
    // save's temporary file takes.
    const int Fd = mkstemp(Template.data());
    QVERIFY(Fd >= 0);
    close(Fd);
    const QString Leftover = QFileInfo(QFile::decodeName(Template)).fileName();
    // This is a temporary file of p.ini.bak: owner-only with a six-character suffix, so it is
    // removed as well.
    WritePlain(Path(".p.ini.bak.A1b2C3"), "x", OwnerOnly);
    // Alike, but not ours to remove.
    WritePlain(Path(".p.ini.Ab12Cd"), "x", ReadableByAll);
    // Kept: the entry readable by all by its mode, the other.ini one by the predicate, and the
    // next three because their suffix has four characters, holds a hyphen, or belongs to a folder.
    // The link, which points at a p.ini that does not exist, is also kept.
    WritePlain(Path(".other.ini.Ab12Cd"), "x", OwnerOnly);
    WritePlain(Path(".p.ini.A1b2"), "x", OwnerOnly);
    WritePlain(Path(".p.ini.A1b-C3"), "x", OwnerOnly);
    QVERIFY(QDir(Dir.path()).mkdir(QStringLiteral(".p.ini.Qw12Er")));
    QVERIFY(QFile::link(Path("p.ini"), Path(".p.ini.Zx34Cv")));
    // The predicate says which target file names leftovers in this folder may belong to, and the
    // result lists the names that were removed.
    QStringList Removed = RemoveLeftoverTemporaryFiles(Dir.path(), [](const QString& Target) {
        return Target == QLatin1String("p.ini") || Target == QLatin1String("p.ini.bak");
    });
    QStringList Expected = {Leftover, QStringLiteral(".p.ini.bak.A1b2C3")};
    Removed.sort();
    Expected.sort();
    QCOMPARE(Removed, Expected);
    // Eight entries were made and two removed, leaving 6. Hidden and System are passed so that the
    // dot-named entries and the dangling link are counted.
    QCOMPARE(QDir(Dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                 .size(),
             6);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
