// Runs a program again inside a private network namespace with only its
// loopback up, so that what it starts on a fixed port (18868) is alone
// there and nothing else on the machine is reached by mistake.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Set in the environment of the copy that runs inside the namespace.
constexpr char kPrivateNamespaceEnv[] = "SIGNPAD_PRIVATE_NETNS";

inline bool inPrivateNamespace()
{
    return qEnvironmentVariableIsSet(kPrivateNamespaceEnv);
}

// Runs argv again in a new network namespace and returns its exit status;
// -1 when the machine does not allow that (no privilege, no unshare or no
// ip), and the caller carries on where it is.
inline int runInPrivateNamespace(int argc, char** argv)
{
    const QString script = QStringLiteral("ip link set lo up && exec \"$0\" \"$@\"");
    QStringList passOn;
    for (int i = 0; i < argc; ++i)
        passOn << QString::fromLocal8Bit(argv[i]);
    // As root a plain network namespace; otherwise one in a user namespace.
    for (const QString& flags : {QStringLiteral("-n"), QStringLiteral("-rn")}) {
        if (QProcess::execute(QStringLiteral("unshare"),
                              {flags, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("ip link set lo up")})
            != 0)
            continue;
        qputenv(kPrivateNamespaceEnv, "1");
        return QProcess::execute(QStringLiteral("unshare"),
                                 QStringList{flags, QStringLiteral("sh"), QStringLiteral("-c"), script} + passOn);
    }
    return -1;
}
