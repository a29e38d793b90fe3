// Reads a DLL's version resource the way Windows tools do (GetFileVersionInfoA, VerQueryValueA)
// and checks it against the version given: check_version FILE VERSION. Prints what it read; exits
// 1, saying why, when the resource is missing or a field is not what it should be.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Loads the whole version block of FILE into one buffer. It checks the block's fixed part (file
// and product version as major.minor.patch.0, type DLL), then named strings of its first
// translation. Each mismatch goes through fail, which prints it and counts it, so the later checks
// still run. main exits 1 if any failed, 2 on bad arguments, 0 otherwise.
int failures = 0;

// Only counts: whether the run failed is decided from failures after every check.
void fail(const std::string& text)
{
    printf("FAILED: %s\n", text.c_str());
    ++failures;
}

// A string of the resource's first translation, or null when it has none.
const char* string_value(std::vector<char>& info, const char* name)
{
    // One entry of the Translation value: a language and a code page, two WORDs.
    struct Translation {
        WORD language, code_page;
    };
    Translation* translations = nullptr;
    UINT size = 0;
    // A size below one entry means no translation. Otherwise, language 0x0409 and code page 0x04b0
    // give the path "\StringFileInfo\040904b0\NAME".
    if (!VerQueryValueA(
            info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &size) ||
        size < sizeof(Translation))
        return nullptr;
    char path[128];
    snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translations[0].language,
        translations[0].code_page, name);
    char* value = nullptr;
    // The value points into info, so it stays valid only while info lives unchanged. An empty
    // value counts as missing.
    if (!VerQueryValueA(info.data(), path, reinterpret_cast<void**>(&value), &size) || size == 0)
        return nullptr;
    return value;
}

// With whole the value must equal expected; otherwise expected need only appear inside it.
void expect_string(std::vector<char>& info, const char* name, const std::string& expected, bool whole)
{
    const char* value = string_value(info, name);
    if (!value) {
        fail(std::string("no ") + name);
        return;
    }
    printf("%s: %s\n", name, value);
    const bool ok = whole ? expected == value : strstr(value, expected.c_str()) != nullptr;
    if (!ok)
        fail(std::string(name) + " is \"" + value + "\", expected " + (whole ? "" : "to hold ") + "\"" +
            expected + "\"");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: check_version FILE VERSION\n");
        return 2;
    }
    const char* file = argv[1];
    const std::string version = argv[2];
    unsigned major = 0, minor = 0, patch = 0;
    // The three numbers feed the fixed-version comparison, while the string checks compare against
    // argv[2] as given.
    if (sscanf(argv[2], "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "VERSION must be major.minor.patch\n");
        return 2;
    }

    DWORD handle = 0;
    // A size of zero means no version resource, and GetLastError supplies the reason.
    const DWORD size = GetFileVersionInfoSizeA(file, &handle);
    if (size == 0) {
        fail(std::string(file) + " has no version resource (error " + std::to_string(GetLastError()) + ")");
        return 1;
    }
    std::vector<char> info(size);
    if (!GetFileVersionInfoA(file, 0, size, info.data())) {
        fail("GetFileVersionInfoA failed on " + std::string(file));
        return 1;
    }

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // fixed_size is checked so that no field past a short block is read.
    if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
        fixed_size < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        fail("no fixed file information");
    } else {
        // MAKELONG(low, high): for 1.2.3, high is 0x00010002 and low is 0x00030000, so the fourth
        // part must be 0.
        const DWORD high = MAKELONG(minor, major), low = MAKELONG(0, patch);
        printf("fixed file version: %u.%u.%u.%u\n", unsigned{HIWORD(fixed->dwFileVersionMS)},
            unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
            unsigned{LOWORD(fixed->dwFileVersionLS)});
        if (fixed->dwFileVersionMS != high || fixed->dwFileVersionLS != low)
            fail("the fixed file version is not " + version + ".0");
        if (fixed->dwProductVersionMS != high || fixed->dwProductVersionLS != low)
            fail("the fixed product version is not " + version + ".0");
        if (fixed->dwFileType != VFT_DLL)
            fail("the file type is not a DLL");
    }

    expect_string(info, "FileVersion", version, true);
    expect_string(info, "ProductVersion", version, true);
    expect_string(info, "ProductName", "Lwo Weight", true);
    expect_string(info, "FileDescription", "weight", false);
    expect_string(info, "OriginalFilename", "lwo_weight_64bit.tvx", true);
    expect_string(info, "LegalCopyright", "the lwo_weight authors", false);
    // Any failure, fixed or string, makes the exit status 1.
    if (failures)
        return 1;
    printf("version resource: ok\n");
    return 0;
}
