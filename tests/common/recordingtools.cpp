/*
 * Puts recording shell scripts in place of outside programs, in a temporary bin folder that is put
 * first on PATH, and reads back what each run of them recorded. Install writes the script with its
 * two placeholders filled in, plus side files beside it for the exit status, output and error
 * output. Each run of a script makes one folder under calls, and Calls turns those folders into
 * TCall values. The constructor makes both folders and prepends bin to PATH before any script can
 * be found; the destructor puts the saved PATH back. Clear empties calls, so a test then sees only
 * later runs.
 */
#include "recordingtools.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

namespace {

// The body that Install writes for every name; the name it records comes from basename "$0", so
// one body serves all names. Each run writes into a folder named after the time in nanoseconds and
// the shell's pid. It records the name, each argument ended by a NUL, the NUL-separated
// environment and all of stdin. For each conf= argument it also copies that file, and the file on
// its "secrets " line, each with its octal mode. Because cat reads stdin to the end first, a
// caller that never closes the script's stdin keeps it waiting before it answers.
const char* const Script = R"(#!/bin/sh
name=$(/usr/bin/basename "$0")
# Written under a temporary name and renamed when complete: a reader sees whole calls only.
final="@RECORD@/$(/usr/bin/date +%s%N)-$$"
d="$final.part"
/bin/mkdir "$d"
printf '%s' "$name" > "$d/name"
printf '%s\0' "$@" > "$d/argv"
/usr/bin/env -0 > "$d/env"
/bin/cat > "$d/stdin"
for a in "$@"; do
  case "$a" in
    conf=*)
      conf=${a#conf=}
      /bin/cp "$conf" "$d/conf" && /usr/bin/stat -c %a "$conf" > "$d/conf.mode"
      secrets=$(/bin/sed -n 's/^secrets //p' "$conf")
      [ -n "$secrets" ] && /bin/cp "$secrets" "$d/secrets" && /usr/bin/stat -c %a "$secrets" > "$d/secrets.mode"
      ;;
  esac
done
/bin/mv "$d" "$final"
[ -f "@BIN@/$name.output" ] && /bin/cat "@BIN@/$name.output"
[ -f "@BIN@/$name.errors" ] && /bin/cat "@BIN@/$name.errors" >&2
exit $(/bin/cat "@BIN@/$name.status")
)";

// Best effort: a file that cannot be opened is left as it was, and nothing is reported.
void Write(const QString& Path, const QByteArray& Data) {
    QFile File(Path);
    if (File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        File.write(Data);
}

} // namespace

using TestSupport::ReadFile;

// FDir is a member, so its temporary folder already exists when this body runs.
TRecordingTools::TRecordingTools() {
    QDir().mkpath(FDir.filePath(QStringLiteral("bin")));
    QDir().mkpath(FDir.filePath(QStringLiteral("calls")));
    FOldPath = qgetenv("PATH");
    // For example, a PATH of /usr/bin becomes <tmp>/bin:/usr/bin, so a lookup by name finds the
    // script before the real program.
    qputenv("PATH", QFile::encodeName(FDir.filePath(QStringLiteral("bin"))) + ':' + FOldPath);
}

// Restores the PATH saved at construction, dropping any change a test made to PATH in between.
TRecordingTools::~TRecordingTools() {
    qputenv("PATH", FOldPath);
}

