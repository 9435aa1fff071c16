/*
 * Serves scripted HTTP answers on a loopback port chosen by the system. Each accepted socket gets
 * a Connection record; onReadable() waits for the end of the request head, records the path and
 * headers, takes the path's next queued Response (404 when there is none) and writes the status
 * line and headers. pump() then streams the body in slices, again on every bytesWritten, pausing
 * at holdAfter until release(). Once the whole body is out and the socket buffer is empty,
 * finish() closes the connection.
 */
#include "local_update_server.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

namespace {

// At most 1 MiB is taken per slice, and more is written only while less than 1 MiB waits in the
// socket, so a large body never sits whole in the write buffer.
constexpr qint64 kSlice = 1 << 20;

// Reason phrase for the status line; any status not listed gets the word Status, so 500 gives "500
// Status".
QByteArray reason(int status)
{
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

}  // namespace

LocalUpdateServer::LocalUpdateServer()
{
    // Port 0 lets the system pick a free port; origin() reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &LocalUpdateServer::onConnection);
}

LocalUpdateServer::~LocalUpdateServer()
{
    // Connections are kept until the server is destroyed; live sockets are aborted and each body
    // file deleted.
    for (Connection* c : connections_) {
        if (c->socket) c->socket->abort();
        delete c->file;
        delete c;
    }
}

QString LocalUpdateServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

void LocalUpdateServer::respond(const QString& path, const Response& response)
{
    // Appends to the path's queue; onReadable() takes the front and leaves the last one in place,
    // so it repeats.
    answers_[path].push_back(response);
}

void LocalUpdateServer::answer(const QString& path, const Response& response)
{
    // Replaces any answers queued for the path with this single one.
    answers_[path] = {response};
}

int LocalUpdateServer::held() const
{
    int n = 0;
    // Counts answers paused at holdAfter whose socket still exists.
    for (const Connection* c : connections_) n += c->holding && c->socket ? 1 : 0;
    return n;
}

int LocalUpdateServer::openConnections() const
{
    int n = 0;
    for (const Connection* c : connections_)
        n += c->socket && c->socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return n;
}

void LocalUpdateServer::release()
{
    for (Connection* c : connections_) {
        if (!c->holding) continue;
        c->holding = false;
        // holdAfter -1 removes the limit, so pump() sends the rest of the body.
        c->response.holdAfter = -1;
        pump(c);
    }
}

void LocalUpdateServer::onConnection()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto* c = new Connection;
        c->socket = socket;
        connections_.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { pump(c); });
        // The socket deletes itself on disconnect; the QPointer in Connection then reads null,
        // which every handler checks.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalUpdateServer::onReadable(Connection* c)
{
    // answering makes each connection take one request only; later bytes are left unread.
    if (!c->socket || c->answering) return;
    c->request += c->socket->readAll();
    // The head ends at the first blank line; until it has arrived the bytes are only gathered.
    const qsizetype end = c->request.indexOf("\r\n\r\n");
    if (end < 0) return;
    c->answering = true;
    const QList<QByteArray> lines = c->request.left(end).split('\n');
    // The request line is split on spaces and its second word is the path, e.g. "GET
    // /api/corvane/latest HTTP/1.1" gives /api/corvane/latest.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    const QString path = QString::fromUtf8(first.value(1));
    paths_.append(path);
    // Only the latest request's headers are kept, with names lowered so lastHeader() ignores case.
    lastHeaders_.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) lastHeaders_.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    std::deque<Response>& queue = answers_[path];
    if (queue.empty()) {
        c->response.status = 404;
    } else {
        c->response = queue.front();
        // The front answer is popped only while another follows it, so the last one serves every
        // later request.
        if (queue.size() > 1) queue.pop_front();
    }
    // A silent answer records the request but never writes, leaving the client waiting.
    if (c->response.silent) return;
    if (!c->response.bodyFile.isEmpty()) {
        c->file = new QFile(c->response.bodyFile);
        c->file->open(QIODevice::ReadOnly);
        c->total = c->file->size();
    } else {
        c->total = c->response.body.size();
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(c->response.status) + ' ' + reason(c->response.status) + "\r\n";
    // claimedLength, when set, puts a length in the header that differs from the bytes actually
    // sent.
    if (c->response.sendLength)
        head += "Content-Length: " +
                QByteArray::number(c->response.claimedLength >= 0 ? c->response.claimedLength : c->total) + "\r\n";
    for (const auto& [name, value] : c->response.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    c->socket->write(head);
    pump(c);
}

void LocalUpdateServer::pump(Connection* c)
{
    if (!c->socket || !c->answering || c->response.silent || c->holding) return;
    // Loops while body bytes remain and less than a slice waits in the socket; the rest follows on
    // bytesWritten. With a 200000-byte body and holdAfter 1000, one 1000-byte slice goes out, then
    // the next pass finds sent equal to the limit and sets holding.
    while (c->sent < c->total && c->socket->bytesToWrite() < kSlice) {
        qint64 limit = c->total;
        if (c->response.holdAfter >= 0) limit = std::min(limit, c->response.holdAfter);
        if (c->sent >= limit) {
            c->holding = true;
            return;
        }
        const qint64 n = std::min(kSlice, limit - c->sent);
        const QByteArray slice = c->file ? c->file->read(n) : c->response.body.mid(c->sent, n);
        // An empty read ends the loop, as with a file shorter than the size taken from it.
        if (slice.isEmpty()) break;
        c->socket->write(slice);
        c->sent += slice.size();
    }
    // Closes only once the body is sent and flushed; an answer with no body closes on its first
    // pump.
    if (c->sent >= c->total && c->socket->bytesToWrite() == 0) finish(c);
}

void LocalUpdateServer::finish(Connection* c)
{
    if (c->socket) c->socket->disconnectFromHost();
}
