// The clients against a scripted caster on loopback: both NTRIP versions, chunks and reads
// that split frames anywhere, refusals, drops, stalls and broken answers.

#include "net_harness.h"

#include "NtripClient.h"

#include "../sync/sync_streams.h"

#include <QtNetwork/QSslSocket>

#include <gtest/gtest.h>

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

NtripEndpoint mount(quint16 port)
{
    return parsed(QStringLiteral("ntrip://user:p%40ss@127.0.0.1:%1/MOUNT"), port);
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
    EXPECT_TRUE(request.contains("\r\nAuthorization: Basic " + QByteArray("user:p@ss").toBase64() + "\r\n"));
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
    ScriptedServer caster({{serve(stream.bytes.left(cut), 0)}, {serve(stream.bytes.mid(resume), 3000), 700}});
    NtripClient client(mount(caster.port()), quick(2000, true));
    const Collected got = pull(client, 50, 5000, [&](const Collected &c) {
        if (c.connections.size() == 2 && c.connections[1].size() == stream.bytes.size() - resume)
            client.close();
    });

    ASSERT_EQ(got.connections.size(), 2);
    EXPECT_TRUE(got.connections[0] == stream.bytes.left(cut));
    EXPECT_TRUE(got.connections[1] == stream.bytes.mid(resume));
    ASSERT_GE(got.events.size(), 5);
    EXPECT_EQ(got.events[1].kind, NetEvent::Kind::Dropped);
    QList<int> delays;
    for (const NetEvent &event : got.events.mid(1, got.events.size() - 2))
        delays << event.retryInMs;
    EXPECT_EQ(delays.mid(0, 4), (QList<int>{50, 100, 200, 200}));
    EXPECT_EQ(got.events.last().kind, NetEvent::Kind::Connected);
    EXPECT_EQ(got.events.last().attempt, got.events.size() - 2);
    EXPECT_GE(got.events.last().gapMs, 600);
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

// The source table of both versions, in pieces, chunked or not; the end needs no close.
TEST_F(NetTest, FetchesTheSourceTable)
{
    for (const QByteArray &answer :
         {"SOURCETABLE 200 OK\r\nContent-Length: " + QByteArray::number(kTable.size()) + "\r\n\r\n" + kTable,
          "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(kTable)}) {
        ScriptedServer caster({{[&](Peer &peer) {
            peer.request();
            peer.trickle(answer, 11);
            peer.hold(3000);
        }}});
        QString error;
        const SourceTable got = fetchSourceTable(parsed(QStringLiteral("ntrip://127.0.0.1:%1/"), caster.port()), quick(), &error);
        EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
        ASSERT_EQ(got.streams.size(), 1);
        EXPECT_EQ(got.streams[0].mountpoint, QStringLiteral("OTHER"));
    }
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

} // namespace
