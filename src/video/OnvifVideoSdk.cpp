/*
 * Implements the video backend by sending SOAP requests over HTTP to each module's device and
 * media services, keeping one Session per login handle and one VoiceTalk per talk handle. Each
 * public operation checks its input, then chains asynchronous requests through call(): each next
 * step is captured in the previous step's completion, results are gathered in shared_ptr state,
 * and any error goes straight to the caller's completion. Completions run on a later event-loop
 * turn, using later() for answers known without asking, and are dropped once the caller's context
 * object or the backend's anchor object is gone. Later steps look the session up again by handle,
 * so a Logout in between ends the chain with kErrBadHandle.
 */
#include "video/OnvifVideoSdk.h"

#include "data/Ipv4.h"
#include "video/SoapXml.h"
#include "video/VoiceTalk.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace torvel::video {

namespace {

// SOAP actions are formed as namespace plus "/" plus operation, e.g. kDeviceNs + "/SystemReboot",
// and sent in the Content-Type's action parameter.
const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMediaNs = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");

// A netmask's prefix length, or -1 when the mask is not contiguous.
int prefixLength(quint32 mask)
{
    // Counts leading one bits, then checks that the mask is exactly that many ones: 0xffffff00
    // gives n = 24 and matches, so 24; 0xff00ff00 gives n = 8, expected 0xff000000, no match, so
    // -1; 0 gives 0.
    int n = 0;
    while (n < 32 && (mask & (0x80000000u >> n)))
        ++n;
    // The n == 0 case is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    const quint32 expected = n == 0 ? 0 : quint32(0xffffffffu << (32 - n));
    return mask == expected ? n : -1;
}

QString maskFromPrefix(int prefix)
{
    // Both ends are clamped so the shift below stays within 1..31 bits.
    if (prefix <= 0)
        return dottedAddress(0);
    if (prefix >= 32)
        return dottedAddress(0xffffffffu);
    return dottedAddress(quint32(0xffffffffu << (32 - prefix)));
}

// Turns "00:1A:2B:3C:4D:5E" or its dash-separated form into six raw bytes.
QByteArray macBytes(const QString& text)
{
    QString hex = text;
    hex.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    QByteArray out = QByteArray::fromHex(hex.toLatin1());
    // A shorter address is padded with zero bytes and a longer one cut, so the result is always
    // six bytes long.
    out.resize(6, '\0');
    return out;
}

// A completion that is dropped once its context (when one was given) is gone.
template <class... Args>
std::function<void(Args...)> guarded(QObject* context, std::function<void(Args...)> fn)
{
    // Remembers whether a context was passed at all: with none, the completion always runs; with
    // one, the QPointer turns null when that object is destroyed and the call is skipped.
    const bool hasContext = context != nullptr;
    QPointer<QObject> alive(context);
    return [hasContext, alive, fn = std::move(fn)](Args... args) {
        // An empty std::function is skipped as well, so callers may pass no completion.
        if ((hasContext && !alive) || !fn)
            return;
        fn(args...);
    };
}

} // namespace

// The anchor is the context of every timer and reply connection and the parent of every VoiceTalk,
// so deleting it cancels all of them at once.
OnvifVideoSdk::OnvifVideoSdk() : m_anchor(new QObject) {}

OnvifVideoSdk::~OnvifVideoSdk()
{
    delete m_anchor;   // first: no completion runs on a half-destroyed backend
    // m_nam may still be null when no request was ever made; deleting null does nothing.
    delete m_nam.data();
}

QNetworkAccessManager* OnvifVideoSdk::nam()
{
    // Created on first use, so the manager lives in the thread that first sends a request.
    if (!m_nam) {
        m_nam = new QNetworkAccessManager;
        // Requests go straight to the module even when the system has a proxy configured.
        m_nam->setProxy(QNetworkProxy::NoProxy);
    }
    return m_nam;
}

void OnvifVideoSdk::later(std::function<void()> fn)
{
    // Zero-delay single shot with m_anchor as context: the function runs on the next turn of the
    // event loop and is dropped if the backend is destroyed first.
    QTimer::singleShot(0, m_anchor, std::move(fn));
}

