#pragma once
// A simulated campus of 10-generation controllers on 127.0.1.x that reports to the console
// port of the test settings (the link fixture's).

#include "SimCampus.h"
#include "data/Settings.h"

namespace torvel::test {

inline sim::CampusConfig consoleCampusConfig(int controllers)
{
    sim::CampusConfig c;
    c.controllers = controllers;
    c.generation = QStringLiteral("10");
    c.port = appSettings().controllerPort;
    c.consolePort = appSettings().controllerPort;
    return c;
}

} // namespace torvel::test
