#pragma once

#include <QString>

// The administrator check: the system's authority (polkit) is asked on the system bus whether the
// user may act as an administrator, with interaction allowed, so that the desktop's agent asks for
// an administrator's password. The call blocks until the user has answered.

// The action asked for: running a program as the administrator, which every system with polkit
// knows and which asks for the password each time.
inline const QString AdminActionId = QStringLiteral("org.freedesktop.policykit.exec");

struct TAdminAuthorization {
    bool Authorized = false;
    // Why the authority could not be asked ('' when it answered, yes or no).
    QString ErrorText;
};

// TimeoutMs bounds the wait for the user; the check is withdrawn when it runs out.
TAdminAuthorization CheckAdminAuthorization(int TimeoutMs);
