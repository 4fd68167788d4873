// quorvel-page-policy: prints the content-security policy the program sends with
// its pages, before the per-page additions (script hashes, style nonce). The
// browser tests of the front end serve the built pages under exactly this text.
// Reads QUORVEL_ENDPOINTS like the program, so overridden hosts show up too.

#include <cstdio>

#include "core/context.hpp"
#include "support/endpoints.hpp"

int main() {
    if (auto loaded = quorvel::init_endpoints(); !loaded) {
        std::fprintf(stderr, "failed to load endpoints: %s\n", loaded.error().c_str());
        return 1;
    }
    std::puts(quorvel::app::production_content_security_policy().c_str());
    return 0;
}
