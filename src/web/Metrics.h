#pragma once
// /metrics in the Prometheus text exposition format (version 0.0.4).

#include "web/CampusView.h"

#include <QByteArray>

namespace torvel::web {

// Figures of the link and the database at the moment of a scrape.
struct LinkFigures {
    quint64 received = 0, sent = 0, droppedReceived = 0, droppedSent = 0;
    double longestHandlerSeconds = 0;
    int recordQueue = 0;
    quint64 remoteCommandsRefused = 0;   // beyond the per-controller bound (web page, stations)
    bool active = true;                  // this console holds the lease (or there is none)
};

struct WebFigures {
    int sessions = 0, liveClients = 0, connections = 0;
    quint64 refusedConnections = 0;
    // Per webhook receiver (named by scheme, host and port): deliveries by result, waiting.
    struct Receiver {
        QString name;
        quint64 delivered = 0, failed = 0, dropped = 0;
        int queued = 0;
    };
    QList<Receiver> receivers;
};

// The campus figures come from the link's live state as the snapshot holds it.
QByteArray metricsText(const live::Snapshot& campus, const LinkFigures& link, const WebFigures& web);

} // namespace torvel::web
