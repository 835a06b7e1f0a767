#pragma once

#include "serverwatch.h"

#include <memory>

class TEchoProber;
class TNameResolver;

// Echo requests a pass keeps under way at once. Each is one small datagram on the helper's own
// sockets, not a process, so a large setup's few hundred servers go out together and are judged
// after one deadline; the bound keeps those waiting to leave (a request to a host of the local
// network waits while its hardware address is asked for) within the socket's buffer and the
// kernel's table of neighbours. The 2000 servers of the largest list take eight rounds.
constexpr int ConcurrentEchoProbes = 256;
// A server is online when its reply comes within this time of the request.
constexpr qint64 EchoAnswerMs = 1000;
// How long a check waits for its name to be looked up before it counts as unanswered; the
// lookup itself goes on, and its result serves the next pass.
constexpr qint64 NameLookupWaitMs = 5000;

// The checks of plain servers by echo requests of the helper's own, sent with Prober, names
// looked up by Resolver off the helper's loop (ReadProcesses is left to the caller). A server is
// online only when an echo reply from the address it was sent to comes in time; a name without an
// address, one whose lookup takes too long and one that cannot be sent to count as unanswered.
TServerChecks EchoServerChecks(std::shared_ptr<TEchoProber> Prober, std::shared_ptr<TNameResolver> Resolver);
