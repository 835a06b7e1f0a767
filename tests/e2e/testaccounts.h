#pragma once

#include "e2esupport.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Accounts that servers of a test log users into, present only in the test process's own mount
// namespace: a folder with its own passwd, shadow and group (and a link to every other entry of
// /etc) is mounted over /etc there. The real account files are only read, and everything mounted
// ends with the object, or at the latest with the test process.
//
// A whole folder stands in rather than three files: a mount over a single file goes away as soon
// as anything on this machine replaces that file (as every tool that edits accounts does).
namespace E2E {

struct TTestAccount {
    QString Name;
    // '' leaves the account without a password (keys only).
    QString Password;
    // When the folder exists it is given to the account, with all it holds; '' is a home that
    // does not exist.
    QString Home;
};

class TAccountDatabase {
public:
    ~TAccountDatabase() { Remove(); }
    // Adds Accounts, each with a user and group id of its own that nothing else uses. When OwnHome
    // is given, this process's user has it as its home folder meanwhile: ssh keeps its keys and
    // known hosts in the account's home folder (not $HOME), and so uses the test's instead of
    // the real one.
    TStartResult Install(const QList<TTestAccount>& Accounts, const QString& OwnHome = QString());
    void Remove();
    // The user and group id an installed account got; 0 for an unknown name.
    uint IdOf(const QString& Name) const { return Ids.value(Name); }

private:
    QTemporaryDir Dir;
    QStringList Mounts;
    QMap<QString, uint> Ids;
};

} // namespace E2E