void OnvifVideoSdk::call(const Session& s, const QString& path, const QString& action, const QString& body, Reply done)
{
    // Always plain http to the session's host and port; only the path varies between the device
    // and media services.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(s.host);
    url.setPort(s.port);
    url.setPath(path);
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader,
                  QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1\"").arg(action));
    // A redirect is not followed; its status comes back as the answer and goes to readSoapReply
    // like any other.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // Shared by the deadline, header, data and finished handlers; error is set by the first
    // handler that aborts, so the later ones keep that reason.
    struct State {
        QByteArray data;
        int error = kErrNone;
    };
    auto st = std::make_shared<State>();
    QNetworkReply* reply = nam()->post(req, soapEnvelope(s.user, s.password, body));
    // Balanced by the decrement in the finished handler, which runs once for each reply.
    ++m_pending;

    // The whole exchange has one deadline, however the bytes come in.
    auto* deadline = new QTimer(reply);
    // The timer is a child of the reply, so it is destroyed with it and cannot fire after the
    // answer is handled.
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, st] {
        st->error = kErrTimeout;
        reply->abort();
    });
    deadline->start(m_timeoutMs);
    // A declared Content-Length over the cap aborts before any body arrives.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, st] {
        if (!st->error && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxReplyBytes) {
            st->error = kErrDevice;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, st] {
        if (st->error)
            return;
        // The cap is checked before appending, so the buffer never grows past kMaxReplyBytes.
        if (st->data.size() + reply->bytesAvailable() > kMaxReplyBytes) {
            st->error = kErrDevice;
            reply->abort();
            return;
        }
        st->data += reply->readAll();
    });
    // Connected with m_anchor as context: when the backend is destroyed this handler never runs,
    // which is what keeps the captured this valid.
    QObject::connect(reply, &QNetworkReply::finished, m_anchor, [this, reply, st, done = std::move(done)] {
        --m_pending;
        // deleteLater, because the reply is still emitting finished.
        reply->deleteLater();
        XmlNode node;
        int error = st->error;
        if (!error) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError netError = reply->error();
            // Status 0 means no HTTP answer arrived; a cancel or timeout from the network layer
            // counts as kErrTimeout, any other failure as kErrNetwork.
            if (status == 0) {
                error = netError == QNetworkReply::OperationCanceledError || netError == QNetworkReply::TimeoutError
                    ? kErrTimeout
                    : kErrNetwork;
            } else {
                // Bytes that arrived with finished but without a readyRead are collected here and
                // counted against the cap too.
                const QByteArray rest = reply->readAll();
                error = st->data.size() + rest.size() > kMaxReplyBytes
                    ? int(kErrDevice)
                    : readSoapReply(status, st->data + rest, &node);
            }
        }
        // On any error node stays empty; on success it holds what readSoapReply parsed.
        done(error, node);
    });
}

