/*
 * Serves a fake ONVIF device over plain HTTP from a QTcpServer for tests. Each connection's bytes
 * collect in m_buffers until a full header block and a Content-Length body have arrived. handle()
 * then parses the SOAP body, checks its UsernameToken with checkToken() and builds a reply, which
 * send() writes in the chosen ReplyMode before closing the connection. Every reply closes its
 * connection, so each connection carries one request. Set calls for the address and HTTP port are
 * held in pending fields, and reboot() applies them once a connection closes after an accepted
 * SystemReboot. The public counters and the actions list record what tests can check.
 */
#include "FakeOnvifDevice.h"

#include "video/SoapXml.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace torvel::test {

using video::XmlNode;

namespace {

// Wraps a body fragment in a SOAP 1.2 envelope that declares the env, tds, trt, tt and ter
// prefixes used by every reply and fault below, and returns it as UTF-8 bytes. The fragment is
// inserted unescaped.
QByteArray envelope(const QString& body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
                          " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
                          " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
                          " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
                          " xmlns:ter=\"http://www.onvif.org/ver10/error\">"
                          "<env:Body>%1</env:Body></env:Envelope>")
        .arg(body)
        .toUtf8();
}

// Code, subcode and reason fill %1, %2 and %3 in a single multi-argument arg() call, so a percent
// sign inside one value is not substituted a second time.
QByteArray fault(const QString& code, const QString& subcode, const QString& reason)
{
    return envelope(QStringLiteral("<env:Fault><env:Code><env:Value>%1</env:Value><env:Subcode><env:Value>%2"
                                   "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">%3"
                                   "</env:Text></env:Reason></env:Fault>")
                        .arg(code, subcode, reason));
}

} // namespace

// Port 0 lets the system pick a free port. m_port is read back from the server, so port() gives
// the real port, or 0 if listen failed.
FakeOnvifDevice::FakeOnvifDevice(const QString& address, quint16 port, QObject* parent)
    : QObject(parent), m_address(address)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeOnvifDevice::onNewConnection);
    m_server.listen(QHostAddress(address), port);
    m_port = m_server.serverPort();
}

FakeOnvifDevice::~FakeOnvifDevice()
{
    // Connections must not call back into a half-destroyed device.
    const auto sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket* s : sockets) {
        // Without this, deleting a still-connected socket could emit disconnected into the lambda
        // that edits m_buffers and schedules reboot() on this object.
        QObject::disconnect(s, nullptr, this, nullptr);
        delete s;
    }
    m_server.close();
}

// The server is closed first so no new connection arrives. m_buffers is emptied before the aborts,
// so a readyRead still queued for these sockets finds no entry in onReadable and is ignored.
// deleteLater keeps each socket alive until control returns to the event loop.
void FakeOnvifDevice::powerOff()
{
    m_server.close();
    const auto sockets = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket* s : sockets) {
        s->abort();
        s->deleteLater();
    }
}

// Drains every pending connection, since one newConnection signal can stand for several. A
// socket's entry in m_buffers is what onReadable takes as the mark of a live connection.
void FakeOnvifDevice::onNewConnection()
{
    while (QTcpSocket* s = m_server.nextPendingConnection()) {
        ++connections;
        m_buffers.insert(s, QByteArray());
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadable(s); });
        // m_rebootPending is one flag for the whole device, so the first connection to close after
        // an accepted SystemReboot starts the reboot. The flag is cleared before scheduling, so
        // sockets closed by the reboot's own powerOff cannot schedule a second reboot. The
        // zero-delay timer runs reboot() after this handler has returned.
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            m_buffers.remove(s);
            s->deleteLater();
            if (m_rebootPending) {
                m_rebootPending = false;
                QTimer::singleShot(0, this, [this] { reboot(); });
            }
        });
    }
}

