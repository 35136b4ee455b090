#pragma once

// TCP sockets on the loopback address, for tests and benchmarks.

#include "Platform/Runtime/UniqueFd.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// A socket listening on a free port of 127.0.0.1, whose number goes to
// port; not valid when that failed.
inline TUniqueFd ListenOnLoopback(uint16_t& port, int backlog = 16) {
    TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd.Valid() ||
        ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.Get(), backlog) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return TUniqueFd();
    port = ntohs(address.sin_port);
    return fd;
}

// A socket connected to 127.0.0.1:port (with the given receive buffer size
// when not 0); not valid when that failed.
inline TUniqueFd ConnectToLoopback(uint16_t port, int receiveBuffer = 0) {
    TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return fd;
    if (receiveBuffer > 0)
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return TUniqueFd();
    return fd;
}
