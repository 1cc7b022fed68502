// One form request, from the server check to the page on standard output:
// what zelCgiScript.cgi does once per process and zelCgiScript.fcgi's
// request process once per request.
#ifndef ZEL_CGI_GATEWAY_SERVE_REQUEST_H
#define ZEL_CGI_GATEWAY_SERVE_REQUEST_H

#include <map>
#include <memory>
#include <string>

#include "plat_dl.h"

namespace zel::gateway {

// Application libraries loaded by a persistent process, kept by their path
// in the function table until the process ends. A failed load is not kept:
// the next request tries again.
class LoadedLibraries {
 public:
  plat::DynamicLibrary* find(const char* path);
  plat::DynamicLibrary* keep(const char* path, std::unique_ptr<plat::DynamicLibrary> library);

 private:
  std::map<std::string, std::unique_ptr<plat::DynamicLibrary>> libraries_;
};

// Reads the request from the environment and standard input and writes the
// page (or nothing) to standard output. With `kept` null the application
// library is unloaded after the call; else it is taken from and kept in
// `kept`, and the process keeps its server check (plat::ServerWatch) and
// its function table (KeptFunctionTable) from request to request too.
void serveRequest(LoadedLibraries* kept);

}  // namespace zel::gateway

#endif
