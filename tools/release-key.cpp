// tovrin-release-key: makes the Ed25519 release key pair and signs releases.
//
//   tovrin-release-key keygen SECRET_KEY_FILE   new pair; prints the public key
//   tovrin-release-key public SECRET_KEY_FILE   prints the public key
//   tovrin-release-key sign SECRET_KEY_FILE FILE   writes FILE.sig (64 bytes); only
//                                                  with the key ReleaseKey.h trusts
//
// The secret key file holds libsodium's 64-byte secret key, raw, mode 0600.
// Public keys print as the body of ui/update/ReleaseKey.h.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ui/update/ReleaseKey.h"

namespace {

// Writes to stderr with the tool's name and returns exit status 1 for main to pass on.
int Fail(const std::string& what) {
  std::fprintf(stderr, "tovrin-release-key: %s\n", what.c_str());
  return 1;
}

bool WriteNew(const std::string& path, const unsigned char* bytes, size_t size, mode_t mode) {
  // O_EXCL makes creation fail when the path already exists, so an existing key or signature is
  // never overwritten; the mode applies only to the new file, less the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked; the loop resumes after them and stops on an error or a
  // zero-byte write, which leaves done short.
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync before close, so success means the bytes reached the disk; a failed close also fails the
  // result.
  const bool ok = done == size && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool ReadAll(const std::string& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Reads the whole file as raw bytes; only bad() counts as a read failure.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void PrintPublicKey(const unsigned char* secretKey) {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  // Derived from the 64-byte secret key alone, so no separate public key file is needed.
  crypto_sign_ed25519_sk_to_pk(publicKey, secretKey);
  std::printf("inline constexpr ReleasePublicKey kReleasePublicKey{\n   ");
  // 32 bytes print eight per line, with a break after every eighth byte but the last, so the array
  // body takes four indented lines ready to paste into ReleaseKey.h.
  for (size_t i = 0; i < sizeof publicKey; ++i) {
    std::printf(" 0x%02x,%s", publicKey[i],
                (i % 8 == 7 && i + 1 < sizeof publicKey) ? "\n   " : "");
  }
  std::printf("\n};\n");
}

bool LoadSecretKey(const std::string& path, std::vector<unsigned char>& secretKey) {
  // A file of any length other than libsodium's 64-byte secret key is refused.
  return ReadAll(path, secretKey) && secretKey.size() == crypto_sign_SECRETKEYBYTES;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return Fail("libsodium cannot start");
  // The program name is left out, so args[0] is the subcommand.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    // The secret key is saved before the public key is printed, so a key that could not be written
    // is never announced; the stack copy is wiped either way.
    const bool written = WriteNew(args[1], secretKey, sizeof secretKey, 0600);
    if (written) PrintPublicKey(secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    return written ? 0 : Fail("cannot create " + args[1] + " (it must not exist yet)");
  }
  if (args.size() == 2 && args[0] == "public") {
    std::vector<unsigned char> secretKey;
    if (!LoadSecretKey(args[1], secretKey)) return Fail("no secret key in " + args[1]);
    PrintPublicKey(secretKey.data());
    sodium_memzero(secretKey.data(), secretKey.size());
    return 0;
  }
  if (args.size() == 3 && args[0] == "sign") {
    std::vector<unsigned char> secretKey;
    std::vector<unsigned char> content;
    if (!LoadSecretKey(args[1], secretKey)) return Fail("no secret key in " + args[1]);
    if (!ReadAll(args[2], content)) return Fail("cannot read " + args[2]);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(publicKey, secretKey.data());
    // Only the key whose public half is compiled in as kReleasePublicKey may sign, so no signature
    // is made that the program would reject.
    if (std::memcmp(publicKey, tovrin::kReleasePublicKey.data(), sizeof publicKey) != 0) {
      sodium_memzero(secretKey.data(), secretKey.size());
      return Fail("the key in " + args[1] +
                  " is not the release key the program trusts (ui/update/ReleaseKey.h)");
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, content.data(), content.size(), secretKey.data());
    sodium_memzero(secretKey.data(), secretKey.size());
    const std::string sigPath = args[2] + ".sig";
    ::unlink(sigPath.c_str());
    if (!WriteNew(sigPath, signature, sizeof signature, 0644)) {
      return Fail("cannot write " + sigPath);
    }
    // On success the signature's path goes to stdout.
    std::printf("%s\n", sigPath.c_str());
    return 0;
  }
  std::fprintf(stderr,
               "usage: tovrin-release-key keygen SECRET_KEY_FILE\n"
               "       tovrin-release-key public SECRET_KEY_FILE\n"
               "       tovrin-release-key sign SECRET_KEY_FILE FILE\n");
  // Exit status 2 marks wrong usage, apart from 1 for a failure.
  return 2;
}
