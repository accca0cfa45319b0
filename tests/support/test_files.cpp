/*
 * Implements the whole-file helpers declared in test_files.h and writes the process's shared
 * self-signed certificate into an executable folder's MySSL.
 */
#include "tests/support/test_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "tests/support/test_certificates.h"

namespace veltra::testing {

// Parent folders are created first, so a path inside a new subfolder can be written; existing
// content is replaced, and a failed stream throws.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing or unreadable file yields an empty string rather than an exception.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void MakeCertificates(const std::filesystem::path& exe_folder) {
  WriteSelfSignedCertificate(exe_folder / "MySSL");
}

}  // namespace veltra::testing
