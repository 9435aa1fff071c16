#pragma once
// SRP-6a (RFC 5054 padding and proofs) over libcrypto's big numbers, for PIN pairing.
// Byte strings on the wire are big-endian without leading zero bytes. Output buffers are
// malloc'd and freed by the caller. Only the server side is here; a digest failure is
// written to stderr as "SRP error at <step>: <reason>" and the call fails.

#include <cstdint>

enum srp_hash_t {
    SRP_SHA1 = 0,
};

enum srp_ng_type_t {
    SRP_NG_2048 = 0,    // RFC 5054's 2048-bit group, g = 2
    SRP_NG_CUSTOM = 1,  // N and g from the caller's hexadecimal texts
};

constexpr int SRP_SHA1_LENGTH = 20;
constexpr int SRP_SESSION_KEY_LENGTH = 2 * SRP_SHA1_LENGTH;
constexpr int SRP_PROOF_MAX = 64;

struct srp_ng_t;
struct srp_verifier_t;

// The group's N and g; null for an unknown type, bad hex or no memory.
srp_ng_t* new_ng(srp_ng_type_t type, const char* n_hex, const char* g_hex);
void delete_ng(srp_ng_t* ng);
// N as minimal big-endian bytes (caller frees); null on failure.
unsigned char* srp_ng_modulus(const srp_ng_t* ng, int* length);

// A random 128-bit salt and v = g^x mod N, x = H(s | H(I ":" P)). 0 on success, -1 on failure.
int srp_create_salted_verification_key(srp_hash_t hash, srp_ng_type_t type, const char* username,
                                       const unsigned char* password, int password_length, unsigned char** salt,
                                       int* salt_length, unsigned char** verifier, int* verifier_length,
                                       const char* n_hex, const char* g_hex);
// The same with the caller's salt.
int srp_create_verification_key(srp_hash_t hash, srp_ng_type_t type, const char* username,
                                const unsigned char* password, int password_length, const unsigned char* salt,
                                int salt_length, unsigned char** verifier, int* verifier_length, const char* n_hex,
                                const char* g_hex);
// B = k*v + g^b mod N, k = H(N | PAD(g)). 0 on success, -1 on failure.
int srp_create_server_ephemeral_key(srp_hash_t hash, srp_ng_type_t type, const unsigned char* verifier,
                                    int verifier_length, const unsigned char* b, int b_length, unsigned char** B,
                                    int* B_length, const char* n_hex, const char* g_hex, int rfc5054);

// Computes B, u, S, K and both proofs for the client's A; null when A mod N is 0 or on
// failure. B is written when B_out is given.
srp_verifier_t* srp_verifier_new(srp_hash_t hash, srp_ng_type_t type, const char* username, const unsigned char* salt,
                                 int salt_length, const unsigned char* verifier, int verifier_length,
                                 const unsigned char* A, int A_length, const unsigned char* b, int b_length,
                                 unsigned char** B_out, int* B_length, const char* n_hex, const char* g_hex,
                                 int rfc5054);
// The server proof when the client's proof M1 equals M over the hash length, else null.
const unsigned char* srp_verifier_verify_session(srp_verifier_t* verifier, const unsigned char* client_proof);
bool srp_verifier_is_authenticated(const srp_verifier_t* verifier);
const char* srp_verifier_get_username(const srp_verifier_t* verifier);
const unsigned char* srp_verifier_get_session_key(const srp_verifier_t* verifier, int* length);
int srp_verifier_get_session_key_length(const srp_verifier_t* verifier);
void srp_verifier_delete(srp_verifier_t* verifier);
