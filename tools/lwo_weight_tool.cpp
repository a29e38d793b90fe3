// lwo-weight: runs the real module in the reference host and reports what it makes of LWO2 files.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/ref_host.h"

static std::string module_file()
{
    const char* override_path = getenv("LWO_WEIGHT_MODULE");
    return override_path && *override_path ? override_path : LWO_DEFAULT_MODULE;
}

static int print_module()
{
    refhost::Host host;
    if (!host.load(module_file())) {
        fprintf(stderr, "lwo-weight: cannot load the module %s: %s\n", module_file().c_str(),
            host.module.error.c_str());
        return 1;
    }
    const int32_t version = host.api_version();
    const int32_t status = host.enter();
    if (status != 0) {
        fprintf(stderr, "lwo-weight: the module refused to start (status %d)\n", status);
        return 1;
    }
    printf("module: %s\n", module_file().c_str());
    printf("interface version: 0x%X\n", static_cast<unsigned>(version));
    printf("name: %s\n", host.name_buffer);
    printf("host functions looked up: %zu\n", host.lookups.size());
    for (const auto& registration : host.registrations)
        printf("class: %s (kind %d, flags %d)\n", registration.name.c_str(), registration.kind,
            registration.flags);
    for (const auto& access : host.accesses)
        printf("message class %d, codes 0x%llX\n", access.message_class,
            static_cast<unsigned long long>(access.codes));
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        printf("lwo-weight %s\n", LWO_VERSION);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "module") == 0)
        return print_module();
    fprintf(stderr, "usage: lwo-weight module | --version\n");
    return 2;
}
