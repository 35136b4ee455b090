#pragma once

// A cpp-httplib server of a test on a free loopback port: routes are set on
// Routes(), Start() serves them on a thread of its own until the server goes.
// (Tests that use it include <httplib.h> themselves, which links the library.)

#include <httplib.h>

#include <thread>

class THttpTestServer {
public:
    THttpTestServer() = default;
    ~THttpTestServer() {
        if (FThread.joinable()) {
            FServer.stop();
            FThread.join();
        }
    }
    THttpTestServer(const THttpTestServer&) = delete;
    THttpTestServer& operator=(const THttpTestServer&) = delete;

    httplib::Server& Routes() { return FServer; }
    void Start() {
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    int Port() const { return FPort; }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};
