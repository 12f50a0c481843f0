#pragma once
// What the demo content server counts of its live channels' stream
// connections (/tv_streams/connections.json), by channel id.
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

inline QJsonObject DemoConnectionCounts() {
    QNetworkAccessManager net;
    QNetworkReply* reply =
        net.get(QNetworkRequest(QUrl("http://" KELVORA_CONTENT_SERVER "/tv_streams/connections.json")));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject counts = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return counts;
}

// One channel's: open now, ever opened, keyframes sent on the newest (all
// 0 for a channel nobody has asked for yet).
struct DemoConnections {
    int open = 0, opened = 0, newestKeyframes = 0;
};
inline DemoConnections DemoConnectionsTo(const QString& channelId) {
    const QJsonObject c = DemoConnectionCounts().value(channelId).toObject();
    return {c.value("open").toInt(), c.value("opened").toInt(), c.value("newest_keyframes").toInt()};
}

// Stream connections open to all the live channels.
inline int DemoOpenConnections() {
    int open = 0;
    for (const QJsonValue& c : DemoConnectionCounts()) open += c.toObject().value("open").toInt();
    return open;
}
