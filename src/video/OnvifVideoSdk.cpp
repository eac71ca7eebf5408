#include "video/OnvifVideoSdk.h"

#include "data/Ipv4.h"
#include "video/SoapXml.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QUrl>

namespace torvel::video {

namespace {

const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMediaNs = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");

// A netmask's prefix length, or -1 when the mask is not contiguous.
int prefixLength(quint32 mask)
{
    int n = 0;
    while (n < 32 && (mask & (0x80000000u >> n)))
        ++n;
    const quint32 expected = n == 0 ? 0 : quint32(0xffffffffu << (32 - n));
    return mask == expected ? n : -1;
}

QString maskFromPrefix(int prefix)
{
    if (prefix <= 0)
        return dottedAddress(0);
    if (prefix >= 32)
        return dottedAddress(0xffffffffu);
    return dottedAddress(quint32(0xffffffffu << (32 - prefix)));
}

QByteArray macBytes(const QString& text)
{
    QByteArray out;
    QString hex = text;
    hex.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    out = QByteArray::fromHex(hex.toLatin1());
    out.resize(6, '\0');
    return out;
}

} // namespace

OnvifVideoSdk::OnvifVideoSdk() = default;
OnvifVideoSdk::~OnvifVideoSdk() { delete m_nam.data(); }

bool OnvifVideoSdk::fail(int error)
{
    m_lastError = error;
    return false;
}

OnvifVideoSdk::Session* OnvifVideoSdk::session(int handle)
{
    auto it = m_sessions.find(handle);
    if (it == m_sessions.end()) {
        m_lastError = kErrBadHandle;
        return nullptr;
    }
    return &it.value();
}

bool OnvifVideoSdk::call(const Session& s, const QString& path, const QString& action, const QString& body,
                         XmlNode* response)
{
    if (!m_nam) {
        m_nam = new QNetworkAccessManager(QCoreApplication::instance());
        m_nam->setProxy(QNetworkProxy::NoProxy);
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(s.host);
    url.setPort(s.port);
    url.setPath(path);
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader,
                  QStringLiteral("application/soap+xml; charset=utf-8; action=\"%1\"").arg(action));
    req.setTransferTimeout(m_timeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = m_nam->post(req, soapEnvelope(s.user, s.password, body));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);   // no second click while the module is asked

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError netError = reply->error();
    const QByteArray data = status != 0 ? reply->readAll() : QByteArray();
    reply->deleteLater();

    if (status == 401)
        return fail(kErrPassword);
    if (status == 0) {
        if (netError == QNetworkReply::OperationCanceledError || netError == QNetworkReply::TimeoutError)
            return fail(kErrTimeout);
        return fail(kErrNetwork);
    }
    XmlNode root;
    if (!parseXml(data, &root) || root.name != QLatin1String("Envelope"))
        return fail(status == 404 ? kErrNotSupported : kErrDevice);
    const XmlNode* bodyNode = root.find({QStringLiteral("Body")});
    if (!bodyNode || bodyNode->children.isEmpty())
        return fail(kErrDevice);
    const XmlNode& first = bodyNode->children.first();
    if (first.name == QLatin1String("Fault")) {
        // The most specific subcode tells the reason.
        QString codes;
        for (const XmlNode* n = first.find({QStringLiteral("Code")}); n; n = n->find({QStringLiteral("Subcode")}))
            codes += n->textAt({QStringLiteral("Value")}) + QLatin1Char(' ');
        if (codes.contains(QLatin1String("NotAuthorized")) || codes.contains(QLatin1String("FailedAuthentication")))
            return fail(kErrPassword);
        if (codes.contains(QLatin1String("ActionNotSupported")) || codes.contains(QLatin1String("NotSupported")))
            return fail(kErrNotSupported);
        if (codes.contains(QLatin1String("InvalidArgVal")) || codes.contains(QLatin1String("InvalidArgs")))
            return fail(kErrParameter);
        return fail(kErrDevice);
    }
    if (status != 200)
        return fail(kErrDevice);
    *response = first;
    m_lastError = kErrNone;
    return true;
}

int OnvifVideoSdk::Login(const QString& ip, int port, const QString& user, const QString& password, DeviceInfo* info)
{
    const auto addr = parseIpv4(ip);
    if (!addr || port <= 0 || port > 65535 || user.toUtf8().size() > 16 || password.toUtf8().size() > 16) {
        m_lastError = kErrParameter;
        return -1;
    }
    Session s;
    s.host = dottedAddress(*addr);
    s.port = port;
    s.user = user;
    s.password = password;

    XmlNode r;
    if (!call(s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetDeviceInformation"),
              QStringLiteral("<tds:GetDeviceInformation/>"), &r))
        return -1;
    DeviceInfo d;
    d.serialNumber = r.textAt({QStringLiteral("SerialNumber")});
    d.deviceType = r.textAt({QStringLiteral("HardwareId")}).toInt();

    if (!call(s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetCapabilities"),
              QStringLiteral("<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"), &r))
        return -1;
    const XmlNode* caps = r.find({QStringLiteral("Capabilities")});
    if (caps) {
        d.alarmInCount = caps->textAt({QStringLiteral("Device"), QStringLiteral("IO"), QStringLiteral("InputConnectors")}).toInt();
        d.alarmOutCount = caps->textAt({QStringLiteral("Device"), QStringLiteral("IO"), QStringLiteral("RelayOutputs")}).toInt();
        // The media service is asked on the address we logged in to: only its path is taken,
        // so credentials never go to a host the module names.
        const QUrl media(caps->textAt({QStringLiteral("Media"), QStringLiteral("XAddr")}));
        if (media.isValid() && !media.path().isEmpty())
            s.mediaPath = media.path();
    }

    if (!s.mediaPath.isEmpty()) {
        if (!call(s, s.mediaPath, kMediaNs + QStringLiteral("/GetProfiles"), QStringLiteral("<trt:GetProfiles/>"), &r))
            return -1;
        QStringList videoSources;
        QSet<QString> audioSources;
        for (const XmlNode* p : r.all(QStringLiteral("Profiles"))) {
            const QString v = p->textAt({QStringLiteral("VideoSourceConfiguration"), QStringLiteral("SourceToken")});
            if (!v.isEmpty() && !videoSources.contains(v))
                videoSources.append(v);
            const QString a = p->textAt({QStringLiteral("AudioSourceConfiguration"), QStringLiteral("SourceToken")});
            if (!a.isEmpty())
                audioSources.insert(a);
            if (s.multicastAddress.isEmpty())
                s.multicastAddress = p->textAt({QStringLiteral("VideoEncoderConfiguration"), QStringLiteral("Multicast"),
                                                QStringLiteral("Address"), QStringLiteral("IPv4Address")});
        }
        d.channelCount = int(videoSources.size());
        d.audioChannelCount = int(audioSources.size());
    }
    d.startChannel = 1;
    if (info)
        *info = d;
    const int handle = m_nextHandle++;
    m_sessions.insert(handle, s);
    m_lastError = kErrNone;
    return handle;
}

bool OnvifVideoSdk::Logout(int handle)
{
    if (!m_sessions.remove(handle))
        return fail(kErrBadHandle);
    return true;
}

bool OnvifVideoSdk::readInterface(Session& s, NetworkParams* params)
{
    XmlNode r;
    if (!call(s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetNetworkInterfaces"),
              QStringLiteral("<tds:GetNetworkInterfaces/>"), &r))
        return false;
    const QList<const XmlNode*> ifs = r.all(QStringLiteral("NetworkInterfaces"));
    const XmlNode* chosen = nullptr;
    for (const XmlNode* n : ifs) {
        if (n->textAt({QStringLiteral("Enabled")}) != QLatin1String("false")) {
            chosen = n;
            break;
        }
    }
    if (!chosen)
        return fail(kErrDevice);
    s.interfaceToken = chosen->attribute(QStringLiteral("token"));
    if (!params)
        return true;
    params->mac = macBytes(chosen->textAt({QStringLiteral("Info"), QStringLiteral("HwAddress")}));
    const XmlNode* cfg = chosen->find({QStringLiteral("IPv4"), QStringLiteral("Config")});
    const XmlNode* addr = cfg ? cfg->find({QStringLiteral("Manual")}) : nullptr;
    if (cfg && cfg->textAt({QStringLiteral("DHCP")}) == QLatin1String("true") && cfg->find({QStringLiteral("FromDHCP")}))
        addr = cfg->find({QStringLiteral("FromDHCP")});
    if (addr) {
        params->ip = addr->textAt({QStringLiteral("Address")});
        params->mask = maskFromPrefix(addr->textAt({QStringLiteral("PrefixLength")}).toInt());
    }
    return true;
}

bool OnvifVideoSdk::GetNetworkParams(int handle, NetworkParams* params)
{
    Session* s = session(handle);
    if (!s)
        return false;
    NetworkParams p;
    if (!readInterface(*s, &p))
        return false;
    XmlNode r;
    if (!call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetNetworkDefaultGateway"),
              QStringLiteral("<tds:GetNetworkDefaultGateway/>"), &r))
        return false;
    p.gateway = r.textAt({QStringLiteral("NetworkGateway"), QStringLiteral("IPv4Address")});
    if (!call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/GetNetworkProtocols"),
              QStringLiteral("<tds:GetNetworkProtocols/>"), &r))
        return false;
    for (const XmlNode* proto : r.all(QStringLiteral("NetworkProtocols"))) {
        const QString name = proto->textAt({QStringLiteral("Name")});
        const int port = proto->textAt({QStringLiteral("Port")}).toInt();
        if (name == QLatin1String("HTTP"))
            p.httpPort = port;
        else if (name == QLatin1String("RTSP"))
            p.commandPort = port;
    }
    p.multicastAddress = s->multicastAddress;
    *params = p;
    return true;
}

