// A throw-away self-signed certificate and key in a temporary folder, so a listener can be
// started in tests (its TLS files are loaded on every Start, whatever the port).
//
// Everything is made in-process through OpenSSL's library, so the tests need neither a shell
// nor the openssl program (the Windows test run has neither). PEM text is written through
// memory BIOs and std::ofstream: handing a FILE* to a separately built OpenSSL breaks on
// Windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "host/http_server.h"

namespace veltra::testing {

namespace self_signed_tls_detail {

struct Pem {
  std::string certificate;
  std::string private_key;
};

template <typename Fn>
std::string ToPem(Fn write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get()) == 0) throw std::runtime_error("cannot write the test certificate");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// One key and certificate for localhost per process: key generation is the slow part, and
// no test needs a key of its own.
inline const Pem& ProcessPem() {
  static const Pem pem = [] {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("cannot create the test certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
      throw std::runtime_error("cannot sign the test certificate");
    }
    Pem made;
    made.certificate = ToPem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    made.private_key = ToPem([&](BIO* b) {
      return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return made;
  }();
  return pem;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A new, empty folder under the temporary folder. Parallel test processes start with the
// same addresses and often the same clock reading, so the name mixes a random number, the
// clock and a counter, and a name already taken is never reused.
inline std::filesystem::path NewFolder(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name = prefix + std::to_string(random()) + "-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                      "-" + std::to_string(counter++);
    const auto folder = base / name;
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return folder;
  }
  throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

}  // namespace self_signed_tls_detail

// Writes CRT.crt, Cabundle.crt (the certificate itself) and Private-key.crt into `folder`,
// which is created when missing.
inline TlsFiles WriteSelfSignedCertificate(const std::filesystem::path& folder) {
  namespace d = self_signed_tls_detail;
  const d::Pem& pem = d::ProcessPem();
  std::filesystem::create_directories(folder);
  TlsFiles files;
  files.certificate = (folder / "CRT.crt").string();
  files.ca_bundle = (folder / "Cabundle.crt").string();
  files.private_key = (folder / "Private-key.crt").string();
  d::WriteText(folder / "CRT.crt", pem.certificate);
  d::WriteText(folder / "Cabundle.crt", pem.certificate);
  d::WriteText(folder / "Private-key.crt", pem.private_key);
  return files;
}

class SelfSignedTls {
 public:
  SelfSignedTls() : folder_(self_signed_tls_detail::NewFolder("veltra-api-tls-")) {
    try {
      files_ = WriteSelfSignedCertificate(folder_);
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~SelfSignedTls() { Remove(); }
  SelfSignedTls(const SelfSignedTls&) = delete;
  SelfSignedTls& operator=(const SelfSignedTls&) = delete;

  const TlsFiles& Files() const { return files_; }

 private:
  void Remove() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::filesystem::path folder_;
  TlsFiles files_;
};

}  // namespace veltra::testing
