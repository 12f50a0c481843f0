#pragma once
// A test's own server in front of the demo content server, that can fail as
// real servers do.
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

// The demo server as seen through a port of its own, byte for byte (the
// playlists it serves then name this port too), that can go away as a server
// does and come back on the same port.
class Forwarder : public QObject {
public:
    // `upstream` as host:port: another server than the demo server.
    explicit Forwarder(const QString& upstream = QStringLiteral(KELVORA_CONTENT_SERVER)) : upstream_(upstream) {
        server_.listen(QHostAddress::LocalHost);
        port_ = server_.serverPort();
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) forward(client);
        });
    }
    QString address(const QString& path) const { return QString("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    int connections() const { return connections_; }
    // The path each connection asked for, in the order they asked.
    const QStringList& requests() const { return requests_; }
    // Each connection's request goes on to the server this long after it
    // came, as to a far server.
    int latencyMs = 0;
    // Told every piece of the server's bytes as it is sent on to the viewer.
    std::function<void(const QByteArray&)> passed;

    // Every connection reset and the port refused, until comeBack().
    void goAway() {
        server_.close();
        for (QTcpSocket* s : findChildren<QTcpSocket*>()) s->abort();
    }
    bool comeBack() { return server_.listen(QHostAddress::LocalHost, port_); }

    // The server's bytes held back on every connection open now, as a
    // network that stalls holds them, until resume() sends them on at once.
    // Connections made meanwhile are not held.
    void stall() {
        for (auto& [client, upstream] : links_)
            if (upstream) upstream->setProperty("held", true);
    }
    void resume() {
        for (auto& [client, upstream] : links_) {
            if (!client || !upstream || !upstream->property("held").toBool()) continue;
            upstream->setProperty("held", false);
            send(client, upstream->readAll());
        }
    }

private:
    void send(QTcpSocket* client, const QByteArray& bytes) {
        client->write(bytes);
        if (passed) passed(bytes);
    }
    void forward(QTcpSocket* client) {
        ++connections_;
        client->setParent(this);
        auto* upstream = new QTcpSocket(this);
        connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
            if (!client->property("asked").toBool()) {
                client->setProperty("asked", true);
                requests_ << QString::fromLatin1(client->peek(1024).split(' ').value(1));
            }
            if (upstream->state() == QAbstractSocket::ConnectedState) upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, client, [this, client, upstream] {
            if (!upstream->property("held").toBool()) send(client, upstream->readAll());
        });
        connect(upstream, &QTcpSocket::connected, client, [client, upstream] { upstream->write(client->readAll()); });
        for (auto [from, to] : {std::pair{client, upstream}, std::pair{upstream, client}}) {
            connect(from, &QTcpSocket::disconnected, to, &QTcpSocket::disconnectFromHost);
            connect(from, &QTcpSocket::disconnected, from, &QObject::deleteLater);
        }
        links_.emplace_back(client, upstream);
        const QStringList hostPort = upstream_.split(':');
        // Not at all for a viewer that gave up meanwhile.
        QTimer::singleShot(latencyMs, client, [upstream, hostPort] {
            upstream->connectToHost(hostPort.value(0), quint16(hostPort.value(1).toUInt()));
        });
    }

    const QString upstream_;
    QTcpServer server_;
    quint16 port_ = 0;
    int connections_ = 0;
    QStringList requests_;
    std::vector<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> links_;  // (viewer, server)
};