bool OnvifVideoSdk::SetNetworkParams(int handle, const NetworkParams& p)
{
    Session* s = session(handle);
    if (!s)
        return false;
    const auto ip = parseIpv4(p.ip);
    const auto mask = parseIpv4(p.mask);
    const auto gw = p.gateway.trimmed().isEmpty() ? std::optional<quint32>(0) : parseIpv4(p.gateway);
    const int prefix = mask ? prefixLength(*mask) : -1;
    if (!ip || !gw || prefix <= 0 || p.httpPort <= 0 || p.httpPort > 65535 || p.commandPort <= 0
        || p.commandPort > 65535)
        return fail(kErrParameter);
    if (s->interfaceToken.isEmpty() && !readInterface(*s, nullptr))
        return false;

    XmlNode r;
    const QString protocols = QStringLiteral(
        "<tds:SetNetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>%1</tt:Port></tds:NetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>%2</tt:Port></tds:NetworkProtocols>"
        "</tds:SetNetworkProtocols>").arg(p.httpPort).arg(p.commandPort);
    if (!call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/SetNetworkProtocols"), protocols, &r))
        return false;
    if (*gw != 0) {
        const QString gateway = QStringLiteral("<tds:SetNetworkDefaultGateway><tds:IPv4Address>%1</tds:IPv4Address>"
                                               "</tds:SetNetworkDefaultGateway>").arg(dottedAddress(*gw));
        if (!call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/SetNetworkDefaultGateway"), gateway, &r))
            return false;
    }
    const QString iface = QStringLiteral(
        "<tds:SetNetworkInterfaces><tds:InterfaceToken>%1</tds:InterfaceToken><tds:NetworkInterface>"
        "<tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled>"
        "<tt:Manual><tt:Address>%2</tt:Address><tt:PrefixLength>%3</tt:PrefixLength></tt:Manual>"
        "<tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>")
                              .arg(xmlEscape(s->interfaceToken), dottedAddress(*ip), QString::number(prefix));
    return call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/SetNetworkInterfaces"), iface, &r);
}

bool OnvifVideoSdk::Reboot(int handle)
{
    Session* s = session(handle);
    if (!s)
        return false;
    XmlNode r;
    return call(*s, QLatin1String(kDevicePath), kDeviceNs + QStringLiteral("/SystemReboot"),
                QStringLiteral("<tds:SystemReboot/>"), &r);
}

// The management service has no IP-channel table; the console then lists analogue channels.
bool OnvifVideoSdk::GetIpChannelConfig(int handle, IpChannelConfig*)
{
    return session(handle) ? fail(kErrNotSupported) : false;
}

// Live view, recording and voice talk go over the stream protocol, which this backend
// does not carry yet: they are refused, never pretended.
int OnvifVideoSdk::StartRealPlay(int, int, int, const QString&, bool, StreamSink)
{
    m_lastError = kErrNotSupported;
    return -1;
}
bool OnvifVideoSdk::StopRealPlay(int) { return fail(kErrNotSupported); }
bool OnvifVideoSdk::MakeKeyFrame(int, int) { return fail(kErrNotSupported); }
bool OnvifVideoSdk::SaveRealData(int, const QString&) { return fail(kErrNotSupported); }
bool OnvifVideoSdk::StopSaveRealData(int) { return fail(kErrNotSupported); }
bool OnvifVideoSdk::ZoomIn(int, int, int, int, int, int) { return fail(kErrNotSupported); }
int OnvifVideoSdk::StartVoiceTalk(int, int, VoiceSink)
{
    m_lastError = kErrNotSupported;
    return -1;
}
bool OnvifVideoSdk::SetVoiceVolume(int, int) { return fail(kErrNotSupported); }
bool OnvifVideoSdk::StopVoiceTalk(int) { return fail(kErrNotSupported); }
bool OnvifVideoSdk::GetVoiceChannelStates(int, QList<VoiceChannelState>*) { return fail(kErrNotSupported); }

// ---- VideoSdk ----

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
    default: return QStringLiteral("device error");
    }
}

namespace {
VideoSdk*& installedSdk()
{
    static VideoSdk* sdk = nullptr;
    return sdk;
}
} // namespace

VideoSdk& videoSdk()
{
    if (installedSdk())
        return *installedSdk();
    static OnvifVideoSdk fallback;
    return fallback;
}

void setVideoSdk(VideoSdk* sdk) { installedSdk() = sdk; }

QString dottedAddress(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xff).arg((a >> 8) & 0xff).arg(a & 0xff);
}

QString canonicalAddress(const QString& text)
{
    const auto a = parseIpv4(text);
    return a ? dottedAddress(*a) : text.trimmed();
}

QString loginFailureText(int error)
{
    if (error == kErrPassword)
        return QStringLiteral("用户名密码错误!");
    return QStringLiteral("由于网络原因或DVR忙, 注册失败!");
}

} // namespace torvel::video
