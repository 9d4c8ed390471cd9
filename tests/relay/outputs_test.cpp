// Outputs in process: a TCP server output and a UDP output on loopback, and a serial output
// on a pseudo-terminal, deliver every frame in order; an NTRIP push over TLS reaches a caster
// made here, with a certificate made here, and no caster whose certificate names another
// address. A file output moved away starts anew on SIGHUP, run as a program,
// with no frame lost or written twice.

#include "HttpChunkDecoder.h"
#include "RelayOutput.h"

#include "relay_harness.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QUdpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace relayharness;

namespace {

// Frames of distinct lengths and contents: a lost, repeated or reordered one shows.
QList<QByteArray> someFrames(int count, int salt)
{
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i)
        frames << dumprunner::frame(QByteArray(1, char(0x43)) + char(0x20) + QByteArray(8 + i % 50, char(i * 7 + salt)));
    return frames;
}

// Runs the event loop until `done` holds, for at most 10 s.
template <typename Done>
bool spin(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && !clock.hasExpired(10000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The controlling end of a new pseudo-terminal, and the device name of its other end.
int openTerminal(QString *device)
{
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        ::close(fd);
        return -1;
    }
    *device = QString::fromLocal8Bit(::ptsname(fd));
    return fd;
}

TEST(RelayOutputs, DeliverEveryFrameInOrder)
{
    ensureApplication();
    enum class Kind { Tcp, Udp, Serial };
    for (const Kind kind : {Kind::Tcp, Kind::Udp, Kind::Serial}) {
        SCOPED_TRACE(int(kind));
        const bool udp = kind == Kind::Udp;
        QUdpSocket datagrams;
        QTcpSocket stream;
        QString error, device;
        RelayAddress address;
        int terminal = -1;
        if (udp) {
            ASSERT_TRUE(datagrams.bind(QHostAddress::LocalHost, 0));
            address = RelayAddress::parse(QStringLiteral("udp://127.0.0.1:%1").arg(datagrams.localPort()), &error);
        } else if (kind == Kind::Serial) {
            terminal = openTerminal(&device);
            ASSERT_GE(terminal, 0);
            address = RelayAddress::parse(QStringLiteral("serial://%1?baud=115200&parity=even").arg(device), &error);
        } else {
            address = RelayAddress::parse(QStringLiteral("tcp://:%1").arg(freePort()), &error);
            address.host = QStringLiteral("127.0.0.1");  // listen on loopback only
        }
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const auto output = RelayOutput::create(address, nullptr, &error);
        ASSERT_TRUE(output) << error.toStdString();
        output->start();
        if (kind == Kind::Tcp) {
            stream.connectToHost(QHostAddress::LocalHost, address.port);
            ASSERT_TRUE(spin([&] { return output->stats().clients == 1; }));
        }
        const QList<QByteArray> frames = someFrames(200, udp);
        for (const QByteArray &f : frames)
            output->offer(Frame{f, 1074, 0});
        QList<QByteArray> received;
        QByteArray bytes;
        spin([&] {
            while (udp && datagrams.hasPendingDatagrams())
                received << datagrams.receiveDatagram().data();
            if (kind == Kind::Tcp)
                bytes += stream.readAll();
            char buffer[4096];
            for (ssize_t n; terminal >= 0 && (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, n);
            return received.size() == frames.size() || bytes.size() >= frames.join().size();
        });
        ::close(terminal);
        if (udp)
            EXPECT_TRUE(received == frames);  // one datagram per frame
        else
            EXPECT_TRUE(bytes == frames.join());
        EXPECT_EQ(output->stats().frames, frames.size());
    }
}

TEST(RelayFileOutput, StartsANewFileOnSighupWithoutLosingOrRepeatingAFrame)
{
    ensureApplication();
    QTemporaryDir dir;
    QTcpServer feed;
    ASSERT_TRUE(feed.listen(QHostAddress::LocalHost));
    const QString path = dir.filePath(QStringLiteral("out.rtcm3"));
    Process relay({QStringLiteral("tcp://127.0.0.1:%1").arg(feed.serverPort()), "--to", path});
    ASSERT_TRUE(feed.waitForNewConnection(10000));
    std::unique_ptr<QTcpSocket> input(feed.nextPendingConnection());
    const QByteArray before = someFrames(300, 1).join(), after = someFrames(300, 2).join();
    input->write(before);
    input->waitForBytesWritten(5000);
    ASSERT_TRUE(spin([&] { return QFileInfo(path).size() == before.size(); }));
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("moved.rtcm3"))));
    ::kill(pid_t(relay.process().processId()), SIGHUP);
    // The reopened file exists before the next frame arrives.
    ASSERT_TRUE(spin([&] { return QFileInfo::exists(path); }));
    input->write(after);
    input->waitForBytesWritten(5000);
    ASSERT_TRUE(spin([&] { return QFileInfo(path).size() >= after.size(); }));
    EXPECT_EQ(relay.stop(), 0);
    EXPECT_TRUE(streamframes::readFile(dir.filePath(QStringLiteral("moved.rtcm3"))) == before);
    EXPECT_TRUE(streamframes::readFile(path) == after);
}

