/*
 * Makes a self-signed RSA 2048 server certificate with OpenSSL and writes it as the three MySSL
 * files for --make-certificate. RunMakeCertificate deduplicates the names, defaulting to this
 * computer's names plus localhost, and refuses to run when any of the files exists. It then builds
 * the certificate in memory and writes the key, the certificate, and the same certificate again as
 * the CA bundle. It removes what it wrote when a write fails. OpenSSL objects are held by
 * unique_ptr with Freer, so each throw from Fail releases them.
 */
#include "app/make_certificate.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/text.h"
#include "base/utf8_path.h"
#include "listener_set/service_host.h"
#include "platform/durable_file.h"
#include "platform/platform.h"

namespace veltra {

namespace {

// Under the 825 days that some clients accept at most for a server certificate.
constexpr int kDays = 730;
// The order is key, certificate, bundle; `contents` and the permissions call on paths[0] rely on
// it.
constexpr const char* kFiles[] = {kPrivateKeyFile, kCertificateFile, kCaBundleFile};

// The free function is a template argument, so unique_ptr calls the matching OpenSSL free without
// storing a deleter.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Names = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Bignum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

// Only the earliest queued error is reported; clearing the rest keeps a later Fail from showing a
// stale one.
[[noreturn]] void Fail(const std::string& what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error(what + ": " + text);
}

// "clinic.local" and "*.clinic.local" pass; "a..b" and "host." fail on an empty label, "a*.b" on
// the misplaced star. Labels hold at most 63 characters, the name 253.
bool IsDnsName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // A wildcard only as the whole first label ("*.clinic.local").
    const bool wildcard = c == '*' && i == 0 && name.size() > 2 && name[1] == '.';
    if (!IsAsciiAlnum(c) && c != '-' && c != '_' && !wildcard) return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject, so "keyid:always" finds the key identifier of this
  // same certificate.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) Fail("Adding a certificate extension");
}

// The subjectAltName entries: an IP address for a name that reads as one, else a DNS name.
Names AlternativeNames(const std::vector<std::string>& names) {
  Names out(GENERAL_NAMES_new());
  if (!out) Fail("Making the certificate's names");
  for (const std::string& name : names) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    if (!entry) Fail("Making the certificate's names");
    // IPv4 or IPv6 text is parsed; set0 hands `ip` to the entry, which then frees it.
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str())) {
      GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
    } else if (IsDnsName(name)) {
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      if (!dns || ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size())) != 1) {
        ASN1_IA5STRING_free(dns);
        GENERAL_NAME_free(entry);
        Fail("Making the certificate's names");
      }
      GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
    } else {
      GENERAL_NAME_free(entry);
      // An unusable name throws invalid_argument rather than Fail; `out` frees the entries already
      // pushed.
      throw std::invalid_argument("\"" + name + "\" is neither a host name nor an IP address");
    }
    // A failed push leaves the entry unowned, so it is freed here.
    if (sk_GENERAL_NAME_push(out.get(), entry) == 0) {
      GENERAL_NAME_free(entry);
      Fail("Making the certificate's names");
    }
  }
  return out;
}

std::string Pem(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) Fail("Writing PEM text");
  char* data = nullptr;
  // The data belongs to the BIO, so it is copied into the string before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// Each name once, in the order given (names differing only in letter case are one name).
