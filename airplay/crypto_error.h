#pragma once
// How the crypto layer reports a libcrypto failure: one line on stderr,
// "Crypto error at <where>: <reason>", taking the error off libcrypto's queue.

void crypto_report_error(const char* where);