void OnvifVideoSdk::Login(const QString& ip, int port, const QString& user, const QString& password,
                          QObject* context, LoginDone doneRaw)
{
    // Wrapped once here so every path below, including the early failure, honours the caller's
    // context.
    LoginDone done = guarded(context, std::move(doneRaw));
    const auto addr = parseIpv4(ip);
    // The address must parse as IPv4, the port must be 1..65535, and user and password may each be
    // at most 16 UTF-8 bytes; otherwise the login fails with handle -1 and kErrParameter.
    if (!addr || port <= 0 || port > 65535 || user.toUtf8().size() > 16 || password.toUtf8().size() > 16) {
        later([done] { done(-1, kErrParameter, {}); });
        return;
    }
    auto s = std::make_shared<Session>();
    // The host is stored in canonical dotted form, whatever spacing or notation the caller used.
    s->host = dottedAddress(*addr);
    s->port = port;
    s->user = user;
    s->password = password;
    auto d = std::make_shared<DeviceInfo>();
    d->startChannel = 1;

    // The handle is taken only here, after all requests succeeded, so failed logins consume no
    // handle numbers.
    auto finish = [this, s, d, done] {
        const int handle = m_nextHandle++;
        m_sessions.insert(handle, *s);
        done(handle, kErrNone, *d);
    };
    // Groups profiles by video source: profiles A (source V1, 1920×1080), B (V1, 640×360) and C
    // (V2) give profileTokens [A, C], sourceTokens [[A, B], [C]], sourceSizes [[1920×1080,
    // 640×360], [0×0]] and two channels.
    auto profiles = [this, s, d, done, finish](int e, const XmlNode& r) {
        if (e)
            return done(-1, e, {});
        QSet<QString> audioSources;
        QStringList videoSources;
        for (const XmlNode* p : r.all(QStringLiteral("Profiles"))) {
            const QString v = p->textAt({QStringLiteral("VideoSourceConfiguration"), QStringLiteral("SourceToken")});
            if (!v.isEmpty()) {
                // A source seen before only gains another profile entry; a new source opens the
                // next channel, in the order sources first appear.
                qsizetype source = videoSources.indexOf(v);
                if (source < 0) {
                    source = videoSources.size();
                    videoSources.append(v);
                    s->profileTokens.append(p->attribute(QStringLiteral("token")));
                    s->sourceTokens.append(QStringList());
                    s->sourceSizes.append(QList<QSize>());
                }
                // The picture size of the profile's encoder (0 × 0 when not given or not a size).
                const XmlNode* res = p->find({QStringLiteral("VideoEncoderConfiguration"), QStringLiteral("Resolution")});
                const int w = res ? res->textAt({QStringLiteral("Width")}).toInt() : 0;
                const int h = res ? res->textAt({QStringLiteral("Height")}).toInt() : 0;
                s->sourceTokens[source].append(p->attribute(QStringLiteral("token")));
                s->sourceSizes[source].append(w > 0 && h > 0 ? QSize(w, h) : QSize(0, 0));
            }
            const QString a = p->textAt({QStringLiteral("AudioSourceConfiguration"), QStringLiteral("SourceToken")});
            if (!a.isEmpty())
                audioSources.insert(a);
            // The first profile that names a multicast IPv4 address sets it for the session; later
            // profiles do not overwrite it.
            if (s->multicastAddress.isEmpty())
                s->multicastAddress = p->textAt({QStringLiteral("VideoEncoderConfiguration"), QStringLiteral("Multicast"),
                                                 QStringLiteral("Address"), QStringLiteral("IPv4Address")});
        }
        d->channelCount = int(videoSources.size());
        // Audio sources are counted once each, however many profiles share them.
        d->audioChannelCount = int(audioSources.size());
        finish();
    };
    auto capabilities = [this, s, d, done, finish, profiles](int e, const XmlNode& r) {
        if (e)
            return done(-1, e, {});
        // A missing Capabilities element is not an error: alarm counts and the media path are then
        // left unset.
        if (const XmlNode* caps = r.find({QStringLiteral("Capabilities")})) {
            d->alarmInCount =
                caps->textAt({QStringLiteral("Device"), QStringLiteral("IO"), QStringLiteral("InputConnectors")}).toInt();
            d->alarmOutCount =
                caps->textAt({QStringLiteral("Device"), QStringLiteral("IO"), QStringLiteral("RelayOutputs")}).toInt();
            // The media service is asked on the address we logged in to: only its path is taken,
            // so credentials never go to a host the module names.
            const QUrl media(caps->textAt({QStringLiteral("Media"), QStringLiteral("XAddr")}));
            if (media.isValid() && !media.path().isEmpty())
                s->mediaPath = media.path();
        }
        // With no media path the login still succeeds, without asking for profiles, so the device
        // has no channel list.
        if (s->mediaPath.isEmpty())
            return finish();
        call(*s, s->mediaPath, kMediaNs + QStringLiteral("/GetProfiles"), QStringLiteral("<trt:GetProfiles/>"), profiles);
    };
    // Order of the chain: GetDeviceInformation, then GetCapabilities, then the media service's
    // GetProfiles; each step starts only after the one before has answered.
    call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetDeviceInformation"),
         QStringLiteral("<tds:GetDeviceInformation/>"), [this, s, d, done, capabilities](int e, const XmlNode& r) {
             if (e)
                 return done(-1, e, {});
             d->serialNumber = r.textAt({QStringLiteral("SerialNumber")});
             // A HardwareId that is not a decimal number gives device type 0.
             d->deviceType = r.textAt({QStringLiteral("HardwareId")}).toInt();
             call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetCapabilities"),
                  QStringLiteral("<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"),
                  capabilities);
         });
}

