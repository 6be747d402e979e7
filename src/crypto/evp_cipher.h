// The OpenSSL cipher behind each CipherId, for the files of this folder that drive EVP
// themselves.
#pragma once

#include <openssl/evp.h>

#include "crypto/ciphers.h"

// Never null for a CipherId that names a cipher.
const EVP_CIPHER* EvpCipher(CipherId cipher);
