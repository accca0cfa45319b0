#include "app/leftovers.h"

#include "base/utf8_path.h"
#include "config/startup.h"
#include "files/file_store.h"
#include "http/request_body.h"
#include "listener_set/service_host.h"
#include "platform/durable_file.h"
#include "platform/platform.h"

namespace veltra {

namespace fs = std::filesystem;

std::size_t RemoveLeftoversOfEarlierRuns(const TServiceSettings& settings,
                                         const fs::path& spool_folder, fs::file_time_type before,
                                         const std::stop_token& stop) {
  std::size_t removed = 0;
  // The service's own files, each replaced whole beside itself: only their own temporary
  // names, so that nothing else in those folders (c:\ for the connection log) is touched.
  // The certificate files are written whole by --make-certificate.
  const TlsFiles certificate = CertificateFiles(settings.ExeFolder);
  for (const std::string& own :
       {settings.IniPath, GeometryPath(settings.ExeFolder), ConnectionLogPath(settings.ExeFolder),
        certificate.ca_bundle, certificate.certificate, certificate.private_key}) {
    const fs::path path = PathFromUtf8(own);
    const fs::path name = path.filename();
    removed += RemoveLeftovers(
        path.parent_path(), [&](const fs::path& n) { return IsTemporaryNameOf(n, name); }, before);
  }
  // Request bodies the listeners spooled.
  const fs::path spool = SpoolFolder(spool_folder);
  if (!spool.empty() && !stop.stop_requested()) {
    removed += RemoveLeftovers(spool, IsSpoolFileName, before);
  }
  // Stored files of listener 6, in the person folders under MyFiles_Path. The folders the
  // database names for listener 3 are the database's, not the service's: they are not
  // looked into.
  removed += RemoveStoreLeftovers(ResolvedPath(settings.ExeFolder, settings.MyFiles_Path),
                                  before, stop);
  return removed;
}

std::string LeftoversRemovedLine(std::size_t count) {
  return " Removed " + std::to_string(count) +
         " temporary file(s) left by an earlier run (unfinished uploads and request bodies)";
}

}  // namespace veltra
