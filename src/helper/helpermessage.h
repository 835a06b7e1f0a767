#pragma once

#include "messageport.h"
#include "serverstatus.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

// The message port's callback: the reply data (UTF-8) for a request, or nothing at all for a
// peer that is not the authorised client.
std::optional<QByteArray> HandleHelperMessage(THelperState& State, const TMessagePeer& Peer, int32_t MsgId,
                                              const QByteArray& Data);

// One request of the authorised client, as Windows Latin 1 text; the reply in the same form.
QByteArray ServeHelperRequest(THelperState& State, const QByteArray& Request);

// NEWLIST: replaces the watch list, or leaves it alone and says why not.
QByteArray ParseNewList(THelperState& State, const QByteArray& Text);

// LISTSTATUS.
QByteArray BuildListStatus(const TServerStatusList& List);
