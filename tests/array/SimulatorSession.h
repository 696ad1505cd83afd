// A simulated array started for one test and a client that has run discovery against it.
#pragma once

#include "ArrayTestSupport.h"
#include "SimulatedArray.h"

#include <string>

namespace arraytest {

template <class Client>
struct BasicSimulatorSession {
    BasicSimulatorSession(const std::string& address, const std::string& overlay = "",
        const std::string& user = "manage", const std::string& password = "!manage", int startMs = 20000)
        : array(dir, address, overlay)
    {
        started = array.start(startMs);
        client.setCredentials(address, user, password);
        if (started)
            discover(client);
    }

    kvotest::TempDir dir;
    SimulatedArray array;
    Client client;
    bool started = false;
};

using SimulatorSession = BasicSimulatorSession<ReaderProbe>;

} // namespace arraytest
