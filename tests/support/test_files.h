// Helpers many test folders share: files written and read whole, and test certificates in a
// service folder; the loopback client and free ports come from tests/support/loopback.h.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"

namespace veltra::testing {

void WriteFile(const std::filesystem::path& path, const std::string& content);
std::string ReadFile(const std::filesystem::path& path);

// A self-signed certificate for localhost as MySSL/Cabundle.crt, MySSL/CRT.crt and
// MySSL/Private-key.crt under `exe_folder`.
void MakeCertificates(const std::filesystem::path& exe_folder);

}  // namespace veltra::testing