bool OnvifVideoSdk::Logout(int handle)
{
    // Only forgets the session; requests already sent still finish, and their next steps then fail
    // with kErrBadHandle.
    if (!m_sessions.remove(handle)) {
        m_lastError = kErrBadHandle;
        return false;
    }
    return true;
}

void OnvifVideoSdk::readInterface(int handle, std::function<void(int error, const XmlNode* chosen)> done)
{
    auto it = m_sessions.find(handle);
    if (it == m_sessions.end()) {
        later([done] { done(kErrBadHandle, nullptr); });
        return;
    }
    call(*it, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetNetworkInterfaces"),
         QStringLiteral("<tds:GetNetworkInterfaces/>"), [this, handle, done](int e, const XmlNode& r) {
             if (e)
                 return done(e, nullptr);
             // The first interface not marked Enabled "false" is taken; one without an Enabled
             // element counts as enabled.
             const XmlNode* chosen = nullptr;
             for (const XmlNode* n : r.all(QStringLiteral("NetworkInterfaces"))) {
                 if (n->textAt({QStringLiteral("Enabled")}) != QLatin1String("false")) {
                     chosen = n;
                     break;
                 }
             }
             if (!chosen)
                 return done(kErrDevice, nullptr);
             // Looked up again after the answer, since the session may have been logged out while
             // waiting.
             auto it = m_sessions.find(handle);
             if (it == m_sessions.end())
                 return done(kErrBadHandle, nullptr);
             // Kept on the session so SetNetworkParams can name the interface without reading it
             // first.
             it->interfaceToken = chosen->attribute(QStringLiteral("token"));
             // chosen points into r, so it is valid only while done runs.
             done(kErrNone, chosen);
         });
}

void OnvifVideoSdk::GetNetworkParams(int handle, QObject* context, NetworkDone doneRaw)
{
    NetworkDone done = guarded(context, std::move(doneRaw));
    // Filled step by step by the three requests: interface (MAC, address, mask), then default
    // gateway, then protocols (ports).
    auto p = std::make_shared<NetworkParams>();
    auto protocols = [this, handle, p, done](int e, const XmlNode& r) {
        if (e)
            return done(e, {});
        for (const XmlNode* proto : r.all(QStringLiteral("NetworkProtocols"))) {
            const QString name = proto->textAt({QStringLiteral("Name")});
            const int port = proto->textAt({QStringLiteral("Port")}).toInt();
            // Only HTTP and RTSP are read; when a protocol is listed twice the last entry wins,
            // and a missing one leaves its port unchanged.
            if (name == QLatin1String("HTTP"))
                p->httpPort = port;
            else if (name == QLatin1String("RTSP"))
                p->commandPort = port;
        }
        auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return done(kErrBadHandle, {});
        // The multicast address is not asked for again: it comes from the profiles read at login.
        p->multicastAddress = it->multicastAddress;
        done(kErrNone, *p);
    };
    auto gateway = [this, handle, p, done, protocols](int e, const XmlNode& r) {
        if (e)
            return done(e, {});
        p->gateway = r.textAt({QStringLiteral("NetworkGateway"), QStringLiteral("IPv4Address")});
        auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return done(kErrBadHandle, {});
        call(*it, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetNetworkProtocols"),
             QStringLiteral("<tds:GetNetworkProtocols/>"), protocols);
    };
    readInterface(handle, [this, handle, p, done, gateway](int e, const XmlNode* chosen) {
        if (e)
            return done(e, {});
        p->mac = macBytes(chosen->textAt({QStringLiteral("Info"), QStringLiteral("HwAddress")}));
        const XmlNode* cfg = chosen->find({QStringLiteral("IPv4"), QStringLiteral("Config")});
        const XmlNode* addr = cfg ? cfg->find({QStringLiteral("Manual")}) : nullptr;
        // The manual address is used unless DHCP is "true" and a FromDHCP block is present; with
        // neither, ip and mask stay empty.
        if (cfg && cfg->textAt({QStringLiteral("DHCP")}) == QLatin1String("true")
            && cfg->find({QStringLiteral("FromDHCP")}))
            addr = cfg->find({QStringLiteral("FromDHCP")});
        if (addr) {
            p->ip = addr->textAt({QStringLiteral("Address")});
            p->mask = maskFromPrefix(addr->textAt({QStringLiteral("PrefixLength")}).toInt());
        }
        auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return done(kErrBadHandle, {});
        call(*it, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetNetworkDefaultGateway"),
             QStringLiteral("<tds:GetNetworkDefaultGateway/>"), gateway);
    });
}