// Installing a name again rewrites the script and its status. The errors file is removed first, so
// an earlier ErrorOutput does not remain once the new one is empty.
void TRecordingTools::Install(const QString& Name, int ExitStatus, const QByteArray& Output,
                              const QByteArray& ErrorOutput) {
    const QString Bin = FDir.filePath(QStringLiteral("bin"));
    QByteArray Text(Script);
    Text.replace("@RECORD@", QFile::encodeName(FDir.filePath(QStringLiteral("calls"))));
    Text.replace("@BIN@", QFile::encodeName(Bin));
    Write(Bin + QLatin1Char('/') + Name, Text);
    // Owner read, write and execute: without the execute bit the script is not found as a program
    // on PATH.
    QFile::setPermissions(Bin + QLatin1Char('/') + Name,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Decimal text, such as "3", which the script's last line passes to exit.
    Write(Bin + QLatin1Char('/') + Name + QStringLiteral(".status"), QByteArray::number(ExitStatus));
    if (!Output.isEmpty())
        Write(Bin + QLatin1Char('/') + Name + QStringLiteral(".output"), Output);
    const QString Errors = Bin + QLatin1Char('/') + Name + QStringLiteral(".errors");
    QFile::remove(Errors);
    if (!ErrorOutput.isEmpty())
        Write(Errors, ErrorOutput);
}

QString TRecordingTools::PathOf(const QString& Name) const {
    return FDir.filePath(QStringLiteral("bin/") + Name);
}

// Order comes from QDir::Name sorting of the time-prefixed folder names.
QList<TRecordingTools::TCall> TRecordingTools::Calls() const {
    QList<TCall> Result;
    const QDir Calls(FDir.filePath(QStringLiteral("calls")));
    for (const QString& Entry : Calls.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // A folder still named .part is a run that is still writing; it is not read now and shows
        // up in a later Calls.
        if (Entry.endsWith(QLatin1String(".part")))
            continue;
        const QString Dir = Calls.filePath(Entry) + QLatin1Char('/');
        TCall Call;
        Call.Name = QString::fromUtf8(ReadFile(Dir + QStringLiteral("name")));
        // Each argument ends with a NUL.
        QByteArray Argv = ReadFile(Dir + QStringLiteral("argv"));
        // For example, arguments a and b give the bytes a\0b\0; chopping the last NUL and
        // splitting gives [a, b]. A run without arguments leaves an empty file, and so an empty
        // list rather than one empty argument.
        if (!Argv.isEmpty()) {
            if (Argv.endsWith('\0'))
                Argv.chop(1);
            for (const QByteArray& Argument : Argv.split('\0'))
                Call.Arguments << QString::fromUtf8(Argument);
        }
        // Each entry is split at its first '=', so later '=' signs stay in the value. A piece with
        // no '=' or an empty name (Equals -1 or 0) is dropped, and so is the empty piece after the
        // final NUL.
        for (const QByteArray& Line : ReadFile(Dir + QStringLiteral("env")).split('\0')) {
            const qsizetype Equals = Line.indexOf('=');
            if (Equals > 0)
                Call.Environment.insert(QString::fromUtf8(Line.left(Equals)),
                                        QString::fromUtf8(Line.mid(Equals + 1)));
        }
        Call.Input = ReadFile(Dir + QStringLiteral("stdin"));
        // Only files the script copied exist, and a missing one leaves no key, so Files.contains
        // tells whether it was copied. The trailing newline is chopped, so stat's "600\n" becomes
        // "600"; a copied file that ends in a newline loses that newline too.
        for (const char* File : {"conf", "conf.mode", "secrets", "secrets.mode"}) {
            if (!QFile::exists(Dir + QLatin1String(File)))
                continue;
            QByteArray Content = ReadFile(Dir + QLatin1String(File));
            if (Content.endsWith('\n'))
                Content.chop(1);
            Call.Files.insert(QLatin1String(File), Content);
        }
        Result << Call;
    }
    return Result;
}

// Filters Calls by the recorded name and keeps their order.
QList<TRecordingTools::TCall> TRecordingTools::CallsOf(const QString& Name) const {
    QList<TCall> Result;
    for (const TCall& Call : Calls())
        if (Call.Name == Name)
            Result << Call;
    return Result;
}

// Removing the folder and making it again drops finished runs and .part folders alike.
void TRecordingTools::Clear() {
    QDir(FDir.filePath(QStringLiteral("calls"))).removeRecursively();
    QDir().mkpath(FDir.filePath(QStringLiteral("calls")));
}
