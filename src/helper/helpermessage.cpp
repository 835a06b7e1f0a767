/*
 * Serves the helper's text requests. HandleHelperMessage drops peers that are not the authorised
 * client, converts the UTF-8 data to Windows-1252, dispatches it through ServeHelperRequest, and
 * converts the reply back to UTF-8. NEWLIST is parsed into a fresh watch list whose entries all
 * start as NEW, and LISTSTATUS renders each address with its status. The remaining commands set
 * flags on THelperState that the helper loop reads.
 */
#include "helpermessage.h"

#include "cfstringtools.h"
#include "helperprotocol.h"

namespace {

// A whole decimal number, optionally signed, that fits 32 bits.
bool ReadWholeNumber(const QByteArray& Text, int* Value) {
    // A lone sign or an empty text fails. Checking the digits first keeps spaces and other
    // characters out, and toInt's Ok catches numbers beyond 32 bits, such as 2147483648.
    qsizetype I = 0;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-'))
        ++I;
    if (I == Text.size())
        return false;
    for (qsizetype J = I; J < Text.size(); ++J)
        if (Text[J] < '0' || Text[J] > '9')
            return false;
    bool Ok = false;
    *Value = Text.toInt(&Ok);
    return Ok;
}

} // namespace

QByteArray ParseNewList(THelperState& State, const QByteArray& Text) {
    if (Text.isEmpty() || !Text.contains("COUNT=") || !Text.contains(HelperNewList))
        return "LIST ERROR: No items found";
    QList<QByteArray> Lines = SplitMessageLines(Text);
    // The smallest valid list is the header, the COUNT line and one three-line entry.
    if (Lines.size() < 5)
        return "LIST ERROR: Invalid list";
    // Drops the NEWLIST header line.
    Lines.removeFirst();
    int Count = 0;
    if (!ReadWholeNumber(WithoutFirst(Lines.first(), "COUNT="), &Count) || Count <= 0)
        return "LIST ERROR: Invalid Item Count";
    Lines.removeFirst();
    const qsizetype Remaining = Lines.size();
    // Each entry takes three lines. For example, 7 remaining lines fail with mod=1.
    if (Remaining < 3 || Remaining % 3 != 0)
        return "LIST ERROR: List Data out of sync count=" + QByteArray::number(Remaining) +
               " mod=" + QByteArray::number(Remaining % 3);
    // Count may be smaller than the number of triples, and the extra triples are ignored: Count=2
    // with 9 lines reads only the first 6.
    if (Count > Remaining / 3)
        return "LIST ERROR: List Data or Data Count invalid";

    TServerStatusList List;
    List.reserve(Count);
    for (int I = 0; I < Count; ++I) {
        const QByteArray N = QByteArray::number(I);
        TServerStatus Entry;
        // Each line carries its entry's index, so the second entry reads URL1= and SSHUSERNAME1=.
        Entry.Address = WithoutFirst(Lines[3 * I], "URL" + N + "=");
        Entry.SSHUser = WithoutFirst(Lines[3 * I + 1], "SSHUSERNAME" + N + "=");
        // Any third line containing TRUE sets the flag.
        Entry.SSHPasswordFlag = Lines[3 * I + 2].contains("TRUE");
        Entry.Status = "NEW";
        List.append(Entry);
    }
    // Reached only when every check has passed; each error above leaves the current watch list
    // unchanged.
    State.ReplaceWatchList(List);
    return "LIST UPDATED: Counted " + QByteArray::number(Count) + " entries";
}

QByteArray BuildListStatus(const TServerStatusList& List) {
    if (List.isEmpty())
        return "EMPTY LIST";
    // For example, one entry gives "COUNT=1\nURL0=host\nSTATUS0=NEW\n".
    QByteArray Reply = "COUNT=" + QByteArray::number(List.size()) + "\n";
    for (qsizetype I = 0; I < List.size(); ++I) {
        const QByteArray N = QByteArray::number(I);
        Reply += "URL" + N + "=" + List[I].Address + "\n";
        Reply += "STATUS" + N + "=" + List[I].Status + "\n";
    }
    return Reply;
}

QByteArray ServeHelperRequest(THelperState& State, const QByteArray& Request) {
    // Every command must match exactly, except NEWLIST, which only has to begin the request.
    if (Request == HelperGetVersion)
        return "VERSION 1.0";
    if (Request == HelperActive)
        return "NO";
    if (Request.startsWith(HelperNewList))
        return ParseNewList(State, Request);
    if (Request == HelperListStatus)
        return BuildListStatus(State.WatchList);
    if (Request == HelperClearList) {
        State.ReplaceWatchList({});
        return "OK";
    }
    if (Request == HelperForceUpdateAll) {
        State.ForceRecheck = true;
        return "OK";
    }
    if (Request == HelperQuit) {
        // Under a service manager the loop is told to end. Otherwise the helper keeps running,
        // with an empty list and no pending recheck.
        if (State.RestartedOnDemand) {
            State.QuitRequested = true;
        } else {
            State.ReplaceWatchList({});
            State.ForceRecheck = false;
        }
        return "Quiting Helper Tool";
    }
    return "UNKNOWN COMMAND";
}

std::optional<QByteArray> HandleHelperMessage(THelperState& State, const TMessagePeer& Peer, int32_t MsgId,
                                              const QByteArray& Data) {
    Q_UNUSED(MsgId);
    // Returning nullopt sends no reply at all; MsgId plays no part in the answer.
    if (!State.Client.Admits(Peer))
        return std::nullopt;
    const QByteArray Reply = ServeHelperRequest(State, UTF8ToWindows1252(Data));
    return Windows1252ToString(Reply).toUtf8();
}
