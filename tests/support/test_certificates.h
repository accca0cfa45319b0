// Keys and certificates for the TLS tests, made in this process with OpenSSL (no openssl
// program or shell, so the tests run the same on Windows). PEM text is written through
// memory BIOs and std::ofstream: handing a FILE* to a separately built OpenSSL breaks on
// Windows.
#pragma once

#include <atomic>
#include <chrono>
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
#include <openssl/x509v3.h>

#include "http/listener.h"

#include "tests/support/temp_folder.h"

namespace veltra::testing {

struct PemCertificate {
  std::string certificate;
  std::string key;
};

namespace detail {

inline std::string PemText(int (*write)(BIO*, void*), void* object) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get(), object) != 1) throw std::runtime_error("cannot write PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value), X509_EXTENSION_free);
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    throw std::runtime_error("cannot add a certificate extension");
  }
}

}  // namespace detail

// A key and certificate for `common_name`, valid for localhost and 127.0.0.1 for a day.
// Signed by `issuer` when given, otherwise by itself; `ca` makes it a certificate authority.
// `rsa` chooses an RSA 2048 key over a P-256 one.
inline PemCertificate MakeCertificate(const std::string& common_name, bool ca,
                                      const PemCertificate* issuer = nullptr, bool rsa = false) {
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
  Key key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"), EVP_PKEY_free);
  Cert cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("cannot create a test certificate");

  Key issuer_key(nullptr, EVP_PKEY_free);
  Cert issuer_cert(nullptr, X509_free);
  if (issuer) {
    std::unique_ptr<BIO, decltype(&BIO_free)> k(
        BIO_new_mem_buf(issuer->key.data(), static_cast<int>(issuer->key.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> c(
        BIO_new_mem_buf(issuer->certificate.data(), static_cast<int>(issuer->certificate.size())),
        BIO_free);
    issuer_key.reset(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
    issuer_cert.reset(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
    if (!issuer_key || !issuer_cert) throw std::runtime_error("cannot read the issuer");
  }

  X509_set_version(cert.get(), 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer_cert.get()) : name);
  X509* signer = issuer ? issuer_cert.get() : cert.get();
  if (ca) {
    detail::AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    detail::AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    detail::AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    detail::AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  detail::AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  if (X509_sign(cert.get(), issuer ? issuer_key.get() : key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a test certificate");
  }
  PemCertificate out;
  out.certificate = detail::PemText(
      [](BIO* b, void* x) { return PEM_write_bio_X509(b, static_cast<X509*>(x)); }, cert.get());
  out.key = detail::PemText(
      [](BIO* b, void* k) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0,
                                        nullptr, nullptr);
      },
      key.get());
  return out;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}


// Writes CRT.crt, Cabundle.crt (the certificate itself) and Private-key.crt, a self-signed
// pair for localhost, into `folder`, which is created when missing. One pair serves the
// whole process: key generation is the slow part, and no test needs a key of its own.
inline TlsFiles WriteSelfSignedCertificate(const std::filesystem::path& folder) {
  static const PemCertificate pem = MakeCertificate("localhost", false, nullptr, true);
  std::filesystem::create_directories(folder);
  TlsFiles files;
  files.certificate = (folder / "CRT.crt").string();
  files.ca_bundle = (folder / "Cabundle.crt").string();
  files.private_key = (folder / "Private-key.crt").string();
  WriteText(folder / "CRT.crt", pem.certificate);
  WriteText(folder / "Cabundle.crt", pem.certificate);
  WriteText(folder / "Private-key.crt", pem.key);
  return files;
}

// The self-signed pair in a temporary folder of its own, so a listener can be started (its
// TLS files are loaded on every Start, whatever the port).
class SelfSignedTls {
 public:
  SelfSignedTls() : folder_("veltra-tls-"), files_(WriteSelfSignedCertificate(folder_.path())) {}

  const TlsFiles& Files() const { return files_; }

 private:
  TempFolder folder_;
  TlsFiles files_;
};

}  // namespace veltra::testing
