#pragma once

// The helpers the network probes share (NetProbe.cpp, NetProbeAdapters.cpp,
// NetProbeLookup.cpp, NetProbeIcmp.cpp). For those sources only.

#include "Platform/Net/NetProbe.h"

#include <QElapsedTimer>
#include <QString>

#include <netinet/in.h>

namespace NetProbeSupport {

// The reasons a user meets most, in our own words; the rest as the system says.
QString ErrnoText(int code);
// Waits for the events on fd; answers the events seen, 0 on time-out.
short WaitFd(int fd, short events, int timeoutMs, const TNetAbort& abort);
// What is left of timeoutMs since the timer started, never below 0.
int Remaining(const QElapsedTimer& timer, int timeoutMs);
// The host's first IPv4 address (a blocking lookup); raises ENetError.
sockaddr_in ResolveIPv4(const QString& host);
QString AddressText(const in_addr& address);
// The address's name (a blocking lookup), or an empty text.
QString ReverseName(const in_addr& address);

} // namespace NetProbeSupport
