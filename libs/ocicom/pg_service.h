// Whether a connect identifier names a service of the libpq service file.
#ifndef ZEL_LIBS_OCICOM_PG_SERVICE_H
#define ZEL_LIBS_OCICOM_PG_SERVICE_H

#include <string>

namespace zel::ocicom {

// Same search as libpq: PGSERVICEFILE, else ~/.pg_service.conf; then
// PGSYSCONFDIR/pg_service.conf, else the built-in folder's.
bool serviceDefined(const std::string& name);

// True when the file has a section header "[name]".
bool serviceFileHas(const std::string& file, const std::string& name);

}  // namespace zel::ocicom

#endif
