#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Stand-ins for outside programs, first in PATH for as long as this object lives. Each call of a
// stand-in is recorded as it happened: its argument list, its environment, what it read on its
// standard input, and a copy (with the mode) of every davfs2 settings file it was pointed at.
class TRecordingTools {
public:
    struct TCall {
        QString Name;
        QStringList Arguments;
        QMap<QString, QString> Environment;
        QByteArray Input;
        // "conf", "secrets": file content; "conf.mode", "secrets.mode": octal mode.
        QMap<QString, QByteArray> Files;
    };

    TRecordingTools();
    ~TRecordingTools();

    // A stand-in named Name that prints Output (and ErrorOutput on its standard error) and ends
    // with ExitStatus.
    void Install(const QString& Name, int ExitStatus = 0, const QByteArray& Output = QByteArray(),
                 const QByteArray& ErrorOutput = QByteArray());
    QString PathOf(const QString& Name) const;
    QString Folder() const { return FDir.path(); }

    // Every call so far, in the order they were made.
    QList<TCall> Calls() const;
    QList<TCall> CallsOf(const QString& Name) const;
    void Clear();

private:
    QTemporaryDir FDir;
    QByteArray FOldPath;
};
