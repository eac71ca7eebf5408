#pragma once
// Operator passwords are stored as argon2id hashes (libsodium's string form).
// A stored value that is not such a hash comes from an older installation that kept
// passwords in the clear; it is compared as it stands and should be replaced by its
// hash once a login with it succeeds.

#include <QString>

namespace torvel::passwords {

QString hash(const QString& password);
// True when password matches the stored value (hash, or plain text of an old database).
bool verify(const QString& stored, const QString& password);
bool isHash(const QString& stored);

// Tests: the cheapest cost libsodium allows, so suites with many logins stay fast.
void useMinimalCostForTests();

} // namespace torvel::passwords
