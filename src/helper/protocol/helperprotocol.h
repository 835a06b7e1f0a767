#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <type_traits>

// The one label of the helper daemon: its executable's name, its service units, its message port
// and the identifier in its property lists.
inline constexpr char HelperLabel[] = DROVANA_HELPER_LABEL;
// The identifier of the one application that may install and talk to the helper.
inline constexpr char HelperClientIdentifier[] = DROVANA_APP_IDENTIFIER;

// A request larger than this is dropped unanswered. A checklist entry takes about 50 bytes
// besides its address and user name, so 2000 shares fit with up to 140 bytes for those two.
// An unprivileged sender's socket takes a packet of up to about 416 KiB.
inline constexpr int MaxHelperRequestSize = 384 * 1024;

// Requests, as the application sends them.
inline constexpr char HelperGetVersion[] = "GETVERSION";
inline constexpr char HelperActive[] = "ACTIVE";
inline constexpr char HelperNewList[] = "NEWLIST";
inline constexpr char HelperListStatus[] = "LISTSTATUS";
inline constexpr char HelperClearList[] = "CLEARLIST";
inline constexpr char HelperForceUpdateAll[] = "FORCEUPDATEALL";
inline constexpr char HelperQuit[] = "QUITHELPER";

// One server of the checklist that the application uploads.
struct THelperChecklistEntry {
    QString URL;
    // Empty for a server that is only pinged.
    QString SSHUser;
    // The SSH session runs through sshpass.
    bool SSHPassword = false;
};

// The NEWLIST message for the entries, every line ended by a line feed.
QString BuildHelperChecklist(const QList<THelperChecklistEntry>& Entries);

// The lines of a message (a QByteArray or a QString), as both ends read them: a line ends at LF,
// CR or CR LF, and an end at the very end adds no line.
template <typename TText> QList<TText> SplitMessageLines(const TText& Text) {
    QList<TText> Lines;
    qsizetype Start = 0;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        if (Text[I] != u'\n' && Text[I] != u'\r')
            continue;
        Lines.append(Text.mid(Start, I - Start));
        if (Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n')
            ++I;
        Start = I + 1;
    }
    if (Start < Text.size())
        Lines.append(Text.mid(Start));
    return Lines;
}

// Text without the first occurrence of What (a message field's "NAME=" prefix).
template <typename TText> TText WithoutFirst(TText Text, const std::type_identity_t<TText>& What) {
    const qsizetype At = Text.indexOf(What);
    if (At >= 0)
        Text.remove(At, What.size());
    return Text;
}

// The code requirement that names a program by its identifier, as the property lists write it
// (quotation marks as XML entities).
#define DROVANA_CODE_REQUIREMENT(Identifier)                                                                 \
    "identifier &quot;" Identifier "&quot; and anchor apple generic and certificate "                        \
    "1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] "  \
    "/* exists */ and certificate leaf[subject.OU] = Q7ZX4N2WKA"

// Names of the ELF sections that carry the property lists inside an executable.
#define DROVANA_INFO_PLIST_SECTION "__info_plist"
#define DROVANA_LAUNCHD_PLIST_SECTION "__launchd_plist"
inline constexpr char InfoPlistSection[] = DROVANA_INFO_PLIST_SECTION;
inline constexpr char LaunchdPlistSection[] = DROVANA_LAUNCHD_PLIST_SECTION;
