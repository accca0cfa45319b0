// veltra-web-serviced --make-certificate [name ...]: a self-signed key and certificate for a
// first trial, in the three files of MySSL\ that Start loads. Made through the OpenSSL library
// (Windows has no openssl program). A browser or front-end trusts it only once told to; the
// clinic's real certificate takes its place later (see the README).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace veltra {

// A self-signed certificate, PEM text, for `names` (host names or IP addresses; the first is
// also the subject's common name), with its RSA key.
struct SelfSignedCertificate {
  std::string certificate;
  std::string private_key;
};
// Throws std::invalid_argument for a name that cannot stand in a certificate, and
// std::runtime_error when OpenSSL fails.
SelfSignedCertificate MakeSelfSignedCertificate(const std::vector<std::string>& names, int days);

// The names a certificate made without names is for: the computer's names and "localhost".
std::vector<std::string> DefaultCertificateNames();

// The command: writes MySSL\Cabundle.crt (the certificate itself: it is its own issuer),
// MySSL\CRT.crt and MySSL\Private-key.crt under `exe_folder`, each written whole. When any of
// the three exists, says so and changes nothing. Returns the process's exit code.
int RunMakeCertificate(const std::string& exe_folder, std::vector<std::string> names,
                       std::ostream& out);

}  // namespace veltra