// The address settings go first and the ports last: once the module takes a new HTTP
// port, the requests after it would no longer reach it.
void OnvifVideoSdk::SetNetworkParams(int handle, const NetworkParams& p, QObject* context, CallDone doneRaw)
{
    CallDone done = guarded(context, std::move(doneRaw));
    if (!m_sessions.contains(handle)) {
        later([done] { done(kErrBadHandle); });
        return;
    }
    const auto ip = parseIpv4(p.ip);
    const auto mask = parseIpv4(p.mask);
    const auto gw = p.gateway.trimmed().isEmpty() ? std::optional<quint32>(0) : parseIpv4(p.gateway);
    const int prefix = mask ? prefixLength(*mask) : -1;
    if (!ip || !gw || prefix <= 0 || p.httpPort <= 0 || p.httpPort > 65535 || p.commandPort <= 0
        || p.commandPort > 65535) {
        later([done] { done(kErrParameter); });
        return;
    }
    const QString protocols = QStringLiteral(
        "<tds:SetNetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>%1</tt:Port></tds:NetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>%2</tt:Port></tds:NetworkProtocols>"
        "</tds:SetNetworkProtocols>").arg(p.httpPort).arg(p.commandPort);
    // The gateway body is built only for a non-zero address; an empty string tells setGateway to
    // skip this step.
    const QString gateway = *gw == 0 ? QString()
                                     : QStringLiteral("<tds:SetNetworkDefaultGateway><tds:IPv4Address>%1</tds:IPv4Address>"
                                                      "</tds:SetNetworkDefaultGateway>").arg(dottedAddress(*gw));
    const QString address = dottedAddress(*ip);

    // Each step runs with the session as it is then (it may have logged out meanwhile).
    auto step = [this, handle](const QString& action, const QString& body, Reply next) {
        // Each step looks the session up when it runs, not when the chain was built.
        auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return next(kErrBadHandle, XmlNode());
        call(*it, QLatin1String(kDevicePath), kDeviceNs + action, body, std::move(next));
    };
    // The last step; its answer, error or not, is what the caller receives.
    auto setProtocols = [step, protocols, done](int e, const XmlNode&) {
        if (e)
            return done(e);
        step(QStringLiteral("/SetNetworkProtocols"), protocols, [done](int e2, const XmlNode&) { done(e2); });
    };
    auto setGateway = [step, gateway, setProtocols, done](int e, const XmlNode& r) {
        if (e)
            return done(e);
        // Skipping the gateway passes r on unchanged so setProtocols sees the same success it
        // would after a real request.
        if (gateway.isEmpty())
            return setProtocols(kErrNone, r);
        step(QStringLiteral("/SetNetworkDefaultGateway"), gateway, setProtocols);
    };
    // Reads the interface token from the session only now, after readInterface may have stored it.
    auto setInterface = [this, handle, step, address, prefix, setGateway, done](int e) {
        if (e)
            return done(e);
        auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return done(kErrBadHandle);
        // Always writes a manual address with DHCP switched off; the token is escaped because it
        // comes from the module.
        const QString iface = QStringLiteral(
            "<tds:SetNetworkInterfaces><tds:InterfaceToken>%1</tds:InterfaceToken><tds:NetworkInterface>"
            "<tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled>"
            "<tt:Manual><tt:Address>%2</tt:Address><tt:PrefixLength>%3</tt:PrefixLength></tt:Manual>"
            "<tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>")
                                  .arg(xmlEscape(it->interfaceToken), address, QString::number(prefix));
        step(QStringLiteral("/SetNetworkInterfaces"), iface, setGateway);
    };
    // The token is read from the module once per session and reused afterwards; both paths reach
    // setInterface on a later turn.
    if (m_sessions.value(handle).interfaceToken.isEmpty())
        readInterface(handle, [setInterface](int e, const XmlNode*) { setInterface(e); });
    else
        later([setInterface] { setInterface(kErrNone); });
}