std::vector<std::string> Distinct(const std::vector<std::string>& names) {
  // For example, {"Host", "host", "", "localhost"} gives {"Host", "localhost"}.
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const std::string& name : names) {
    const std::string key = AsciiLower(name);
    if (name.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    out.push_back(name);
  }
  return out;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  // For example, {"a", "b"} gives "a, b".
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

SelfSignedCertificate MakeSelfSignedCertificate(const std::vector<std::string>& names, int days) {
  // Names that were all empty strings come here empty after Distinct and are refused.
  if (names.empty()) throw std::invalid_argument("A certificate needs at least one name");
  // The names are checked before the key is generated, so a bad name fails quickly.
  Names alternative = AlternativeNames(names);

  Key key(EVP_RSA_gen(2048));
  Cert cert(X509_new());
  if (!key || !cert) Fail("Making the key");
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) Fail("Making the certificate");

  // A random positive serial number of 159 bits, as issuers are asked to use.
  unsigned char serial[20];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("Making the serial number");
  // Clearing the top bit keeps the integer positive: 160 random bits become 159.
  serial[0] &= 0x7F;
  Bignum number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()))) {
    Fail("Making the serial number");
  }
  // Valid from a day back, for front-end computers whose clocks run behind.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    // notBefore is now minus 86400 seconds, notAfter is now plus `days` days (730 from
    // RunMakeCertificate).
    Fail("Making the certificate");
  }

  X509_NAME* subject = X509_get_subject_name(cert.get());
  // A common name holds at most 64 characters; the alternative names carry them all anyway.
  const std::string common_name = names.front().size() <= 64 ? names.front() : "Veltra Web Service";
  // A length of -1 makes OpenSSL measure the NUL-terminated value.
  auto add_entry = [subject](const char* field, const std::string& value) {
    if (X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                   0) != 1) {
      Fail("Naming the certificate");
    }
  };
  add_entry("CN", common_name);
  add_entry("O", "Veltra Web Service (self-signed)");
  // The issuer equals the subject, which makes the certificate self-signed.
  if (X509_set_issuer_name(cert.get(), subject) != 1) Fail("Naming the certificate");

  // A server's certificate, not an authority's: browsers refuse an authority's certificate
  // in a server's place.
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  // This must follow the subject key identifier, which "keyid:always" copies.
  AddExtension(cert.get(), NID_authority_key_identifier, "keyid:always");
  // The names are copied into the extension; `alternative` is freed on return.
  if (X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, alternative.get(), 0,
                        X509V3_ADD_DEFAULT) != 1) {
    Fail("Adding the certificate's names");
  }
  // Signing comes last: any later change to the certificate would void the signature.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) Fail("Signing the certificate");

  SelfSignedCertificate out;
  out.certificate = Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  // Null cipher arguments write the key unencrypted.
  out.private_key = Pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

std::vector<std::string> DefaultCertificateNames() {
  std::vector<std::string> names = ComputerNames();
  names.push_back("localhost");
  // "localhost" is appended last, so it survives deduplication only when no computer name matches
  // it.
  return Distinct(names);
}

int RunMakeCertificate(const std::string& exe_folder, std::vector<std::string> names,
                       std::ostream& out) {
  // An empty list takes the defaults; names given are deduplicated too.
  names = Distinct(names.empty() ? DefaultCertificateNames() : names);
  std::vector<std::filesystem::path> paths;
  for (const char* file : kFiles) paths.push_back(PathFromUtf8(exe_folder + HostRelativePath(file)));

  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    // An error from the check counts as existing, so an undecidable path is never overwritten.
    if (std::filesystem::exists(paths[i], ec) || ec) {
      out << kFiles[i] << " already exists in " << exe_folder
          << ": nothing was changed. A certificate is made only where none of "
             "MySSL\\Cabundle.crt, MySSL\\CRT.crt and MySSL\\Private-key.crt exists.\n";
      return 1;
    }
  }

  SelfSignedCertificate made;
  try {
    // Made wholly in memory first, so a failure here leaves the disk untouched.
    made = MakeSelfSignedCertificate(names, kDays);
  } catch (const std::exception& e) {
    out << "No certificate was made: " << e.what() << "\n";
    return 1;
  }

  // Written key first, the authority's file last; a failure removes what this run wrote.
  const std::string* contents[] = {&made.private_key, &made.certificate, &made.certificate};
  // Counts finished files: on failure, paths[written] is the one that failed, and a failed
  // create_directories reports the key's path.
  std::size_t written = 0;
  try {
    std::filesystem::create_directories(paths.front().parent_path());
    for (; written < paths.size(); ++written) {
      // The certificate is written twice; its second copy is the CA bundle, since a self-signed
      // certificate is its own authority.
      ReplaceFileWhole(paths[written], [&](const auto& write) { write(*contents[written]); });
    }
  } catch (const std::exception& e) {
    // Removal errors are ignored, so cleanup never hides the first error.
    for (std::size_t i = 0; i < written; ++i) {
      std::error_code ignored;
      std::filesystem::remove(paths[i], ignored);
    }
    out << "Could not write " << Utf8FromPath(paths[written]) << ": " << e.what()
        << ". No certificate was made.\n";
    return 1;
  }
  // Only the owner reads the key where the file system keeps such rights (on Windows the
  // folder's rights decide).
  std::error_code ignored;
  // paths[0] is the private key, by the order of kFiles.
  std::filesystem::permissions(paths[0],
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ignored);

  // For example: "Made a self-signed certificate for HOST, localhost, valid for 730 days:".
  out << "Made a self-signed certificate for " << Joined(names) << ", valid for " << kDays
      << " days:\n";
  for (const auto& path : paths) out << "  " << Utf8FromPath(path) << "\n";
  out << "Clients trust it once MySSL\\Cabundle.crt is installed as trusted on their computers. "
         "For the clinic's own certificate, replace the three files.\n";
  return 0;
}

}  // namespace veltra