// Takes one HTTP request per connection: bytes accumulate until the blank line after the headers
// is present, followed by Content-Length more bytes. Anything after the body is discarded, since
// the reply closes the connection.
void FakeOnvifDevice::onReadable(QTcpSocket* s)
{
    if (!m_buffers.contains(s))
        return;
    QByteArray& buf = m_buffers[s];
    buf += s->readAll();
    // A silent device keeps draining the socket but never answers.
    if (m_silent)
        return;
    const int headerEnd = int(buf.indexOf("\r\n\r\n"));
    if (headerEnd < 0)
        return;
    int length = 0;
    // Header names match regardless of case. "content-length:" is 15 characters, so for
    // "Content-Length: 120", mid(15) leaves " 120" and length becomes 120. With no such header the
    // body is taken as empty, and handle() answers with a WellFormed fault.
    for (const QByteArray& line : buf.left(headerEnd).split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("content-length:"))
            length = l.mid(15).trimmed().toInt();
    }
    // Waits for more data. For example, if the headers end at index 100, the body starts at 104,
    // so a length of 120 needs at least 224 bytes in the buffer.
    if (buf.size() < headerEnd + 4 + length)
        return;
    const QByteArray body = buf.mid(headerEnd + 4, length);
    buf.clear();

    int status = 200;
    const QByteArray answer = handle(body, &status);
    // handle() only ever sets 200, 400 or 500, so these three reason phrases cover every status it
    // produces.
    const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Internal Server Error";
    QByteArray http = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                      + "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: "
                      + QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
    // The reboot starts once the answer has left (when this connection closes).
    if (!actions.isEmpty() && actions.last() == QLatin1String("SystemReboot") && status == 200)
        m_rebootPending = true;
    // Every send mode ends in disconnectFromHost, and that disconnect is what later starts a
    // pending reboot.
    send(s, http);
}

// Normal writes the prepared reply whole. The other modes imitate faulty modules. Oversize and
// Deep discard the prepared reply and send their own 200 OK body instead.
void FakeOnvifDevice::send(QTcpSocket* s, const QByteArray& http)
{
    switch (replyMode) {
    case ReplyMode::Normal:
        s->write(http);
        s->disconnectFromHost();
        return;
    case ReplyMode::Trickle: {
        auto* timer = new QTimer(s);
        // The position lives in a shared_ptr because the lambda copies its captures and is not
        // mutable. The timer is a child of the socket, so it is destroyed with it. For n bytes the
        // timer fires n+1 times: n one-byte writes, then the disconnect. A 1000-byte reply at 40
        // ms therefore takes about 40 seconds.
        auto pos = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, s, [s, timer, pos, http] {
            if (*pos >= http.size()) {
                timer->stop();
                s->disconnectFromHost();
                return;
            }
            s->write(http.mid((*pos)++, 1));
        });
        timer->start(trickleIntervalMs);
        return;
    }
    case ReplyMode::Oversize: {
        QByteArray body = "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "<env:Body><r>";
        const QByteArray item = "<tt:Item xmlns:tt=\"urn:x\">0123456789abcdef</tt:Item>";
        // Appends whole items until the body reaches at least 2,097,152 bytes, so it ends slightly
        // past 2 MiB. With no Content-Length, the client can only find the end when the connection
        // closes.
        while (body.size() < 2 * 1024 * 1024)
            body += item;
        body += "</r></env:Body></env:Envelope>";
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
        return;
    }
    case ReplyMode::Deep: {
        QByteArray body = "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
                          "<env:Body><GetDeviceInformationResponse>";
        // 5000 opening tags followed by 5000 closing ones give a well-formed body nested 5000
        // levels deep. A Content-Length is sent here, so the depth is the only unusual thing about
        // this reply.
        for (int i = 0; i < 5000; ++i)
            body += "<a>";
        for (int i = 0; i < 5000; ++i)
            body += "</a>";
        body += "</GetDeviceInformationResponse></env:Body></env:Envelope>";
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
        return;
    }
    }
}