void OnvifVideoSdk::Reboot(int handle, QObject* context, CallDone doneRaw)
{
    CallDone done = guarded(context, std::move(doneRaw));
    auto it = m_sessions.find(handle);
    if (it == m_sessions.end()) {
        later([done] { done(kErrBadHandle); });
        return;
    }
    // Success means only that the module acknowledged the request; the reboot itself follows after
    // the answer.
    call(*it, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/SystemReboot"),
         QStringLiteral("<tds:SystemReboot/>"), [done](int e, const XmlNode&) { done(e); });
}

// The management service has no IP-channel table; the console then lists analogue channels.
void OnvifVideoSdk::GetIpChannelConfig(int handle, QObject* context, IpChannelDone doneRaw)
{
    IpChannelDone done = guarded(context, std::move(doneRaw));
    // Known handles get kErrNotSupported and unknown ones kErrBadHandle, in both cases
    // asynchronously and without a request.
    const int error = m_sessions.contains(handle) ? kErrNotSupported : kErrBadHandle;
    later([done, error] { done(error, {}); });
}

void OnvifVideoSdk::streamUri(const Session& s, const QString& token,
                              std::function<void(int error, StreamSource src)> done)
{
    const QString body = QStringLiteral(
        "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
        "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
        "<trt:ProfileToken>%1</trt:ProfileToken></trt:GetStreamUri>").arg(xmlEscape(token));
    call(s, s.mediaPath, kMediaNs + QStringLiteral("/GetStreamUri"), body, [s, done](int e, const XmlNode& r) {
        if (e)
            return done(e, {});
        // StrictMode rejects a URI with invalid characters instead of repairing it.
        QUrl uri(r.textAt({QStringLiteral("MediaUri"), QStringLiteral("Uri")}), QUrl::StrictMode);
        // Only an rtsp URI is accepted, in any letter case; anything else is reported as
        // kErrDevice.
        if (!uri.isValid() || uri.scheme().compare(QLatin1String("rtsp"), Qt::CaseInsensitive) != 0)
            return done(kErrDevice, {});
        // The stream is fetched from the module we logged in to, whatever host it names,
        // and the account travels beside the address, never inside it.
        uri.setHost(s.host);
        // The port and path named by the module are kept; only the host is replaced and the user
        // info removed.
        uri.setUserInfo(QString());
        StreamSource src;
        src.uri = uri.toString();
        src.user = s.user;
        src.password = s.password;
        done(kErrNone, src);
    });
}

void OnvifVideoSdk::GetStreamSource(int handle, int channelIndex, QObject* context, StreamDone doneRaw)
{
    // The first profile of the channel.
    GetStreamSourceFor(handle, channelIndex, QSize(), context, std::move(doneRaw));
}

void OnvifVideoSdk::GetStreamSourceFor(int handle, int channelIndex, const QSize& pane, QObject* context,
                                       StreamDone doneRaw)
{
    StreamDone done = guarded(context, std::move(doneRaw));
    auto it = m_sessions.find(handle);
    if (it == m_sessions.end()) {
        later([done] { done(kErrBadHandle, {}); });
        return;
    }
    // Fails with kErrChannel when the login found no media service or the index is outside the
    // channels it found.
    if (it->mediaPath.isEmpty() || channelIndex < 0 || channelIndex >= it->profileTokens.size()) {
        later([done] { done(kErrChannel, {}); });
        return;
    }
    // A copy, so the requests below go on with these tokens even if the session is logged out
    // meanwhile.
    const Session s = *it;
    // Falls back to the channel's first profile alone when no per-source list exists for this
    // index.
    const QStringList tokens = s.sourceTokens.value(channelIndex, {s.profileTokens[channelIndex]});
    const QList<QSize> sizes = s.sourceSizes.value(channelIndex);
    // Without a valid pane size the first profile is used; otherwise chooseStreamProfile picks by
    // size.
    const int chosen = pane.isValid() ? chooseStreamProfile(sizes, pane) : 0;
    auto finish = [sizes, chosen, done](int e, StreamSource src, const QString& mainUri) {
        if (e)
            return done(e, {});
        src.profileSizes = sizes;
        src.profile = chosen;
        src.mainUri = mainUri;
        done(kErrNone, src);
    };
    // With the first profile shown, one request suffices and mainUri stays empty.
    if (chosen == 0) {
        streamUri(s, tokens.value(0), [finish](int e, StreamSource src) { finish(e, src, QString()); });
        return;
    }
    // Another stream is shown: the main one is asked for as well, for recording.
    streamUri(s, tokens.value(chosen), [this, s, tokens, finish](int e, StreamSource shown) {
        // The main stream is asked for only after the shown one succeeded; a failure of either
        // fails the whole call.
        if (e)
            return finish(e, {}, {});
        streamUri(s, tokens.value(0), [finish, shown](int e, StreamSource main) { finish(e, shown, main.uri); });
    });
}

