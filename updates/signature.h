#pragma once

#include <QByteArray>

// ECDSA P-256 / SHA-256 check of `message` against a 64-byte signature r‖s (each
// 32 bytes big-endian) with a 72-byte public key blob: the little-endian words
// 0x31534345 ("ECS1") and 32, then X and Y big-endian. False for any malformed
// input or failed verification. Reentrant; any thread.
bool verifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);