// Accepts only when the XML parses, a UsernameToken exists, Created is within 300 seconds of the
// current UTC time in either direction, the decoded Nonce has at least 8 bytes and is new, and
// both username and digest match. The nonce is recorded before the username and digest are
// compared, so it is refused on every later request even when this one fails. m_seenNonces is
// never emptied.
bool FakeOnvifDevice::checkToken(const QByteArray& body)
{
    XmlNode root;
    if (!video::parseXml(body, &root))
        return false;
    const XmlNode* token = root.findDeep(QStringLiteral("UsernameToken"));
    if (!token)
        return false;
    const QByteArray nonce = QByteArray::fromBase64(token->textAt({QStringLiteral("Nonce")}).toLatin1());
    const QString created = token->textAt({QStringLiteral("Created")});
    const QByteArray digest = token->textAt({QStringLiteral("Password")}).toLatin1();
    // An unparseable Created text gives an invalid QDateTime and fails the check, as does a time
    // more than five minutes off in the past or the future.
    const QDateTime when = QDateTime::fromString(created, Qt::ISODateWithMs);
    if (!when.isValid() || qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) > 300)
        return false;
    if (nonce.size() < 8 || m_seenNonces.contains(nonce))
        return false;
    m_seenNonces.insert(nonce);
    // The digest is computed from the decoded nonce, the Created text exactly as sent and the
    // device's password, then compared byte for byte with the Password text.
    return token->textAt({QStringLiteral("Username")}) == user
        && digest == video::passwordDigest(nonce, created, password);
}

