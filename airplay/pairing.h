#pragma once
// The receiver's identity and the per-connection pair-setup / pair-verify state.

#include "airplay/crypto.h"

#include <cstdint>

struct pairing_t;
struct pairing_session_t;

enum pairing_status_t {
    PAIRING_STATUS_INITIAL = 0,
    PAIRING_STATUS_SETUP = 1,
    PAIRING_STATUS_HANDSHAKE = 2,
    PAIRING_STATUS_FINISHED = 3,
};

pairing_t* pairing_init_generate(const char* device_id, const char* keyfile, int* new_key);
void pairing_get_public_key(const pairing_t* pairing, uint8_t public_key[ED25519_KEY_SIZE]);
void pairing_destroy(pairing_t* pairing);

pairing_session_t* pairing_session_init(const pairing_t* pairing);
void pairing_session_set_setup_status(pairing_session_t* session);
int pairing_session_get_status(const pairing_session_t* session);
int pairing_session_check_handshake_status(const pairing_session_t* session);
int pairing_session_handshake(pairing_session_t* session, const uint8_t ecdh_key[X25519_KEY_SIZE],
                              const uint8_t ed_key[ED25519_KEY_SIZE]);
int pairing_session_get_public_key(const pairing_session_t* session, uint8_t ecdh_key[X25519_KEY_SIZE]);
int pairing_session_get_signature(pairing_session_t* session, uint8_t signature[ED25519_SIGNATURE_SIZE]);
int pairing_session_finish(pairing_session_t* session, const uint8_t signature[ED25519_SIGNATURE_SIZE]);
void pairing_session_destroy(pairing_session_t* session);

int pairing_get_ecdh_secret_key(const pairing_session_t* session, uint8_t ecdh_secret[X25519_KEY_SIZE]);
int pairing_session_make_nonce(const pairing_session_t* session, const uint64_t* local_time, const char* text,
                               unsigned char* nonce, int length);
bool pairing_digest_verify(const char* method, const char* authorization, const char* password);
void get_pairing_session_client_data(pairing_session_t* session, char** username, char** client_pk64);
void ed25519_pk_to_base64(const uint8_t* pk, char** pk64);
// The base64 text of the client's Ed25519 key from pair-verify step 1 (caller frees), or null.
char* pairing_session_client_ed25519_base64(const pairing_session_t* session);

// The pair-verify session keys: key and counter block derived from the shared secret.
void pairing_verify_session_keys(const uint8_t ecdh_secret[X25519_KEY_SIZE], uint8_t key[16], uint8_t iv[16]);

// PIN pairing. A PIN in 1..9999 drawn without bias from the random source; -1 when it fails.
int random_pin();
// Step 1: a new SRP state for the user and PIN text. *salt points into the state; *B is
// malloc'd for the caller. 0, or -1 for a user name over 24 characters, -2 when the state
// or randomness cannot be had, -3 when the salt or verifier do not fit their fields.
int srp_new_user(pairing_session_t* session, const pairing_t* pairing, const char* username, const char* pin,
                 const unsigned char** salt, int* salt_length, unsigned char** B, int* B_length);
// Step 2: checks the client's proof (in `proof`) for its public value A and writes the
// server proof there. 0 valid; -1 without a state, with bad lengths, a wrong or repeated
// proof (the state is then discarded); -2 when the session key is not 40 bytes.
int srp_validate_proof(pairing_session_t* session, const pairing_t* pairing, const unsigned char* A, int A_length,
                       unsigned char* proof, int proof_length);
// Step 3, once per proven step 2: decrypts the client's Ed25519 key from epk/tag, keeps it
// and writes the receiver's key, encrypted, back into them. 32 on success; -1 without a
// proven state or when the tag does not verify. The state is discarded either way.
int srp_confirm_pair_setup(pairing_session_t* session, const pairing_t* pairing, unsigned char epk[32],
                           unsigned char tag[16]);
