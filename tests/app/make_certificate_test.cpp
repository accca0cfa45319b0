/*
 * Tests the certificate maker, which writes a certificate, key and CA bundle under MySSL in a
 * given folder for the host names and IP addresses passed in. Each successful run is read back
 * with OpenSSL: its subjectAltName entries are listed in order, and it is verified the way a TLS
 * client would, with Cabundle.crt as the only trusted certificate. An HttpListener then loads the
 * files as Start does. The refusal cases check the exit code, the message, and that no file was
 * written or overwritten.
 */
#include "app/make_certificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "listener_set/service_host.h"
#include "platform/platform.h"
#include "tests/support/recording_console.h"
#include "tests/support/temp_folder.h"

namespace veltra {
namespace {

using testing::TempFolder;

// The refusal test creates each of these alone beforehand, so any single existing file must be
// enough to stop the run.
const char* const kFiles[] = {"Cabundle.crt", "CRT.crt", "Private-key.crt"};

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// A missing or non-PEM file yields an empty Cert, so callers ASSERT_TRUE before using it.
Cert ReadCertificate(const std::filesystem::path& path) {
  const std::string pem = Read(path);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The subjectAltName entries as "DNS:name" and "IP:address".
std::vector<std::string> AlternativeNames(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                         ASN1_STRING_length(name->d.dNSName)));
    } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
      const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
      out.push_back("IP:" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                    std::to_string(b[2]) + "." + std::to_string(b[3]));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// What a client that trusts Cabundle.crt decides about `cert` when it asked for `name`.
bool ClientAccepts(const std::filesystem::path& ca_bundle, X509* cert, const std::string& name) {
  Cert anchor = ReadCertificate(ca_bundle);
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_add_cert(store.get(), anchor.get());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  // No untrusted chain is given and the store holds only the bundle's certificate, so a
  // self-signed certificate passes only if it is that same certificate.
  X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
  }
  return X509_verify_cert(ctx.get()) == 1;
}

// The braces fill TlsFiles by its member order.
TlsFiles FilesIn(const std::filesystem::path& exe_folder) {
  const std::filesystem::path ssl = exe_folder / "MySSL";
  return {(ssl / "Cabundle.crt").string(), (ssl / "CRT.crt").string(),
          (ssl / "Private-key.crt").string()};
}

TEST(MakeCertificate, WritesFilesTheListenerLoadsForTheNamesGiven) {
  TempFolder exe("veltra-cert-");
  std::ostringstream out;
  ASSERT_EQ(RunMakeCertificate(exe.folder(), {"clinic-server", "clinic.example", "127.0.0.1"}, out), 0)
      << out.str();
  EXPECT_NE(out.str().find("clinic-server, clinic.example, 127.0.0.1"), std::string::npos) << out.str();

  // Loaded as Start loads them (a listener loads its TLS files whatever its port).
  testing::RecordingConsole console;
  HttpListener listener(1, ServiceMemoLog(console));
  // Port 0 is enough because the TLS files are loaded whatever the port, so a bad certificate or
  // key makes Start throw.
  EXPECT_NO_THROW(listener.Start(0, FilesIn(exe.path())));
  listener.Stop();

  Cert cert = ReadCertificate(exe.path() / "MySSL" / "CRT.crt");
  ASSERT_TRUE(cert);
  EXPECT_EQ(AlternativeNames(cert.get()),
            (std::vector<std::string>{"DNS:clinic-server", "DNS:clinic.example", "IP:127.0.0.1"}));
  EXPECT_EQ(Read(exe.path() / "MySSL" / "Cabundle.crt"), Read(exe.path() / "MySSL" / "CRT.crt"));
  const std::filesystem::path bundle = exe.path() / "MySSL" / "Cabundle.crt";
  // "CLINIC.example" checks that host names match regardless of case.
  for (const char* name : {"clinic-server", "CLINIC.example", "127.0.0.1"}) {
    EXPECT_TRUE(ClientAccepts(bundle, cert.get(), name)) << name;
  }
  // Only the names given are covered, so even localhost is rejected when it was not asked for.
  for (const char* name : {"other.example", "127.0.0.2", "localhost"}) {
    EXPECT_FALSE(ClientAccepts(bundle, cert.get(), name)) << name;
  }
}

TEST(MakeCertificate, WithoutNamesCoversTheComputerAndLocalhost) {
  const std::vector<std::string> defaults = DefaultCertificateNames();
  ASSERT_FALSE(defaults.empty());
  // The computer's names come first and localhost last, which the certificate's order is then
  // checked against.
  EXPECT_EQ(defaults.back(), "localhost");
  for (const std::string& name : ComputerNames()) {
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), name), defaults.end()) << name;
  }

  TempFolder exe("veltra-cert-");
  std::ostringstream out;
  ASSERT_EQ(RunMakeCertificate(exe.folder(), {}, out), 0) << out.str();
  Cert cert = ReadCertificate(exe.path() / "MySSL" / "CRT.crt");
  ASSERT_TRUE(cert);
  const std::vector<std::string> names = AlternativeNames(cert.get());
  ASSERT_EQ(names.size(), defaults.size());
  // With no names given, every default becomes a DNS entry in the same order.
  for (std::size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(names[i], "DNS:" + defaults[i]);
  EXPECT_TRUE(ClientAccepts(exe.path() / "MySSL" / "Cabundle.crt", cert.get(), "localhost"));
}

TEST(MakeCertificate, ChangesNothingWhenAnyOfTheFilesExists) {
  for (const char* existing : kFiles) {
    SCOPED_TRACE(existing);
    TempFolder exe("veltra-cert-");
    std::filesystem::create_directories(exe.path() / "MySSL");
    // Line breaks and non-text bytes make the byte-exact comparison catch any rewrite or text-mode
    // conversion of the file.
    const std::string before = "the clinic's own\r\nfile\x01\xff";
    std::ofstream(exe.path() / "MySSL" / existing, std::ios::binary) << before;

    std::ostringstream out;
    EXPECT_EQ(RunMakeCertificate(exe.folder(), {"localhost"}, out), 1);
    EXPECT_NE(out.str().find(std::string("MySSL\\") + existing + " already exists"), std::string::npos)
        << out.str();
    EXPECT_EQ(Read(exe.path() / "MySSL" / existing), before);
    for (const char* other : kFiles) {
      // Comparing pointers is enough here because both loop variables point into kFiles.
      if (other != existing) EXPECT_FALSE(std::filesystem::exists(exe.path() / "MySSL" / other)) << other;
    }
  }
}

TEST(MakeCertificate, RefusesANameNoCertificateCanHold) {
  TempFolder exe("veltra-cert-");
  std::ostringstream out;
  // One name that fits neither form refuses the whole run even though the other is valid, and
  // neither the certificate nor the key is written.
  EXPECT_EQ(RunMakeCertificate(exe.folder(), {"localhost", "two words"}, out), 1);
  EXPECT_NE(out.str().find("\"two words\" is neither a host name nor an IP address"), std::string::npos)
      << out.str();
  EXPECT_FALSE(std::filesystem::exists(exe.path() / "MySSL" / "CRT.crt"));
  EXPECT_FALSE(std::filesystem::exists(exe.path() / "MySSL" / "Private-key.crt"));
}

}  // namespace
}  // namespace veltra
