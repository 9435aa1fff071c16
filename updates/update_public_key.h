#pragma once

#include <QByteArray>

namespace Updates {

// The 72-byte key blob (the words "ECS1" and 32, then X and Y big-endian) of a
// P-256 public key given as a PEM "PUBLIC KEY" block. Empty for anything else: no
// block, another curve or algorithm, a private key, broken text. Any thread.
QByteArray publicKeyBlobFromPem(const QByteArray& pem);

// The PEM text of the key that the build trusts for release manifests: the file
// named by the CMake cache variable CORVANE_UPDATE_PUBLIC_KEY (test builds without
// one take the test fixture's key). Empty when the build names no key: then no
// update is ever checked for or downloaded. Defined by a source that CMake writes.
const char* builtInPublicKeyPem();

}  // namespace Updates
