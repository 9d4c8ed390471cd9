// The clients against a scripted caster on loopback: both NTRIP versions, chunks and reads
// that split frames anywhere, refusals, drops, stalls and broken answers; rtcm3dump's messages
// and statuses for them, and its source-table listing.

#include "net_harness.h"

#include "dump_runner.h"

#include "NtripClient.h"

#include "../sync/sync_streams.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QSslSocket>

#include <gtest/gtest.h>

#include <csignal>

using namespace netharness;

namespace {

struct Stream
{
    QByteArray bytes;
    QList<qsizetype> frameStarts;
};

// Frames of many lengths, up to the largest, whose payloads hold false preambles.
Stream frameStream(int count)
{
    std::mt19937 random(7);
    Stream stream;
    for (int i = 0; i < count; ++i) {
        stream.frameStarts << stream.bytes.size();
        stream.bytes += syncstreams::frame(syncstreams::randomBytes(random, int(random() % (i % 10 ? 120 : 1023))));
    }
    return stream;
}

QByteArray chunked(const QByteArray &body, bool decorated = false, bool last = true)
{
    std::mt19937 random(3);
    QByteArray out;
    for (qsizetype at = 0, size; at < body.size(); at += size) {
        size = std::min<qsizetype>(body.size() - at, 1 + random() % 700);
        out += QByteArray::number(size, 16) + (decorated ? ";ext=1\r\n" : "\r\n") + body.mid(at, size) + "\r\n";
    }
    return last ? out + (decorated ? "0\r\nX-Trailer: 1\r\n\r\n" : "0\r\n\r\n") : out;
}

template <class Endpoint = NtripEndpoint>
Endpoint parsed(const QString &text, quint16 port)
{
    QString error;
    const Endpoint endpoint = Endpoint::parse(text.arg(port), &error);
    EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
    return endpoint;
}

// The password "p@~?>a~b?c>d" encodes to '+', '/' and '=' in standard base64.
NtripEndpoint mount(quint16 port)
{
    return parsed(QStringLiteral("ntrip://user:p%40~%3F%3Ea~b%3Fc%3Ed@127.0.0.1:%1/MOUNT"), port);
}

NtripSettings quick(int timeoutMs = 2000, bool reconnect = false)
{
    NtripSettings settings;
    settings.timeoutMs = timeoutMs;
    settings.reconnect = reconnect;
    settings.firstRetryDelayMs = 50;
    settings.maxRetryDelayMs = 200;
    return settings;
}

const QByteArray kChunkedAnswer = "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nContent-Type: gnss/data\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n";
const QByteArray kTable = "STR;OTHER;Town;RTCM 3.3;1004(1);2;GPS;NET;DEU;50.10;8.60;0;0;gen;none;B;N;9600;\r\n"
                          "ENDSOURCETABLE\r\n";
const QByteArray kFrame = syncstreams::frame("\x3E\xD0" "ab");

class NetTest : public ::testing::Test
{
protected:
    NetTest() { ensureApplication(); }
};

struct DeliveryCase
{
    const char *name;
    int version;        // asked for
    QByteArray answer;  // the caster's answer header
    bool chunks;
    bool decorated;     // chunk extensions and a trailer
    int expectedVersion;
};

class Delivery : public NetTest, public ::testing::WithParamInterface<DeliveryCase> {};

// Every frame arrives byte-exact whatever the version, the chunking and the read sizes,
// and the request is the one the version asks for.
TEST_P(Delivery, EveryFrameArrivesExactly)
{
    const DeliveryCase &c = GetParam();
    const Stream stream = frameStream(250);
    QByteArray request;
    ScriptedServer caster({{[&](Peer &peer) {
        request = peer.request();
        peer.trickle(c.answer + (c.chunks ? chunked(stream.bytes, c.decorated) : stream.bytes), 9);
    }}});
    NtripSettings settings = quick();
    settings.version = c.version;
    NtripClient client(mount(caster.port()), settings);
    const Collected got = pull(client);
    caster.finish();

    EXPECT_EQ(client.state(), NetStream::State::Finished) << qPrintable(client.errorString());
    EXPECT_EQ(got.connections.size(), 1);
    EXPECT_TRUE(got.all() == stream.bytes) << got.all().size() << " of " << stream.bytes.size();
    EXPECT_EQ(syncstreams::feedWhole(got.all()).frames.size(), stream.frameStarts.size());
    EXPECT_EQ(client.version(), c.expectedVersion);
    EXPECT_TRUE(request.startsWith(c.version == 1 ? "GET /MOUNT HTTP/1.0\r\n" : "GET /MOUNT HTTP/1.1\r\n"));
    EXPECT_EQ(request.contains("\r\nNtrip-Version: Ntrip/2.0\r\n"), c.version != 1);
    EXPECT_TRUE(request.contains("\r\nUser-Agent: NTRIP nuvrixrtcm3/"));
    EXPECT_TRUE(request.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(caster.port()) + "\r\n"));
    EXPECT_TRUE(request.contains("\r\nAuthorization: Basic dXNlcjpwQH4/PmF+Yj9jPmQ=\r\n")) << request.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Casters, Delivery, ::testing::Values(
    DeliveryCase{"v2_chunked", 0, kChunkedAnswer, true, false, 2},
    DeliveryCase{"v2_chunk_extensions_and_trailer", 2, kChunkedAnswer, true, true, 2},
    DeliveryCase{"v2_not_chunked", 2, "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", false, false, 2},
    DeliveryCase{"v1_forced", 1, "ICY 200 OK\r\n", false, false, 1},
    DeliveryCase{"v1_caster_answers_a_v2_request", 0, "ICY 200 OK\r\n", false, false, 1}),
    [](const auto &info) { return std::string(info.param.name); });