// A key and a certificate for `address` signed by themselves (made by the openssl command),
// as a TLS server's identity; clients in this process trust it. Nothing where openssl is not
// installed.
std::optional<QSslConfiguration> tlsIdentity(const QTemporaryDir &dir, const QString &address)
{
    const QString key = dir.filePath(address + ".key"), pem = dir.filePath(address + ".pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                              "-nodes", "-days", "1", "-subj", "/CN=relay test", "-addext",
                                              "subjectAltName=IP:" + address, "-keyout", key, "-out", pem});
    QFile keyFile(key);
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0 || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration identity = QSslConfiguration::defaultConfiguration();
    identity.setLocalCertificate(QSslCertificate::fromPath(pem).value(0));
    identity.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(identity.localCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    return identity;
}

TEST(RelayNtripPush, SendsOverTlsOnlyToACasterWhoseCertificateNamesItsAddress)
{
    ensureApplication();
    QTemporaryDir dir;
    const auto good = tlsIdentity(dir, QStringLiteral("127.0.0.1")), other = tlsIdentity(dir, QStringLiteral("127.0.0.2"));
    if (!good || !other)
        GTEST_SKIP() << "the openssl command is not installed";
    const struct
    {
        const QSslConfiguration &identity;
        int version;
        QByteArray request, answer;  // how the push begins (nothing: it must not), the caster's yes
    } cases[] = {{*good, 1, "SOURCE s3cret /MNT\r\n", "ICY 200 OK\r\n"},
                 {*good, 2, "POST /MNT HTTP/1.1\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
                 {*other, 2, {}, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        QSslServer caster;
        caster.setSslConfiguration(c.identity);
        ASSERT_TRUE(caster.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("ntrips://me:s3cret@127.0.0.1:%1/MNT?v=%2").arg(caster.serverPort()).arg(c.version);
        QString error;
        const auto output = RelayOutput::create(RelayAddress::parse(url, &error), nullptr, &error);
        ASSERT_TRUE(output) << error.toStdString();
        output->start();
        QTcpSocket *peer = nullptr;
        QByteArray header;
        // Until the request is whole, or the push gave up on this caster.
        ASSERT_TRUE(spin([&] {
            peer = peer ? peer : caster.nextPendingConnection();
            header += peer ? peer->readAll() : QByteArray();
            return header.contains("\r\n\r\n") || output->stats().state != QStringLiteral("connecting");
        }));
        EXPECT_TRUE(c.request.isEmpty() ? header.isEmpty() : header.startsWith(c.request)) << header.toStdString();
        if (c.request.isEmpty() || !peer)
            continue;
        peer->write(c.answer);
        ASSERT_TRUE(spin([&] { return output->stats().state == QStringLiteral("streaming"); }));
        const QList<QByteArray> frames = someFrames(200, c.version);
        for (const QByteArray &f : frames)
            output->offer(Frame{f, 1074, 0});
        QByteArray body;
        HttpChunkDecoder chunks;
        spin([&] {
            const QByteArray bytes = peer->readAll();
            c.version == 1 ? void(body += bytes) : void(chunks.feed(bytes.constData(), bytes.size(), &body));
            return body.size() >= frames.join().size();
        });
        EXPECT_TRUE(body == frames.join()) << body.size();
    }
}

} // namespace