// Returns the reply body. *status is set to 400 for a malformed body, failed credentials or a bad
// argument, and to 500 for an unknown action; on success it is left as the caller set it.
// Structure is checked before credentials, so a malformed request does not count in rejected.
// Credentials are checked before the action, so an unauthorized unknown action gets NotAuthorized
// rather than ActionNotSupported.
QByteArray FakeOnvifDevice::handle(const QByteArray& body, int* status)
{
    XmlNode root;
    const XmlNode* bodyNode = nullptr;
    if (video::parseXml(body, &root))
        bodyNode = root.find({QStringLiteral("Body")});
    if (!bodyNode || bodyNode->children.isEmpty()) {
        *status = 400;
        return fault(QStringLiteral("env:Sender"), QStringLiteral("ter:WellFormed"), QStringLiteral("bad request"));
    }
    if (!checkToken(body)) {
        ++rejected;
        *status = 400;
        return fault(QStringLiteral("env:Sender"), QStringLiteral("ter:NotAuthorized"),
                     QStringLiteral("Sender not Authorized"));
    }
    // Only the first child of Body is acted on. An action is appended to actions only once it is
    // accepted, so refused requests never appear there.
    const XmlNode& req = bodyNode->children.first();
    const QString action = req.name;
    // Built from the current address and port, so after a reboot that moved the device, the
    // advertised service addresses follow it.
    const QString base = QStringLiteral("http://%1:%2").arg(m_address).arg(m_port);

    if (action == QLatin1String("GetDeviceInformation")) {
        actions.append(action);
        return envelope(QStringLiteral("<tds:GetDeviceInformationResponse><tds:Manufacturer>Test</tds:Manufacturer>"
                                       "<tds:Model>VS-1</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>"
                                       "<tds:SerialNumber>%1</tds:SerialNumber><tds:HardwareId>%2</tds:HardwareId>"
                                       "</tds:GetDeviceInformationResponse>")
                            .arg(video::xmlEscape(serialNumber))
                            .arg(hardwareId));
    }
    if (action == QLatin1String("GetCapabilities")) {
        actions.append(action);
        return envelope(QStringLiteral("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                                       "<tt:Device><tt:XAddr>%1/onvif/device_service</tt:XAddr><tt:IO>"
                                       "<tt:InputConnectors>%2</tt:InputConnectors><tt:RelayOutputs>%3</tt:RelayOutputs>"
                                       "</tt:IO></tt:Device>"
                                       "<tt:Media><tt:XAddr>%1/onvif/media_service</tt:XAddr></tt:Media>"
                                       "</tds:Capabilities></tds:GetCapabilitiesResponse>")
                            .arg(base)
                            .arg(inputConnectors)
                            .arg(relayOutputs));
    }
    if (action == QLatin1String("GetProfiles")) {
        actions.append(action);
        QString profiles;
        // Emits channelCount × profileSizes.size() profiles with tokens P<channel>_<stream>. With
        // 4 channels and the two default sizes, that is P0_0, P0_1 … P3_1, the form GetStreamUri
        // parses back.
        for (int i = 0; i < channelCount; ++i) {
            for (int stream = 0; stream < profileSizes.size(); ++stream) {
                const QSize size = profileSizes[stream];
                // An invalid size leaves out the Resolution element altogether.
                const QString resolution = size.isValid()
                    ? QStringLiteral("<tt:Resolution><tt:Width>%1</tt:Width><tt:Height>%2</tt:Height></tt:Resolution>")
                          .arg(size.width())
                          .arg(size.height())
                    : QString();
                // The first two arg() calls fill %1 and %2. The two-string arg() then fills the
                // lowest remaining markers: %3 with the multicast address and %4 with the
                // resolution element.
                profiles += QStringLiteral("<trt:Profiles token=\"P%1_%2\"><tt:Name>ch%1</tt:Name>"
                                           "<tt:VideoSourceConfiguration token=\"VSC%1\"><tt:SourceToken>VS%1"
                                           "</tt:SourceToken></tt:VideoSourceConfiguration>"
                                           "<tt:AudioSourceConfiguration token=\"ASC\"><tt:SourceToken>AS0"
                                           "</tt:SourceToken></tt:AudioSourceConfiguration>"
                                           "<tt:VideoEncoderConfiguration token=\"VE%1_%2\"><tt:Encoding>H264</tt:Encoding>"
                                           "%4<tt:Multicast><tt:Address>"
                                           "<tt:Type>IPv4</tt:Type><tt:IPv4Address>%3</tt:IPv4Address></tt:Address>"
                                           "<tt:Port>0</tt:Port></tt:Multicast></tt:VideoEncoderConfiguration>"
                                           "</trt:Profiles>")
                                .arg(i)
                                .arg(stream)
                                .arg(multicastAddress, resolution);
            }
        }
        return envelope(QStringLiteral("<trt:GetProfilesResponse>%1</trt:GetProfilesResponse>").arg(profiles));
    }
    if (action == QLatin1String("GetNetworkInterfaces")) {
        actions.append(action);
        return envelope(QStringLiteral("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
                                       "<tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name>"
                                       "<tt:HwAddress>%1</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>"
                                       "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual>"
                                       "<tt:Address>%2</tt:Address><tt:PrefixLength>%3</tt:PrefixLength></tt:Manual>"
                                       "<tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces>"
                                       "</tds:GetNetworkInterfacesResponse>")
                            .arg(mac, m_address)
                            .arg(prefixLength));
    }
    if (action == QLatin1String("GetNetworkDefaultGateway")) {
        actions.append(action);
        return envelope(QStringLiteral("<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway>"
                                       "<tt:IPv4Address>%1</tt:IPv4Address></tds:NetworkGateway>"
                                       "</tds:GetNetworkDefaultGatewayResponse>")
                            .arg(gateway));
    }
    // An HTTP port set by SetNetworkProtocols is reported at once, even though the server keeps
    // listening on m_port until reboot().
    if (action == QLatin1String("GetNetworkProtocols")) {
        actions.append(action);
        return envelope(QStringLiteral("<tds:GetNetworkProtocolsResponse>"
                                       "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled>"
                                       "<tt:Port>%1</tt:Port></tds:NetworkProtocols>"
                                       "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled>"
                                       "<tt:Port>%2</tt:Port></tds:NetworkProtocols>"
                                       "</tds:GetNetworkProtocolsResponse>")
                            .arg(m_httpPortSet ? m_httpPortSet : m_port)
                            .arg(rtspPort));
    }
    // The address must parse as an IP address, the prefix must be 1 to 32, and the interface token
    // must be eth0. A valid request is only stored: the address and prefix change in reboot(), and
    // the reply says a reboot is needed.
    if (action == QLatin1String("SetNetworkInterfaces")) {
        const QString addr = req.textAt({QStringLiteral("NetworkInterface"), QStringLiteral("IPv4"),
                                         QStringLiteral("Manual"), QStringLiteral("Address")});
        const int prefix = req.textAt({QStringLiteral("NetworkInterface"), QStringLiteral("IPv4"),
                                       QStringLiteral("Manual"), QStringLiteral("PrefixLength")}).toInt();
        if (QHostAddress(addr).isNull() || prefix <= 0 || prefix > 32
            || req.textAt({QStringLiteral("InterfaceToken")}) != QLatin1String("eth0")) {
            *status = 400;
            return fault(QStringLiteral("env:Sender"), QStringLiteral("ter:InvalidArgVal"), QStringLiteral("bad value"));
        }
        actions.append(action);
        m_pendingAddress = addr;
        m_pendingPrefix = prefix;
        return envelope(QStringLiteral("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>true</tds:RebootNeeded>"
                                       "</tds:SetNetworkInterfacesResponse>"));
    }
    // The gateway is stored as sent, without any check, and is reported at once.
    if (action == QLatin1String("SetNetworkDefaultGateway")) {
        actions.append(action);
        gateway = req.textAt({QStringLiteral("IPv4Address")});
        return envelope(QStringLiteral("<tds:SetNetworkDefaultGatewayResponse/>"));
    }
    // Protocols other than RTSP and HTTP are ignored. The RTSP port changes at once, while the
    // HTTP port waits in m_httpPortSet for reboot(). A port that is not a number reads as 0, which
    // for HTTP means no change.
    if (action == QLatin1String("SetNetworkProtocols")) {
        actions.append(action);
        for (const XmlNode* p : req.all(QStringLiteral("NetworkProtocols"))) {
            if (p->textAt({QStringLiteral("Name")}) == QLatin1String("RTSP"))
                rtspPort = p->textAt({QStringLiteral("Port")}).toInt();
            else if (p->textAt({QStringLiteral("Name")}) == QLatin1String("HTTP"))
                m_httpPortSet = p->textAt({QStringLiteral("Port")}).toInt();
        }
        return envelope(QStringLiteral("<tds:SetNetworkProtocolsResponse/>"));
    }
    if (action == QLatin1String("GetStreamUri")) {
        const QString token = req.textAt({QStringLiteral("ProfileToken")});
        // Profile tokens are "P<source>_<stream>".
        const int channel = token.mid(1, token.indexOf(QLatin1Char('_')) - 1).toInt();
        const int stream = token.mid(token.indexOf(QLatin1Char('_')) + 1).toInt();
        // The token must name a profile that GetProfiles lists; any other token gets
        // InvalidArgVal.
        if (!token.startsWith(QLatin1Char('P')) || channel < 0 || channel >= channelCount || stream < 0
            || stream >= profileSizes.size()) {
            *status = 400;
            return fault(QStringLiteral("env:Sender"), QStringLiteral("ter:InvalidArgVal"), QStringLiteral("no profile"));
        }
        actions.append(action);
        const QString uri = !streamUriPattern.isEmpty()
            ? QString(streamUriPattern)
                  .replace(QLatin1String("%1"), QString::number(channel))
                  .replace(QLatin1String("%2"), QString::number(stream))
            : stream == 0 ? QStringLiteral("rtsp://%1:%2/ch%3").arg(m_address).arg(rtspPort).arg(channel)
                          : QStringLiteral("rtsp://%1:%2/ch%3_%4").arg(m_address).arg(rtspPort).arg(channel).arg(stream);
        return envelope(QStringLiteral("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>%1</tt:Uri>"
                                       "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                                       "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                                       "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>")
                            .arg(video::xmlEscape(uri)));
    }
    // Only answers here. onReadable sees SystemReboot as the last accepted action with status 200
    // and sets m_rebootPending.
    if (action == QLatin1String("SystemReboot")) {
        actions.append(action);
        return envelope(QStringLiteral("<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message>"
                                       "</tds:SystemRebootResponse>"));
    }
    *status = 500;
    // Reached only by well-formed, authorized requests whose action none of the branches above
    // handles.
    return fault(QStringLiteral("env:Receiver"), QStringLiteral("ter:ActionNotSupported"),
                 QStringLiteral("action not supported"));
}

// Counts the reboot and drops every connection in both modes. StayDown stops here with the server
// closed. ComeBack applies the pending address, prefix and HTTP port, then listens again, on the
// old port if no new one was set.
void FakeOnvifDevice::reboot()
{
    ++reboots;
    powerOff();
    if (rebootMode == RebootMode::StayDown)
        return;
    if (!m_pendingAddress.isEmpty()) {
        m_address = m_pendingAddress;
        prefixLength = m_pendingPrefix;
        m_pendingAddress.clear();
    }
    // A new HTTP port takes effect with the reboot, as on a real module.
    if (m_httpPortSet > 0) {
        m_port = quint16(m_httpPortSet);
        m_httpPortSet = 0;
    }
    // Whether the device came back shows through listening().
    m_server.listen(QHostAddress(m_address), m_port);
}

} // namespace torvel::test