// Zooming to a rectangle has no general counterpart in the management service.
bool OnvifVideoSdk::ZoomIn(int, int, int, int, int, int, int)
{
    // Fails at once and reports through LastError, with no request sent.
    m_lastError = kErrNotSupported;
    return false;
}

// The voice goes over the back channel of the stream of the module's first profile.
void OnvifVideoSdk::StartVoiceTalk(int handle, int voiceChannel, VoiceSink sink, QObject* context, TalkDone doneRaw)
{
    TalkDone done = guarded(context, std::move(doneRaw));
    if (!m_sessions.contains(handle)) {
        later([done] { done(kErrBadHandle, -1); });
        return;
    }
    // Voice channels count from 1; voice channel n uses stream channel n - 1.
    if (voiceChannel < 1) {
        later([done] { done(kErrChannel, -1); });
        return;
    }
    // Taken before the stream is looked up, so failed attempts also use up talk numbers.
    const int talkHandle = m_nextTalk++;
    // Its own completion is guarded by m_anchor, while the caller's context still guards done.
    GetStreamSource(handle, voiceChannel - 1, m_anchor,
                    [this, talkHandle, sink, done](int e, const StreamSource& source) {
        if (e)
            return done(e, -1);
        // Owned by m_anchor, so destroying the backend also ends every talk.
        auto* talk = new VoiceTalk(m_anchor);
        VoiceTalk::Tap tap;
        if (sink)
            tap = [sink, talkHandle](const QByteArray& data, int flag) { sink(talkHandle, data, flag); };
        // Shared by the opened and failed handlers so the caller's completion is answered at most
        // once by them.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(talk, &VoiceTalk::opened, talk, [done, talkHandle, answered] {
            *answered = true;
            done(kErrNone, talkHandle);
        });
        // Failure before opening ends the attempt: unregistered, deleted on a later turn because
        // it is still emitting, and reported as kErrDevice.
        QObject::connect(talk, &VoiceTalk::failed, talk, [this, talk, talkHandle, done, answered](const QString& why) {
            // A talk that never opened is gone; one that broke off stays until it is stopped,
            // and whoever holds it is told.
            if (*answered) {
                // Told on a later turn: the handler may close (delete) this very talk.
                later([this, talkHandle, why] {
                    if (m_talks.contains(talkHandle))
                        talkBroke(talkHandle, why);
                });
                return;
            }
            *answered = true;
            // Removed first so a later StopVoiceTalk with this handle finds nothing and returns
            // false.
            m_talks.remove(talkHandle);
            talk->deleteLater();
            done(kErrDevice, -1);
        });
        // Registered before start so talkCount includes talks still opening.
        m_talks.insert(talkHandle, talk);
        // When start refuses at once the talk is deleted directly and the caller gets
        // kErrNotSupported.
        if (!talk->start(source, std::move(tap))) {
            m_talks.remove(talkHandle);
            delete talk;
            done(kErrNotSupported, -1);
        }
    });
}

bool OnvifVideoSdk::SetVoiceVolume(int talkHandle, int volume)
{
    VoiceTalk* talk = m_talks.value(talkHandle);
    if (!talk) {
        m_lastError = kErrBadHandle;
        return false;
    }
    // Maps 0..65535 onto 0.0..1.0 after clamping, e.g. 32768 gives about 0.5, 70000 gives 1.0 and
    // -5 gives 0.0.
    talk->setVolume(qBound(0, volume, 65535) / 65535.0);
    return true;
}

