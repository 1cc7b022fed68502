// Whether this process serves many requests (the FastCGI request process):
// zelGatewayKeepsConnection, exported to the application modules, tells
// their procCmd to keep its connection to zelEscort from request to
// request. A CGI program serves one request and never says so.
#ifndef ZEL_CGI_GATEWAY_KEEP_NOTE_H
#define ZEL_CGI_GATEWAY_KEEP_NOTE_H

namespace zel::gateway {

// Called once by a process that will serve many requests, before the first.
void noteKeepsConnection();

}  // namespace zel::gateway

#endif
