#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Test side of the release service: signs payloads with the private half of the
// program's built-in update key (a fixture that exists only under tests/).
namespace manifest_test {

// r‖s, 64 bytes, over exactly `payload`.
QByteArray sign(const QByteArray& payload);
// Base64url without padding.
QByteArray encode(const QByteArray& bytes);
// {"payload": …, "signature": …} as compact JSON.
QByteArray document(const QByteArray& payload, const QByteArray& signature);
QByteArray signedDocument(const QByteArray& payload);
// The same, signed with the private key in the PEM file `privateKeyFile`.
QByteArray signedDocumentWith(const QString& privateKeyFile, const QByteArray& payload);
// A payload that passes every rule, for version 1.2.3.
QJsonObject validPayload();
QByteArray compact(const QJsonObject& object);
// The 72-byte blob of the fixture key's public half.
QByteArray publicKeyBlob();

}  // namespace manifest_test
