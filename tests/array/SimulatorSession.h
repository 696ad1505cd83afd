// A simulated array started for one test and a client that has run discovery against it.
#pragma once

#include "ArrayTestSupport.h"
#include "SimulatedArray.h"

#include <string>

namespace arraytest {

struct SimulatorSession {
    SimulatorSession(const std::string& address, const std::string& overlay = "",
        const std::string& user = "manage", const std::string& password = "!manage")
        : array(dir, address, overlay)
    {
        started = array.start();
        client.setCredentials(address, user, password);
        if (started)
            discover(client);
    }

    kvotest::TempDir dir;
    SimulatedArray array;
    ReaderProbe client;
    bool started = false;
};

} // namespace arraytest
