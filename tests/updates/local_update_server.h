#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <deque>

class QFile;
class QTcpSocket;

// The update service as the tests play it: plain HTTP/1.1 on 127.0.0.1, on a port
// of its own, one answer per connection. Runs on the thread that made it.
class LocalUpdateServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QString bodyFile;           // streamed from this file instead of `body`
        bool sendLength = true;     // a Content-Length header with the real length…
        qint64 claimedLength = -1;  // …or with this one
        QList<QPair<QByteArray, QByteArray>> headers;
        qint64 holdAfter = -1;  // send this many body bytes, then wait for release()
        bool silent = false;    // read the request, never answer
    };

    LocalUpdateServer();
    ~LocalUpdateServer() override;

    QString origin() const;  // "http://127.0.0.1:<port>"
    // Answers for `path`, used in order; the last one repeats.
    void respond(const QString& path, const Response& response);
    // The one answer for `path` from now on.
    void answer(const QString& path, const Response& response);
    // Sends the rest of every held answer.
    void release();

    QStringList paths() const { return paths_; }
    QByteArray lastHeader(const QByteArray& name) const { return lastHeaders_.value(name.toLower()); }
    int held() const;
    int openConnections() const;

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray request;
        Response response;
        QFile* file = nullptr;
        qint64 sent = 0;
        qint64 total = 0;
        bool answering = false;
        bool holding = false;
    };
    void onConnection();
    void onReadable(Connection* c);
    void pump(Connection* c);
    void finish(Connection* c);

    QTcpServer server_;
    QHash<QString, std::deque<Response>> answers_;
    QList<Connection*> connections_;
    QStringList paths_;
    QHash<QByteArray, QByteArray> lastHeaders_;
};