struct FailureCase
{
    const char *name;
    QByteArray answer;  // then the caster stays silent for holdMs and closes
    int holdMs;
    NetError error;
    const char *says;
    QByteArray delivered = {};  // stream bytes before the failure
};

class Failure : public NetTest, public ::testing::WithParamInterface<FailureCase> {};

// Each refusal or broken answer ends the stream with its own error, promptly and never in
// a hang, after the stream bytes that came before it.
TEST_P(Failure, EndsWithItsOwnError)
{
    const FailureCase &c = GetParam();
    ScriptedServer caster({{[&](Peer &peer) {
        peer.request();
        peer.send(c.answer);
        peer.hold(c.holdMs);
    }}});
    NtripClient client(mount(caster.port()), quick(300));
    const Collected got = pull(client, 50, 5000);

    EXPECT_EQ(client.state(), NetStream::State::Failed);
    EXPECT_EQ(client.error(), c.error) << qPrintable(client.errorString());
    EXPECT_TRUE(client.errorString().contains(QLatin1String(c.says))) << qPrintable(client.errorString());
    EXPECT_TRUE(got.all() == c.delivered);
    EXPECT_LT(got.longestReadMs, 1000);
}

INSTANTIATE_TEST_SUITE_P(Answers, Failure, ::testing::Values(
    FailureCase{"status_401_then_close", "HTTP/1.0 401 Unauthorized\r\n", 0, NetError::AuthenticationFailed, "refused the user name or password"},
    FailureCase{"v1_source_table", "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n" + kTable, 0, NetError::UnknownMountpoint, "no mountpoint MOUNT"},
    FailureCase{"v2_source_table", "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\n" + kTable, 0, NetError::UnknownMountpoint, "source table"},
    FailureCase{"v2_404", "HTTP/1.1 404 Not Found\r\n\r\n", 0, NetError::UnknownMountpoint, "404"},
    FailureCase{"v2_503", "HTTP/1.1 503 Service Unavailable\r\n\r\n", 0, NetError::Rejected, "503 Service Unavailable"},
    FailureCase{"not_a_caster", "SSH-2.0-OpenSSH_9.2\r\n", 0, NetError::ProtocolError, "not an NTRIP caster"},
    FailureCase{"header_too_long", "HTTP/1.1 200 OK\r\n" + QByteArray("X-Pad: 0123456789\r\n").repeated(1000), 2000, NetError::ProtocolError, "longer than 16384"},
    FailureCase{"endless_status_line", QByteArray("ICY ").repeated(5000), 2000, NetError::ProtocolError, "longer than 16384"},
    FailureCase{"malformed_header_line", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", 0, NetError::ProtocolError, "malformed header line"},
    FailureCase{"broken_chunk", kChunkedAnswer + chunked(kFrame + kFrame, false, false) + "zz\r\n", 2000, NetError::ProtocolError, "chunk", kFrame + kFrame},
    FailureCase{"closed_without_answer", "", 0, NetError::ProtocolError, "without answering"},
    FailureCase{"silent_caster", "", 2000, NetError::Timeout, "no answer from 127.0.0.1:"},
    FailureCase{"stream_stalls", "ICY 200 OK\r\n" + kFrame, 2000, NetError::Timeout, "no data from", kFrame}),
    [](const auto &info) { return std::string(info.param.name); });

// After a drop the client reconnects with a doubling delay while the port refuses, and the
// bytes of each connection come between their events, so that framing can start afresh.
// Once data flows again the delay starts over: a later outage is not waited out at the longest.
TEST_F(NetTest, ReconnectsAfterADropWithDoublingDelay)
{
    const Stream stream = frameStream(100);
    const qsizetype cut = stream.frameStarts[40] + 5, resume = stream.frameStarts[60] + 9;
    const auto serve = [](const QByteArray &bytes, int holdMs) {
        return [bytes, holdMs](Peer &peer) {
            peer.request();
            peer.trickle("ICY 200 OK\r\n" + bytes, 200);
            peer.hold(holdMs);
        };
    };
    ScriptedServer caster({{serve(stream.bytes.left(cut), 0)}, {serve(stream.bytes.mid(resume), 0), 700},
                           {serve(kFrame, 3000)}});
    NtripClient client(mount(caster.port()), quick(2000, true));
    const Collected got = pull(client, 50, 8000, [&](const Collected &c) {
        if (c.connections.size() == 3 && c.connections[2] == kFrame)
            client.close();
    });

    ASSERT_EQ(got.connections.size(), 3);
    EXPECT_TRUE(got.connections[0] == stream.bytes.left(cut));
    EXPECT_TRUE(got.connections[1] == stream.bytes.mid(resume));
    QList<int> connects;  // where each Connected event stands
    for (int i = 0; i < got.events.size(); ++i)
        if (got.events[i].kind == NetEvent::Kind::Connected)
            connects << i;
    ASSERT_EQ(connects.size(), 3);
    QList<int> delays;  // of the first outage
    for (int i = connects[0] + 1; i < connects[1]; ++i)
        delays << got.events[i].retryInMs;
    EXPECT_EQ(delays.mid(0, 4), (QList<int>{50, 100, 200, 200}));
    const NetEvent &back = got.events[connects[1]];
    EXPECT_EQ(back.attempt, connects[1] - connects[0] - 1);
    EXPECT_GE(back.gapMs, 600);
    const NetEvent secondDrop = got.events.value(connects[1] + 1);
    EXPECT_EQ(secondDrop.kind, NetEvent::Kind::Dropped);
    EXPECT_EQ(secondDrop.retryInMs, 50) << "the delay did not start over once data flowed again";
}

// Refused credentials after a drop end the stream: retrying cannot help.
TEST_F(NetTest, DoesNotRetryRefusedCredentials)
{
    const auto answer = [](const QByteArray &status) {
        return [status](Peer &peer) {
            peer.request();
            peer.send(status);
        };
    };
    ScriptedServer caster({{answer("ICY 200 OK\r\n")}, {answer("HTTP/1.1 401 Unauthorized\r\n\r\n")}});
    NtripClient client(mount(caster.port()), quick(2000, true));
    const Collected got = pull(client);
    EXPECT_EQ(client.error(), NetError::AuthenticationFailed);
    EXPECT_EQ(got.events.size(), 2);
}

// GGA goes out with the request and then at every interval.
TEST_F(NetTest, SendsGgaOnConnectAndPeriodically)
{
    QByteArray sent;
    ScriptedServer caster({{[&](Peer &peer) {
        peer.request();
        peer.send("ICY 200 OK\r\n");
        for (int i = 0; i < 9; ++i) {
            peer.send(kFrame);
            peer.hold(50);
        }
        sent = peer.received;
    }}});
    NtripSettings settings = quick();
    settings.gga = GgaPosition{47.5, -8.25, 500};
    settings.ggaIntervalMs = 150;
    NtripClient client(mount(caster.port()), settings);
    pull(client);
    caster.finish();
    EXPECT_TRUE(sent.contains("\r\n\r\n$GPGGA,"));  // right behind the request
    EXPECT_GE(sent.count(",4730.00000,N,00815.00000,W,1,"), 3);
    EXPECT_LE(sent.count("$GPGGA"), 5);
}

// ntrips:// against a plain caster fails in the handshake instead of reading its answer.
TEST_F(NetTest, TlsAgainstAPlainCasterFails)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS on this system";
    ScriptedServer caster({{[](Peer &peer) {
        peer.hold(200);
        peer.send("ICY 200 OK\r\n");
    }}});
    NtripClient client(parsed(QStringLiteral("ntrips://127.0.0.1:%1/M"), caster.port()), quick());
    pull(client);
    EXPECT_EQ(client.error(), NetError::TlsError) << qPrintable(client.errorString());
}