bool OnvifVideoSdk::StopVoiceTalk(int talkHandle)
{
    // take removes the entry, so a second stop with the same handle fails with kErrBadHandle.
    VoiceTalk* talk = m_talks.take(talkHandle);
    if (!talk) {
        m_lastError = kErrBadHandle;
        return false;
    }
    delete talk;   // stops both pipelines
    return true;
}

// ---- VideoSdk ----

int chooseStreamProfile(const QList<QSize>& profiles, const QSize& pane)
{
    // Picks the profile with the smallest area that is at least as wide and as tall as the pane:
    // profiles [1920×1080, 1280×720, 640×360] for an 800×450 pane give index 1, since 640×360 is
    // too small and 1280×720 is smaller than 1920×1080.
    int best = -1;
    for (int i = 0; i < profiles.size(); ++i) {
        const QSize& p = profiles[i];
        // Profiles of unknown size (0×0) are never chosen.
        if (p.width() < pane.width() || p.height() < pane.height() || p.isEmpty())
            continue;
        // Areas are multiplied in 64 bits so large sizes cannot overflow; the strict less-than
        // keeps the earlier profile on a tie.
        if (best < 0 || qint64(p.width()) * p.height() < qint64(profiles[best].width()) * profiles[best].height())
            best = i;
    }
    // When no profile is large enough, e.g. a 2560×1440 pane above, the first profile is used.
    return best < 0 ? 0 : best;
}

QString VideoSdk::ErrorText(int error) const
{
    switch (error) {
    case kErrNone: return QStringLiteral("no error");
    case kErrPassword: return QStringLiteral("user name or password error");
    case kErrChannel: return QStringLiteral("channel number error");
    case kErrNetwork: return QStringLiteral("connect to device failed");
    case kErrTimeout: return QStringLiteral("receive timeout");
    case kErrBadHandle: return QStringLiteral("invalid handle");
    case kErrParameter: return QStringLiteral("parameter error");
    case kErrNotSupported: return QStringLiteral("not supported");
    // kErrDevice and any unknown code share this text.
    default: return QStringLiteral("device error");
    }
}

namespace {
VideoSdk*& installedSdk()
{
    // Function-local static, so the pointer is initialised before first use from any translation
    // unit.
    static VideoSdk* sdk = nullptr;
    return sdk;
}
} // namespace

VideoSdk& videoSdk()
{
    // An installed backend wins; setVideoSdk(nullptr) makes later calls use the fallback again.
    if (installedSdk())
        return *installedSdk();
    // Constructed on the first call made with no backend installed and destroyed at program exit.
    static OnvifVideoSdk fallback;
    return fallback;
}

// The pointer is stored, not owned: the caller keeps the backend alive while it is installed.
void setVideoSdk(VideoSdk* sdk) { installedSdk() = sdk; }

QString dottedAddress(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xff).arg((a >> 8) & 0xff).arg(a & 0xff);
}

QString canonicalAddress(const QString& text)
{
    // Text that does not parse as IPv4 comes back trimmed but otherwise unchanged.
    const auto a = parseIpv4(text);
    return a ? dottedAddress(*a) : text.trimmed();
}

QString failureReasonText(int error)
{
    // Operator-facing texts; kErrParameter and unknown codes fall to the default, which shows the
    // numeric code.
    switch (error) {
    case kErrPassword: return QStringLiteral("用户名或密码错误");
    case kErrChannel: return QStringLiteral("模块没有这个通道");
    case kErrNetwork: return QStringLiteral("无法连接视频语音模块");
    case kErrTimeout: return QStringLiteral("视频语音模块没有应答");
    case kErrBadHandle: return QStringLiteral("视频语音模块未登录");
    case kErrNotSupported: return QStringLiteral("视频语音模块不支持语音对讲");
    case kErrDevice: return QStringLiteral("视频语音模块没有打开语音通道");
    default: return QStringLiteral("错误 %1").arg(error);
    }
}

QString loginFailureText(int error)
{
    // Only a credentials error gets its own message; every other code shares the second one.
    if (error == kErrPassword)
        return QStringLiteral("用户名密码错误!");
    return QStringLiteral("由于网络原因或DVR忙, 注册失败!");
}

} // namespace torvel::video
