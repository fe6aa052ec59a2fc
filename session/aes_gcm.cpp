// AES-256-GCM through CNG, one complete seal or open per call: provider and key
// object are made anew each time and nothing is cached between calls.
#include "session/secure_channel.h"

static int OpenGcmKey(const unsigned char* key, BCRYPT_ALG_HANDLE* algorithm, BCRYPT_KEY_HANDLE* keyHandle) {
  if (BCryptOpenAlgorithmProvider(algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) < 0) return 0;
  if (BCryptSetProperty(*algorithm, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_GCM,
                        sizeof(BCRYPT_CHAIN_MODE_GCM), 0) < 0)
    return 0;
  return BCryptGenerateSymmetricKey(*algorithm, keyHandle, nullptr, 0, const_cast<PUCHAR>(key), 32, 0) >= 0;
}

static int RunGcm(int encrypt, BCRYPT_KEY_HANDLE keyHandle, const unsigned char* nonce,
                  const unsigned char* input, int length, unsigned char* output) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = {};
  info.cbSize = sizeof(info);
  info.dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION;
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = SealedNonceSize;
  info.pbTag = encrypt ? output + length : const_cast<PUCHAR>(input) + length;
  info.cbTag = SealedTagSize;
  ULONG produced = 0;
  PUCHAR in = const_cast<PUCHAR>(input);
  NTSTATUS status = encrypt ? BCryptEncrypt(keyHandle, in, (ULONG)length, &info, nullptr, 0, output,
                                            (ULONG)length, &produced, 0)
                            : BCryptDecrypt(keyHandle, in, (ULONG)length, &info, nullptr, 0, output,
                                            (ULONG)length, &produced, 0);
  return status >= 0 && produced == (ULONG)length;
}

int AesGcmTransform(int encrypt, const unsigned char* key, const unsigned char* nonce,
                    const unsigned char* input, int length, unsigned char* output) {
  if (length < 0) return 0;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE keyHandle = nullptr;
  int ok =
      OpenGcmKey(key, &algorithm, &keyHandle) && RunGcm(encrypt, keyHandle, nonce, input, length, output);
  if (keyHandle != nullptr) BCryptDestroyKey(keyHandle);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  // A provider may write plaintext before it compares the tag; none of it may outlive the refusal.
  if (!ok && !encrypt) SecureZeroMemory(output, (SIZE_T)length);
  return ok;
}