struct TcpCase
{
    const char *name;
    QString address;
    int holdMs;  // silence after the bytes, before closing; -1: nothing listens
    NetError error;
};

// A skipped case names itself, not the bytes of the row.
void PrintTo(const TcpCase &c, std::ostream *os) { *os << c.name; }

class Tcp : public NetTest, public ::testing::WithParamInterface<TcpCase> {};

// Plain TCP: the bytes then the end of the stream, or a clear error.
TEST_P(Tcp, DeliversTheBytesThenEnds)
{
    const TcpCase &c = GetParam();
    const bool ipv6 = c.address.startsWith(QLatin1Char('['));
    if (ipv6 && !QTcpServer().listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback";
    const Stream stream = frameStream(50);
    ScriptedServer peer({{[&](Peer &peer) {
                            peer.trickle(stream.bytes, 300);
                            peer.hold(c.holdMs);
                        }}},
                        QHostAddress(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost));
    TcpClient client(parsed<TcpEndpoint>(c.address, c.holdMs >= 0 ? peer.port() : freePort()), quick(300));
    const Collected got = pull(client);
    EXPECT_TRUE(got.all() == (c.holdMs >= 0 ? stream.bytes : QByteArray()));
    EXPECT_EQ(client.state(), c.error == NetError::None ? NetStream::State::Finished : NetStream::State::Failed);
    EXPECT_EQ(client.error(), c.error) << qPrintable(client.errorString());
}

INSTANTIATE_TEST_SUITE_P(Peers, Tcp, ::testing::Values(
    TcpCase{"ipv4_end_of_stream", QStringLiteral("127.0.0.1:%1"), 0, NetError::None},
    TcpCase{"ipv6_end_of_stream", QStringLiteral("[::1]:%1"), 0, NetError::None},
    TcpCase{"silent_peer", QStringLiteral("127.0.0.1:%1"), 2000, NetError::Timeout},
    TcpCase{"refused", QStringLiteral("127.0.0.1:%1"), -1, NetError::ConnectionRefused},
    // An empty label fails in the resolver itself, without asking any name server.
    TcpCase{"unknown_host", QStringLiteral("no..such.host:%1"), -1, NetError::HostNotFound}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- rtcm3dump on the scripted caster -----------------------------------------------------

QString dumpUrl(quint16 port, const char *mount)
{
    return QStringLiteral("ntrip://127.0.0.1:%1/%2").arg(port).arg(QLatin1String(mount));
}

// Answers that end a run say why, with status 1.
TEST_F(NetTest, Rtcm3dumpEndsOnAnswersThatEndTheStreamWithAMessageAndStatus1)
{
    const QByteArray kFrames = kFrame.repeated(3);
    const struct
    {
        const char *mount;  // empty: the source table
        QByteArray answer;
        const char *says;
    } cases[] = {
        {"MNT", "HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\n" + kFrames, "Content-Length"},
        {"MNT", "ICY 200 OK\r\n", "closed"},
        {"MNT", "ICY 200 OK\r\n" + kFrames, "closed"},
        {"MNT", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "ended"},
        {"", "ICY 200 OK\r\n" + kFrames, "data stream"},
        {"", "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n" + kFrames, "data stream"},
        {"", "HTTP/1.1 200 OK\r\n\r\n" + kFrames, "no source table"},
    };
    for (const auto &c : cases) {
        ScriptedServer caster({{[&c](Peer &peer) {  // answers, then closes
            peer.request();
            peer.send(c.answer);
        }}});
        const dumprunner::Run result = dumprunner::run({QStringLiteral("--timeout"), QStringLiteral("5"), dumpUrl(caster.port(), c.mount)});
        EXPECT_EQ(result.exitCode, 1) << c.says;
        EXPECT_TRUE(result.err.startsWith("rtcm3dump: ") && result.err.contains(c.says)) << result.err.toStdString();
    }
}

// Every record and field, named; in JSON typed, in text with the caster's text escaped. The
// table comes in pieces, in version 1 then 2, and its end needs no close.
TEST_F(NetTest, Rtcm3dumpListsEverySourceTableRecordAndFieldEscaped)
{
    const QByteArray table =
        "CAS;caster.example;2101;Example;Op;0;DEU;50.10;8.60;fallback.example;2102;m\r\n"
        "NET;NETX;Op;B;N;http://net;http://str;mailto:reg\r\n"
        "STR;VRS1;Town \"\x1b[31m\";RTCM 3.3;1004(1),1006(10);2;GPS+GLO;NETX;DEU;50.12;8.68;1;1;gen;none;B;N;9600;a;b\r\n"
        "ENDSOURCETABLE\r\n";
    const QList<QByteArray> expected = {
        R"j({"type":"CAS","host":"caster.example","port":2101,"identifier":"Example","operator":"Op","nmea":false,"country":"DEU","latitude":50.1,"longitude":8.6,"fallbackHost":"fallback.example","fallbackPort":2102,"misc":"m"})j",
        R"j({"type":"NET","identifier":"NETX","operator":"Op","authentication":"B","fee":false,"webNet":"http://net","webStr":"http://str","webReg":"mailto:reg","misc":""})j",
        R"j({"type":"STR","mountpoint":"VRS1","identifier":"Town \"\u001b[31m\"","format":"RTCM 3.3","formatDetails":"1004(1),1006(10)","carrier":2,"navSystem":"GPS+GLO","network":"NETX","country":"DEU","latitude":50.12,"longitude":8.68,"nmea":true,"solution":1,"generator":"gen","compression":"none","authentication":"B","fee":false,"bitrate":9600,"misc":"a;b"})j"};
    const auto trickling = [](const QByteArray &answer) {
        return [answer](Peer &peer) {
            peer.request();
            peer.trickle(answer, 11);
            peer.hold(8000);
        };
    };
    ScriptedServer caster({{trickling("SOURCETABLE 200 OK\r\n\r\n" + table)},
                           {trickling("HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: "
                                      + QByteArray::number(table.size()) + "\r\n\r\n" + table)}});
    const QStringList timeout{QStringLiteral("--timeout"), QStringLiteral("5")};
    const dumprunner::Run json = dumprunner::run(timeout + QStringList{QStringLiteral("--json"), dumpUrl(caster.port(), "")});
    const dumprunner::Run text = dumprunner::run(timeout + QStringList{dumpUrl(caster.port(), "")});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    ASSERT_EQ(json.lines().size(), expected.size()) << json.text().toStdString();
    ASSERT_EQ(text.lines().size(), expected.size()) << text.text().toStdString();
    EXPECT_FALSE(text.out.contains('\x1b')) << "the caster's control bytes reach the terminal";
    EXPECT_TRUE(text.out.contains(R"( identifier="Town \x22\x1b[31m\x22" )")) << text.text().toStdString();
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(json.lines()[i].toUtf8()).object();
        EXPECT_EQ(object, QJsonDocument::fromJson(expected[i]).object()) << json.lines()[i].toStdString();
        for (const QString &key : object.keys())
            EXPECT_TRUE(key == QLatin1String("type") || text.lines()[i].contains(QLatin1Char(' ') + key + QLatin1Char('=')))
                << key.toStdString() << " missing in " << text.lines()[i].toStdString();
    }
}

// A caster that trickles its table a byte at a time is bounded by --timeout as a whole, and
// a signal ends the fetch at once.
TEST_F(NetTest, Rtcm3dumpSourceTableFetchEndsAtTheTimeoutOrOnASignal)
{
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal);
        std::atomic<bool> asked{false};
        ScriptedServer caster({{[&asked](Peer &peer) {
            peer.request();
            asked = true;
            peer.send("SOURCETABLE 200 OK\r\n\r\n");
            const QByteArray line = "STR;M;Town;RTCM 3.3;;2;GPS;N;DEU;50;8;0;0;g;none;N;N;0;\r\n";
            for (int i = 0; i < 150 && peer.socket->state() == QAbstractSocket::ConnectedState; ++i) {
                peer.send(line.mid(i % line.size(), 1));
                peer.hold(300);
            }
        }}});
        dumprunner::LiveRun live({QStringLiteral("--timeout"), QString::number(signal ? 60 : 1), dumpUrl(caster.port(), "")});
        for (int i = 0; i < 200 && !asked; ++i)
            QThread::msleep(50);
        const dumprunner::Run result = signal ? live.stop(signal) : dumprunner::finish(live.process(), 20000);
        ASSERT_TRUE(result.finished) << "the fetch goes on";
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains(signal ? "interrupted" : "not complete within 1 s")) << result.err.toStdString();
    }
}

} // namespace
