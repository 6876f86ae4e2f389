/*
 * Opens the metadata first, then the content store, and lends both to `run` by reference; they are
 * locals of the try block, so the callback must not keep them past its return.
 */
#include <iostream>

#include "log/log.hpp"
#include "maintenance/maintenance.hpp"
#include "store/open.hpp"

namespace redar::maintenance {

int with_stores(const char* name, const cli::MaintenanceOptions& options, std::ostream& err,
                const std::function<int(MetadataStore&, const content::Store&)>& run) {
  try {
    auto metadata = storage::open_metadata(options, 1);
    auto content = storage::open_content(options);
    return run(*metadata, *content);
  } catch (const std::exception& e) {
    err << "redar-service " << name << ": " << log::one_line(e.what()) << std::endl;
    return 1;
  }
}

}  // namespace redar::maintenance
